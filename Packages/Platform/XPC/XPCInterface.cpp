/*
 * Builds the fixed message list of a protocol and finds messages in it by a linear search over
 * their selectors. Copies of an interface share one list through data_, which is const once built,
 * so lookups need no lock.
 */
#include "Platform/XPC/XPCInterface.hpp"

#include "Platform/XPC/XPCLog.hpp"

#include <algorithm>

namespace kolvane {

bool XPCMessageDescription::hasParameter(std::string_view name) const {
    return std::ranges::find(parameters, name) != parameters.end();
}

XPCInterface::XPCInterface(std::string protocolName, std::vector<XPCMessageDescription> messages) {
    for (auto it = messages.begin(); it != messages.end(); ++it) {
        // Compares each message only with the ones before it, so a repeat is found at its second
        // place.
        if (std::any_of(messages.begin(), it, [&](auto& earlier) { return earlier.selector == it->selector; }))
            XPCLog::fatal(protocolName + " lists " + it->selector + " twice");
    }
    data_ = std::make_shared<const Data>(Data{std::move(protocolName), std::move(messages)});
}

const XPCMessageDescription* XPCInterface::message(std::string_view selector) const {
    auto found = std::ranges::find(data_->messages, selector, &XPCMessageDescription::selector);
    // Points into the shared list: valid while some copy of this interface lives.
    return found == data_->messages.end() ? nullptr : &*found;
}

} // namespace kolvane

#pragma once
#include "Platform/XPC/XPCArguments.hpp"
#include "Platform/XPC/XPCInterface.hpp"
#include "Platform/XPC/XPCLog.hpp"
#include "Platform/XPC/XPCReply.hpp"

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>

namespace kolvane {

// The one table of an exported protocol: for each selector of the interface, the
// handler that reads its arguments and calls the object. Handlers run on the
// connection's queue, one at a time, in the order the calls arrived. The
// arguments are the call's own: a handler may move them out instead of copying.
template <typename Object> class XPCMessageTable {
  public:
    using Handler = std::function<void(Object&, XPCArguments&, XPCReply)>;

    // The table must cover the interface exactly: a missing, unknown or repeated
    // selector stops the process (a programming error, found at start).
    XPCMessageTable(XPCInterface interface, std::initializer_list<std::pair<std::string, Handler>> handlers)
        : interface_(std::move(interface)) {
        for (const auto& [selector, handler] : handlers) {
            if (!interface_.message(selector) || !handler || !handlers_.emplace(selector, handler).second)
                fail("handles " + selector + " wrongly");
        }
        for (const auto& message : interface_.messages()) {
            if (!handlers_.contains(message.selector)) fail("has no handler for " + message.selector);
        }
    }

    const XPCInterface& interface() const { return interface_; }

    void dispatch(Object& object, const std::string& selector, XPCArguments& arguments, XPCReply reply) const {
        auto found = handlers_.find(selector);
        if (found != handlers_.end()) found->second(object, arguments, std::move(reply));
    }

  private:
    [[noreturn]] void fail(const std::string& what) const {
        XPCLog::fatal("the message table of " + interface_.protocolName() + " " + what);
    }

    XPCInterface interface_;
    std::map<std::string, Handler, std::less<>> handlers_;
};

} // namespace kolvane

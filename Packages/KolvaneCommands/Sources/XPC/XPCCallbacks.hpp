#pragma once
#include "KolvaneCommands/Commands/ExtensionId.hpp"
#include "KolvaneCommands/JavaScript/JSCallback.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kolvane {

// The JavaScript callbacks of one connection that wait for events from the
// launcher, by launch command, by "<namespace>_<method>" and by callback
// identifier ("default" or a UUID text).
//
// Every operation may be called from any thread: lookups run as plain blocks
// on the concurrent queue "xpccallbacks.queue", changes as barriers. No
// JavaScript runs inside a block, and callbacks that leave the table are
// released only after their block, since releasing one may wait for the
// JavaScript lock that a thread registering a callback already holds.
class XPCCallbacks {
  public:
    XPCCallbacks();
    XPCCallbacks(const XPCCallbacks&) = delete;
    XPCCallbacks& operator=(const XPCCallbacks&) = delete;

    static constexpr std::string_view kDefaultId = "default";

    // nullptr when any level has no entry.
    std::shared_ptr<JSCallback> get(std::string_view nameSpace, std::string_view method, const ExtensionId& extensionId,
                                    std::string_view id) const;
    // Files the callback under a new upper-case UUID text and returns it.
    std::string add(std::string_view nameSpace, std::string_view method, const ExtensionId& extensionId,
                    std::shared_ptr<JSCallback> callback);
    // Files the callback under "default", replacing the one there, and returns "default".
    std::string addDefault(std::string_view nameSpace, std::string_view method, const ExtensionId& extensionId,
                           std::shared_ptr<JSCallback> callback);
    void remove(std::string_view nameSpace, std::string_view method, const ExtensionId& extensionId,
                std::string_view id);
    void removeAll(const ExtensionId& extensionId);
    void clear();

    // How many callbacks the command has filed, "default" ones included: for
    // checks that nothing is left waiting for events that will never come.
    std::size_t count(const ExtensionId& extensionId) const;

  private:
    using Slots = std::unordered_map<std::string, std::shared_ptr<JSCallback>>;
    using Keys = std::unordered_map<std::string, Slots>;
    using Table = std::unordered_map<ExtensionId, Keys>;

    // The whole previous entry, released by the caller outside the queue.
    std::shared_ptr<JSCallback> store(std::string_view nameSpace, std::string_view method,
                                      const ExtensionId& extensionId, std::string id,
                                      std::shared_ptr<JSCallback> callback);

    const DispatchQueue queue_;
    Table callbacks_; // guarded by queue_: read in plain blocks, written in barriers
};

} // namespace kolvane

#pragma once
#include "KolvaneKit/Helpers/KolvaneError.hpp"
#include "Platform/Foundation/Value.hpp"
#include "Platform/XPC/XPCArguments.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kolvane {

class XPCConnection;

// One request of the launcher to the command host service whose caller must
// hear back either way: `answer` runs with the service's reply, or `lost` runs
// when there is no connection or the connection loses the request (the service
// died, the connection was invalidated), with the connection's error in the
// second case. A request that the connection refuses to send (the service could
// not read it) is answered with (absent, the reason), or goes to `refused` when
// there is one. Exactly one of them runs, once, never while a lock of ours is held.
struct XPCRequest {
    using ResultAnswer = std::move_only_function<void(std::optional<Value> result, std::optional<Value> error)>;
    using TextAnswer = std::move_only_function<void(std::string text)>;
    using Lost = std::move_only_function<void(ErrorPtr cause)>;
    using Refused = std::move_only_function<void(std::string reason)>;

    // What the caller of a lost request gets: "Command host not connected",
    // wrapping the connection's error when there is one.
    static KolvaneError notConnected(ErrorPtr cause = nullptr);

    // A message answered with (result, error).
    static void send(const std::shared_ptr<XPCConnection>& connection, std::string_view selector,
                     XPCArguments arguments, ResultAnswer answer, Lost lost, Refused refused = nullptr);
    // A message answered with one text.
    static void send(const std::shared_ptr<XPCConnection>& connection, std::string_view selector, TextAnswer answer,
                     Lost lost);
};

} // namespace kolvane

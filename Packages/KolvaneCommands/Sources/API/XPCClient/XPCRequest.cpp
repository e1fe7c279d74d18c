#include "KolvaneCommands/API/XPCClient/XPCRequest.hpp"

#include "KolvaneCommands/API/CommandAPIClientProtocol.hpp"
#include "KolvaneKit/Logging/FileLogger.hpp"
#include "Platform/XPC/XPCConnection.hpp"
#include "Platform/XPC/XPCError.hpp"

#include <mutex>
#include <tuple>
#include <type_traits>
#include <utility>

KOLVANE_FILE_LOGGER(::kolvane::Logger::Category::commands())

namespace kolvane {

namespace {

// Whichever of the reply and the proxy's error handler comes first ends the
// request; the other finds nothing left. For a lost call the connection runs
// the error handler before it completes the reply with "Connection lost", so a
// lost request always ends as lost. A refused call goes the same way: its
// `refused` ends it, or without one the reply that follows answers it.
template <typename Answer> class Outcome {
  public:
    Outcome(Answer answer, XPCRequest::Lost lost, XPCRequest::Refused refused)
        : answer_(std::move(answer)), lost_(std::move(lost)), refused_(std::move(refused)) {}

    template <typename... Arguments> void answer(Arguments&&... arguments) {
        auto [answer, lost, refused] = take();
        if (answer) answer(std::forward<Arguments>(arguments)...);
    }
    void lose(ErrorPtr cause) {
        auto [answer, lost, refused] = take();
        if (lost) lost(std::move(cause));
    }
    void refuse(std::string reason) {
        // Only a result reply follows a refusal.
        constexpr bool answered = std::is_same_v<Answer, XPCRequest::ResultAnswer>;
        {
            std::lock_guard guard(mutex_);
            if (answered && !refused_) return;
        }
        auto [answer, lost, refused] = take();
        if (refused)
            refused(std::move(reason));
        else if (lost)
            lost(nullptr);
    }

  private:
    std::tuple<Answer, XPCRequest::Lost, XPCRequest::Refused> take() {
        std::lock_guard guard(mutex_);
        return {std::move(answer_), std::move(lost_), std::move(refused_)};
    }

    std::mutex mutex_;
    Answer answer_;               // guarded by mutex_
    XPCRequest::Lost lost_;       // guarded by mutex_
    XPCRequest::Refused refused_; // guarded by mutex_
};

template <typename Answer, typename Send>
void sendRequest(const std::shared_ptr<XPCConnection>& connection, Answer answer, XPCRequest::Lost lost,
                 XPCRequest::Refused refused, Send send) {
    if (!connection) {
        lost(nullptr);
        return;
    }
    auto outcome = std::make_shared<Outcome<Answer>>(std::move(answer), std::move(lost), std::move(refused));
    auto proxy = connection->remoteObjectProxyWithErrorHandler([outcome](ErrorPtr error) {
        // A call lost because this side closed the connection is no fault: its owner asked for it.
        if (isClosedByOwner(error))
            logger().debug("Remote proxy error", *error);
        else
            logger().error("Remote proxy error", *error);
        if (auto* xpc = dynamic_cast<const XPCError*>(error.get());
            xpc && xpc->xpcCode() == XPCError::Code::messageRefused)
            outcome->refuse(xpc->localizedDescription());
        else
            outcome->lose(error);
    });
    send(proxy, outcome);
}

} // namespace

KolvaneError XPCRequest::notConnected(ErrorPtr cause) {
    std::string message(CommandAPIClientProtocol::kNotConnectedMessage);
    if (!cause) return KolvaneError(std::move(message));
    return KolvaneError(KolvaneError::Both{std::move(message), std::move(cause)}, std::source_location::current());
}

void XPCRequest::send(const std::shared_ptr<XPCConnection>& connection, std::string_view selector,
                      XPCArguments arguments, ResultAnswer answer, Lost lost, Refused refused) {
    sendRequest(connection, std::move(answer), std::move(lost), std::move(refused),
                [&](const XPCRemoteProxy& proxy, auto outcome) {
                    proxy.send(selector, std::move(arguments),
                               [outcome](std::optional<Value> result, std::optional<Value> error) {
                                   outcome->answer(std::move(result), std::move(error));
                               });
                });
}

void XPCRequest::send(const std::shared_ptr<XPCConnection>& connection, std::string_view selector, TextAnswer answer,
                      Lost lost) {
    sendRequest(connection, std::move(answer), std::move(lost), nullptr,
                [&](const XPCRemoteProxy& proxy, auto outcome) {
                    proxy.send(selector, {}, [outcome](std::string text) { outcome->answer(std::move(text)); });
                });
}

} // namespace kolvane

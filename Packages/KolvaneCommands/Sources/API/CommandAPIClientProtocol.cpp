/*
 * Gates loss reports with one flag under the mutex: connect() clears it, disconnect() and
 * terminate() set it, and a loss that arrives while it is set runs no handler.
 */
#include "KolvaneCommands/API/CommandAPIClientProtocol.hpp"

namespace kolvane {

Result<Unit> CommandAPIClientProtocol::connect() {
    {
        std::lock_guard guard(mutex_);
        stopped_ = false;
    }
    return makeConnection();
}

void CommandAPIClientProtocol::disconnect() {
    {
        std::lock_guard guard(mutex_);
        // Set before closeConnection(), so a loss reported while closing is already silenced.
        stopped_ = true;
    }
    closeConnection();
}

void CommandAPIClientProtocol::terminate() {
    {
        std::lock_guard guard(mutex_);
        stopped_ = true;
    }
    requestTermination();
}

void CommandAPIClientProtocol::setConnectionHandlers(std::function<void()> interrupted,
                                                     std::function<void()> invalidated) {
    std::lock_guard guard(mutex_);
    interruptedHandler_ = std::move(interrupted);
    invalidatedHandler_ = std::move(invalidated);
}

std::function<void()> CommandAPIClientProtocol::handler(bool interrupted) {
    std::lock_guard guard(mutex_);
    if (stopped_) return nullptr;
    // Returns a copy, so the caller runs it unlocked and the handler may itself call connect() or
    // disconnect().
    return interrupted ? interruptedHandler_ : invalidatedHandler_;
}

void CommandAPIClientProtocol::connectionInterrupted() {
    // Empty when stopped or never set; calling it then would throw.
    if (auto run = handler(true)) run();
}

void CommandAPIClientProtocol::connectionInvalidated() {
    if (auto run = handler(false)) run();
}

} // namespace kolvane

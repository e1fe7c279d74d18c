/*
 * Lets one logger write to several handlers by being a handler itself.
 */
#pragma once
#include "KolvaneKit/Logging/LogHandler.hpp"

#include <memory>
#include <vector>

namespace kolvane {

// Hands each call to every handler, in list order, with the same arguments.
class MultiplexLogHandler final : public LogHandler {
  public:
    explicit MultiplexLogHandler(std::vector<std::shared_ptr<LogHandler>> handlers) : handlers_(std::move(handlers)) {}

    const std::vector<std::shared_ptr<LogHandler>>& handlers() const { return handlers_; }

    // One willing handler is enough. An empty list gives false, so Logger's level methods drop
    // their calls.
    bool isEnabled(Logger::Level level) const override {
        for (const auto& handler : handlers_)
            if (handler->isEnabled(level)) return true;
        return false;
    }

    void log(Logger::Level level, std::string_view message, const std::optional<Logger::Metadata>& metadata,
             std::string_view file, std::string_view function, std::uint32_t line) override {
        // Handlers are not asked again: one that is off at this level still gets the call when
        // another is on.
        for (const auto& handler : handlers_)
            handler->log(level, message, metadata, file, function, line);
    }

  private:
    // Const, so concurrent log() calls can read the list without a lock. Entries must not be null.
    const std::vector<std::shared_ptr<LogHandler>> handlers_;
};

} // namespace kolvane

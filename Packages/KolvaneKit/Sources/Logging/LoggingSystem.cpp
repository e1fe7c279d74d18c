#include "KolvaneKit/Logging/LoggingSystem.hpp"

#include "KolvaneKit/Logging/NoopLogHandler.hpp"
#include "KolvaneKit/Logging/SimpleLogHandler.hpp"

#include <mutex>

namespace kolvane {
namespace {

struct FactoryState {
    std::mutex mutex;
    // Guarded by `mutex`.
    LoggingSystem::Factory factory = LoggingSystem::defaultFactory();
};

FactoryState& state() {
    static FactoryState instance;
    return instance;
}

} // namespace

LoggingSystem::Factory LoggingSystem::defaultFactory() {
    return [](const Logger::Category& category, std::string_view, bool isEnabled) -> std::shared_ptr<LogHandler> {
        if (isEnabled) return std::make_shared<SimpleLogHandler>(category);
        return std::make_shared<NoopLogHandler>();
    };
}

LoggingSystem::Factory LoggingSystem::factory() {
    std::lock_guard lock(state().mutex);
    return state().factory;
}

void LoggingSystem::setFactory(Factory factory) {
    std::lock_guard lock(state().mutex);
    state().factory = factory ? std::move(factory) : defaultFactory();
}

} // namespace kolvane

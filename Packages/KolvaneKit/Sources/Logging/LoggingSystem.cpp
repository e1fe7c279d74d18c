/*
 * Holds the process-wide factory that Logger's constructor asks for its handler. factory() and
 * setFactory() share it under one mutex.
 */
#include "KolvaneKit/Logging/LoggingSystem.hpp"

#include "KolvaneKit/Logging/NoopLogHandler.hpp"
#include "KolvaneKit/Logging/SimpleLogHandler.hpp"
#include "Platform/Dispatch/NoDestructor.hpp"

#include <mutex>

namespace kolvane {
namespace {

struct FactoryState {
    std::mutex mutex;
    // Guarded by `mutex`.
    LoggingSystem::Factory factory = LoggingSystem::defaultFactory();
};

// Never destroyed: a worker thread may make its file's logger while exit() destroys statics.
FactoryState& state() {
    // Built on first use, which the language makes thread-safe, so loggers made during static
    // initialization already find the default factory.
    static dispatch_detail::NoDestructor<FactoryState> instance;
    return *instance;
}

} // namespace

LoggingSystem::Factory LoggingSystem::defaultFactory() {
    return [](const Logger::Category& category, std::string_view, bool isEnabled) -> std::shared_ptr<LogHandler> {
        if (isEnabled) return std::make_shared<SimpleLogHandler>(category);
        return std::make_shared<NoopLogHandler>();
    };
}

LoggingSystem::Factory LoggingSystem::factory() {
    // The lock covers only the copy. The caller runs the factory after it is released, so a
    // factory may itself make loggers without deadlock.
    std::lock_guard lock(state().mutex);
    return state().factory;
}

void LoggingSystem::setFactory(Factory factory) {
    std::lock_guard lock(state().mutex);
    // An empty function selects the default; if stored, it would throw std::bad_function_call when
    // the next logger is made.
    state().factory = factory ? std::move(factory) : defaultFactory();
}

} // namespace kolvane

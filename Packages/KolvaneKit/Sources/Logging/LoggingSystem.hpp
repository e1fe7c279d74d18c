#pragma once
#include "KolvaneKit/Logging/Logger.hpp"

#include <functional>
#include <memory>
#include <string_view>

namespace kolvane {

// Chooses the handler of every new logger. Set once at start-up, before any
// logger exists; loggers already made keep their handler.
class LoggingSystem {
  public:
    using Factory =
        std::function<std::shared_ptr<LogHandler>(const Logger::Category&, std::string_view file, bool isEnabled)>;

    // SimpleLogHandler for an enabled logger, NoopLogHandler otherwise.
    static Factory defaultFactory();
    static Factory factory();
    static void setFactory(Factory factory);

    LoggingSystem() = delete;
};

} // namespace kolvane

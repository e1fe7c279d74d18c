#pragma once
#include "KolvaneKit/Logging/Logger.hpp"
#include "Platform/Dispatch/NoDestructor.hpp"

// Declares `logger()`, the logger of the including source file: made on first
// use from the category and the file's own path, enabled, and kept for the
// process. Write it once at namespace scope in a .cpp file, then log with
// `logger().info("text")`; the caller's function and line are filled in.
// Files of the commands module write KOLVANE_FILE_LOGGER(::kolvane::Logger::Category::commands()).
// The logger (and so its handler) is never destroyed: worker threads may still
// log while exit() destroys statics.
#define KOLVANE_FILE_LOGGER(category)                                                                                  \
    namespace {                                                                                                        \
    [[maybe_unused]] const ::kolvane::Logger& logger() {                                                               \
        static ::kolvane::dispatch_detail::NoDestructor<::kolvane::Logger> fileLogger((category), __FILE__, true);     \
        return *fileLogger;                                                                                            \
    }                                                                                                                  \
    }

// The logger of a kit source file: the package category of its path ("📦 KolvaneKit").
#define KOLVANE_KIT_FILE_LOGGER() KOLVANE_FILE_LOGGER(::kolvane::Logger::Category::package(__FILE__))

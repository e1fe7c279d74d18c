/*
 * Derives the two names of a source file's system log from its path: with the prefix "app",
 * "/w/KolvaneKit/Sources/Logging/Logger.cpp" gives "app.KolvaneKit" and "Logger".
 */
#include "KolvaneKit/Logging/OSLog+Additions.hpp"

#include "KolvaneKit/Logging/Logger+Formatting.hpp"
#include "Platform/Dispatch/NoDestructor.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"

namespace kolvane {

const std::string& systemLogSubsystemPrefix() {
    // Never destroyed: loggers may be made while exit() destroys statics.
    static dispatch_detail::NoDestructor<const std::string> prefix([] {
        auto bundle = Bundle::main();
        auto identifier = bundle ? bundle->bundleIdentifier() : std::nullopt;
        return identifier ? *identifier : ProcessInfo::processName();
    }());
    return *prefix;
}

std::string systemLogSubsystem(std::string_view file) {
    auto components = splitPathComponents(file);
    // Without the file name, only directories can match "Sources" or "Tests". If none does, the
    // subsystem is the prefix and a final dot.
    components.pop_back();
    return systemLogSubsystemPrefix() + "." + std::string(componentBeforeSourcesOrTests(components).value_or(""));
}

OSLog logForFile(std::string_view file) {
    auto name = splitPathComponents(file).back();
    // Cuts at the first dot, so "a.b.cpp" gives "a"; a name without a dot stays whole.
    return OSLog(systemLogSubsystem(file), std::string(name.substr(0, name.find('.'))));
}

} // namespace kolvane

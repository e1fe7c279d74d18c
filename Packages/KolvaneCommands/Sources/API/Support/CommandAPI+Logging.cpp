/*
 * Lets a command write to the system log and check that it gets an answer. The argument form of
 * log joins the "message" items into one line, picks a level and hands both to the typed log,
 * which converts the level for the system. Neither command reports bad arguments: both complete
 * with true.
 */
#include "KolvaneCommands/API/CommandAPI.hpp"
#include "KolvaneCommands/API/Support/LogLevel.hpp"

#include "KolvaneKit/Logging/FileLogger.hpp"

KOLVANE_FILE_LOGGER(::kolvane::Logger::Category::commands())

namespace kolvane {

namespace {

// A text item as itself; anything else as its printed form.
std::string itemText(const Value& item) {
    if (const auto* text = item.asString()) return *text;
    return item.description();
}

} // namespace

void CommandAPI::log(ValueMap arguments, Completion completion) {
    std::string text;
    // A missing "message", or one that is no list, leaves the text empty, and the empty line is
    // still logged.
    if (auto items = arguments.find("message"); items != arguments.end() && items->second.asList()) {
        bool first = true;
        for (const auto& item : *items->second.asList()) {
            if (!first) text += " \u2013 ";
            text += itemText(item);
            first = false;
        }
    }
    auto level = LogLevel::debug;
    // The match is exact, so "WARN" is logged as debug, just like an absent or non-text level.
    if (auto raw = arguments.find("level"); raw != arguments.end() && raw->second.asString())
        level = logLevelFromRawValue(*raw->second.asString()).value_or(LogLevel::debug);
    log(level, text);
    completion(Value(true));
}

void CommandAPI::ping(ValueMap arguments, Completion completion) {
    // The level is tested first so that the arguments are not printed into a text nobody logs.
    if (logger().isEnabled(Logger::Level::info)) logger().info("pong: " + Value(std::move(arguments)).description());
    completion(Value(true));
}

void CommandAPI::log(LogLevel level, std::string_view message) {
    writeSystemLog(osLogLevel(level), message);
}

} // namespace kolvane

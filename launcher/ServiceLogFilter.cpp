/*
 * Feeds log bytes to the line reader, whose callback collects the passing lines in `passed_`;
 * append() and finish() then hand that text over and leave it empty for the next call.
 */
#include "launcher/ServiceLogFilter.hpp"

#include "KolvaneKit/Logging/Logger.hpp"

#include <utility>

namespace kolvane::launcher {

namespace {

bool isQuietLevel(std::string_view line) {
    for (auto level : {Logger::Level::debug, Logger::Level::info})
        for (auto text : {Logger::longDescription(level), Logger::shortDescription(level)})
            if (line.starts_with("[" + std::string(text) + "]")) return true;
    return false;
}

} // namespace

ServiceLogFilter::ServiceLogFilter()
    : lines_([this](std::string line) {
          if (!passes(line)) return;
          passed_.append(line);
          if (!ending_) passed_.push_back('\n');
      }) {}

bool ServiceLogFilter::passes(std::string_view line) {
    // An indented line leaves `passing_` alone and so follows the entry before it: after "[Debug]
    // x", the line "  y" is dropped too.
    if (!line.starts_with("  ")) passing_ = !isQuietLevel(line);
    return passing_;
}

std::string ServiceLogFilter::append(std::string_view bytes) {
    lines_.append(bytes);
    return std::exchange(passed_, {});
}

std::string ServiceLogFilter::finish() {
    ending_ = true;
    lines_.finish();
    ending_ = false;
    return std::exchange(passed_, {});
}

} // namespace kolvane::launcher

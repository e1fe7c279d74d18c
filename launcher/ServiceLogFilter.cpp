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

bool ServiceLogFilter::passes(std::string_view line) {
    if (!line.starts_with("  ")) passing_ = !isQuietLevel(line);
    return passing_;
}

std::string ServiceLogFilter::append(std::string_view bytes) {
    partial_.append(bytes);
    std::string passed;
    std::size_t start = 0;
    for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string_view line(partial_.data() + start, end - start);
        if (passes(line)) passed.append(line).push_back('\n');
    }
    partial_.erase(0, start);
    return passed;
}

std::string ServiceLogFilter::finish() {
    std::string rest = std::exchange(partial_, {});
    return !rest.empty() && passes(rest) ? rest : std::string();
}

} // namespace kolvane::launcher

/*
 * Cuts source paths into the names that loggers are labelled with, and turns metadata into one
 * line of text.
 */
#include "KolvaneKit/Logging/Logger+Formatting.hpp"

#include <array>

namespace kolvane {

std::vector<std::string_view> splitPathComponents(std::string_view path) {
    std::vector<std::string_view> components;
    // "a//b" gives "a", "" and "b", and an empty path gives one empty component, so callers may
    // use back() on the result. The components are views into `path` and must not outlive it.
    for (std::size_t start = 0;;) {
        auto slash = path.find('/', start);
        components.push_back(path.substr(start, slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return components;
}

std::optional<std::string_view> componentBeforeSourcesOrTests(const std::vector<std::string_view>& components) {
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (components[i] == "Sources" || components[i] == "Tests") {
            // The search ends at the first match even here: "Sources/Kit/Sources/x.cpp" gives
            // none, not "Kit".
            if (i == 0) return std::nullopt;
            return components[i - 1];
        }
    }
    return std::nullopt;
}

std::string logFileName(std::string_view file) {
    static constexpr std::array<std::string_view, 2> kSourceExtensions = {".cpp", ".hpp"};
    auto slash = file.rfind('/');
    std::string name(slash == std::string_view::npos ? file : file.substr(slash + 1));
    for (auto extension : kSourceExtensions) {
        // Each search resumes at the cut, so "x.cpp.cpp" becomes "x.cpp" and then "x".
        for (auto found = name.find(extension); found != std::string::npos; found = name.find(extension, found)) {
            name.erase(found, extension.size());
        }
    }
    return name;
}

std::string metadataText(const Logger::Metadata& metadata) {
    std::string text = "{ ";
    bool first = true;
    for (const auto& [key, value] : metadata) {
        if (!first) text += ", ";
        text += key + ": " + value.text();
        first = false;
    }
    return text + " }";
}

} // namespace kolvane

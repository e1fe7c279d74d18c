/*
 * Parses the launch dictionary into one of the four kinds, choosing by "type" and then reading
 * only the keys that this type uses. The small helpers reduce absent and wrongly typed values to
 * null or nullopt, and the parser decides whether that is an error. Nothing is opened here, and
 * whether a file or application exists is not checked.
 */
#include "KolvaneCommands/API/App/Launch.hpp"

#include "KolvaneKit/Extensions/String+Additions.hpp"

namespace kolvane {

namespace {

// Points into the map, so the result is valid only while the map lives unchanged.
const Value* argument(const ValueMap& arguments, std::string_view key) {
    auto found = arguments.find(key);
    return found == arguments.end() ? nullptr : &found->second;
}

const std::string* textArgument(const ValueMap& arguments, std::string_view key) {
    const auto* value = argument(arguments, key);
    return value ? value->asString() : nullptr;
}

// A list made only of texts; absent for anything else.
std::optional<std::vector<std::string>> textsArgument(const ValueMap& arguments, std::string_view key) {
    const auto* value = argument(arguments, key);
    const auto* list = value ? value->asList() : nullptr;
    if (!list) return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& item : *list) {
        // One item of another type rejects the whole list: ["a", 1] gives nullopt, not ["a"].
        if (!item.asString()) return std::nullopt;
        texts.push_back(*item.asString());
    }
    return texts;
}

URL fileURL(std::string_view path) {
    return URL::fileURL(expandingTilde(path));
}

} // namespace

Result<Launch> Launch::fromArguments(const ValueMap& arguments) {
    const auto* type = textArgument(arguments, "type");
    if (!type) return std::unexpected(KolvaneError("Missing launch type"));
    if (*type == "url") {
        const auto* text = textArgument(arguments, "url");
        // A missing text and one that does not parse end in the same error.
        auto url = text ? URL::parse(*text) : std::nullopt;
        if (!url) return std::unexpected(KolvaneError("Invalid URL"));
        return Launch{OpenURL{std::move(*url)}};
    }
    if (*type == "file") {
        const auto* path = textArgument(arguments, "path");
        if (!path) return std::unexpected(KolvaneError("Invalid path"));
        return Launch{OpenFile{fileURL(*path)}};
    }
    if (*type == "app") {
        const auto* name = textArgument(arguments, "name");
        if (!name) return std::unexpected(KolvaneError("Invalid name"));
        // Arguments that are no list of texts count as none, so the application still starts, but
        // without them.
        return Launch{OpenApp{*name, textsArgument(arguments, "arguments").value_or(std::vector<std::string>{})}};
    }
    if (*type == "finder") {
        auto paths = textsArgument(arguments, "paths");
        // Stricter than an application's arguments: without a proper list there is nothing to
        // show. An empty list passes and gives no URLs.
        if (!paths) return std::unexpected(KolvaneError("Invalid paths"));
        std::vector<URL> urls;
        for (const auto& path : *paths)
            urls.push_back(fileURL(path));
        return Launch{RevealFiles{std::move(urls)}};
    }
    return std::unexpected(KolvaneError("Unsupported launch type: " + *type));
}

} // namespace kolvane

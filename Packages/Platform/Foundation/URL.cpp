/*
 * Keeps a URL as one string and splits it again on each access, so the accessors share no cached
 * parts. The parts are views into that string: accessors copy or decode what they return, and the
 * path edits work on the raw, still encoded path. Each edit ends in withRawPath, which puts the
 * new path between the untouched text before and after it and parses the result again. resolving()
 * instead takes the parts from a reference and this URL, and assembles a new text from them.
 */
#include "Platform/Foundation/URL.hpp"

#include "Platform/Foundation/URLParsing.hpp"

#include <cctype>
#include <charconv>
#include <system_error>

namespace kolvane {
namespace {

// Stored texts always parse: every URL is made by parse() or from encoded parts.
url::Parts partsOf(const std::string& text) {
    // The parts point into `text`, so they hold only while that string lives unchanged; a
    // temporary must not be passed here.
    return *url::split(text);
}

// A lone slash stays, so the root never becomes an empty path: "/a//" gives "/a" and "//" gives
// "/".
std::string_view withoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/'))
        path.remove_suffix(1);
    return path;
}

// The position of a path extension's dot in a raw or decoded component; npos when there is none.
std::size_t extensionDot(std::string_view component) {
    auto dot = component.rfind('.');
    // A leading dot marks a hidden file and a final dot has nothing after it, so ".profile" and
    // "a." have no extension. "a.tar.gz" gives 5, the last dot.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == component.size()) return std::string_view::npos;
    return dot;
}

bool isDirectoryOnDisk(const std::filesystem::path& path) {
    std::error_code error;
    // The error overload makes a missing or unreadable path count as no directory instead of
    // throwing.
    return std::filesystem::is_directory(path, error);
}

} // namespace

std::optional<URL> URL::parse(std::string_view text) {
    if (text.empty() || !url::split(text)) return std::nullopt;
    return URL(std::string(text));
}

URL URL::fileURL(const std::filesystem::path& path, std::optional<bool> isDirectory) {
    std::filesystem::path absolute = path;
    if (absolute.is_relative()) {
        std::error_code error;
        auto current = std::filesystem::current_path(error);
        absolute = (error ? std::filesystem::path("/") : current) / path;
    }
    std::string text = absolute.string();
    bool directory = isDirectory ? *isDirectory : isDirectoryOnDisk(absolute);
    if (directory && !text.ends_with('/')) text += '/';
    // The slash must agree with the answer: "/tmp/" with isDirectory false loses it, as
    // hasDirectoryPath() goes by the slash alone.
    if (!directory) text = std::string(withoutTrailingSlashes(text));
    return URL("file://" + url::percentEncoded(text, url::Set::path));
}

std::optional<std::string> URL::scheme() const {
    auto parts = partsOf(text_);
    if (!parts.scheme) return std::nullopt;
    return std::string(*parts.scheme);
}

bool URL::isFileURL() const {
    auto found = scheme();
    if (!found) return false;
    // Schemes ignore case, so "FILE" counts too. The cast to unsigned char is needed because
    // tolower is undefined for negative values.
    for (auto& c : *found)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return *found == "file";
}

std::optional<std::string> URL::host() const {
    auto parts = partsOf(text_);
    if (!parts.host || parts.host->empty()) return std::nullopt;
    return url::percentDecoded(*parts.host);
}

std::optional<int> URL::port() const {
    auto parts = partsOf(text_);
    if (!parts.port || parts.port->empty()) return std::nullopt;
    int port = 0;
    auto [end, error] = std::from_chars(parts.port->data(), parts.port->data() + parts.port->size(), port);
    // The whole text must be a number that fits an int; leftover characters or an overflow make
    // the port absent.
    if (error != std::errc() || end != parts.port->data() + parts.port->size()) return std::nullopt;
    return port;
}

std::optional<std::string> URL::user() const {
    auto parts = partsOf(text_);
    if (!parts.userInfo) return std::nullopt;
    // Cutting at the colon before decoding keeps an encoded "%3A" inside the name. Without a
    // colon, find gives npos and the whole user info is the name.
    return url::percentDecoded(parts.userInfo->substr(0, parts.userInfo->find(':')));
}

std::string URL::path() const {
    // Slashes are trimmed before decoding, so an encoded "%2F" at the end survives.
    return url::percentDecoded(withoutTrailingSlashes(partsOf(text_).path));
}

// Splits first and decodes after, so an encoded slash stays inside its component. Empty segments
// are dropped, and a leading slash becomes a component of its own: "/a//b/" gives "/", "a" and
// "b".
std::vector<std::string> URL::pathComponents() const {
    std::string_view path = partsOf(text_).path;
    std::vector<std::string> components;
    if (path.starts_with('/')) components.emplace_back("/");
    while (!path.empty()) {
        auto slash = path.find('/');
        auto segment = path.substr(0, slash);
        if (!segment.empty()) components.push_back(url::percentDecoded(segment));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return components;
}

std::string URL::lastPathComponent() const {
    auto components = pathComponents();
    return components.empty() ? std::string() : components.back();
}

std::string URL::pathExtension() const {
    auto component = lastPathComponent();
    auto dot = extensionDot(component);
    return dot == std::string::npos ? std::string() : component.substr(dot + 1);
}

bool URL::hasDirectoryPath() const {
    return partsOf(text_).path.ends_with('/');
}

std::optional<std::string> URL::query() const {
    auto parts = partsOf(text_);
    if (!parts.query) return std::nullopt;
    return std::string(*parts.query);
}

std::optional<std::string> URL::fragment() const {
    auto parts = partsOf(text_);
    if (!parts.fragment) return std::nullopt;
    return std::string(*parts.fragment);
}

URL URL::withRawPath(std::string_view path) const {
    auto parts = partsOf(text_);
    auto begin = static_cast<std::size_t>(parts.path.data() - text_.data());
    std::string text = text_.substr(0, begin);
    text += path;
    text += std::string_view(text_).substr(begin + parts.path.size());
    return URL::parse(text).value_or(*this);
}

URL URL::appendingPathComponent(std::string_view component, std::optional<bool> isDirectory) const {
    auto parts = partsOf(text_);
    std::string path(parts.path);
    if (path.empty() ? parts.hasAuthority : !path.ends_with('/')) path += '/';
    while (component.starts_with('/'))
        component.remove_prefix(1);
    std::string encoded = url::percentEncoded(component, url::Set::path);
    // Without a scheme, a colon in the first segment would read as one.
    if (!parts.scheme && !parts.hasAuthority && path.empty()) {
        // This encodes the colons of later segments as well. The loop ends because "%3A" holds no
        // colon itself.
        for (std::size_t colon; (colon = encoded.find(':')) != std::string::npos;)
            encoded.replace(colon, 1, "%3A");
    }
    path += encoded;
    // The caller's word comes first, then the disk for a file URL, which needs the decoded name;
    // otherwise a trailing slash in the component decides.
    bool directory;
    if (isDirectory)
        directory = *isDirectory;
    else if (isFileURL())
        directory = isDirectoryOnDisk(url::percentDecoded(path));
    else
        directory = path.ends_with('/');
    if (directory && !path.ends_with('/')) path += '/';
    // An empty component keeps the slash added above, even when the result is not a directory.
    if (!directory && !component.empty()) path = std::string(withoutTrailingSlashes(path));
    return withRawPath(path);
}

URL URL::deletingLastPathComponent() const {
    std::string_view path = partsOf(text_).path;
    if (path.empty() || path == "/") return *this;
    path = withoutTrailingSlashes(path);
    auto slash = path.rfind('/');
    // A single relative segment has no parent in the text. An empty path could leave an empty
    // text, which parse() refuses, so "./" stands for the folder.
    if (slash == std::string_view::npos) return withRawPath("./");
    // The slash is kept to mark a folder: "/a/b/" is trimmed to "/a/b" and cut to "/a/".
    return withRawPath(path.substr(0, slash + 1));
}

URL URL::appendingPathExtension(std::string_view extension) const {
    std::string_view path = partsOf(text_).path;
    std::string_view trimmed = withoutTrailingSlashes(path);
    if (extension.empty() || trimmed.empty() || trimmed == "/") return *this;
    std::string result(trimmed);
    result += '.';
    result += url::percentEncoded(extension, url::Set::segment);
    // The extension goes on the name, before the folder's slash: "/a/" with "zip" gives "/a.zip/".
    if (trimmed.size() < path.size()) result += '/';
    return withRawPath(result);
}

URL URL::deletingPathExtension() const {
    std::string_view path = partsOf(text_).path;
    std::string_view trimmed = withoutTrailingSlashes(path);
    auto start = trimmed.rfind('/');
    std::string_view component = trimmed.substr(start == std::string_view::npos ? 0 : start + 1);
    auto dot = extensionDot(component);
    if (dot == std::string_view::npos) return *this;
    // Cuts from the dot to the end. For "/x/a.txt/" the trimmed size is 8, the component's 5 and
    // the dot at 1, so 4 characters stay, "/x/a", and the slash returns below.
    std::string result(trimmed.substr(0, trimmed.size() - (component.size() - dot)));
    if (trimmed.size() < path.size()) result += '/';
    return withRawPath(result);
}

namespace {

// RFC 3986, section 5.2.4.
std::string removingDotSegments(std::string_view input) {
    // Each round shortens the input and moves at most one segment to the output. "/a/b/../c" first
    // yields "/a/b"; then "/.." erases "/b", and "/c" makes it "/a/c".
    std::string output;
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../") || input == "/..") {
            // A final "/.." leaves "/" as input, so the result still ends as a folder.
            input = input.size() == 3 ? std::string_view("/") : input.substr(3);
            auto slash = output.rfind('/');
            // With nothing left to erase, ".." stops at the root: "/../a" gives "/a".
            output.erase(slash == std::string::npos ? 0 : slash);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // The search starts at 1 so that a leading slash moves along with its segment.
            auto next = input.find('/', 1);
            output += input.substr(0, next);
            input = next == std::string_view::npos ? std::string_view() : input.substr(next);
        }
    }
    return output;
}

std::optional<std::string> authorityOf(const url::Parts& parts, std::string_view text) {
    if (!parts.hasAuthority) return std::nullopt;
    // The authority is whatever stands between "//" and the path.
    auto begin = text.find("//", parts.scheme ? parts.scheme->size() + 1 : 0) + 2;
    auto end = static_cast<std::size_t>(parts.path.data() - text.data());
    return std::string(text.substr(begin, end - begin));
}

} // namespace

std::optional<URL> URL::resolving(std::string_view reference) const {
    auto relative = url::split(reference);
    if (!relative) return std::nullopt;
    auto base = partsOf(text_);
    std::optional<std::string_view> scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string_view> query;
    // The more the reference brings, the less the base gives: with a scheme nothing is taken from
    // the base, with only an authority just the scheme.
    if (relative->scheme) {
        scheme = relative->scheme;
        authority = authorityOf(*relative, reference);
        path = removingDotSegments(relative->path);
        query = relative->query;
    } else {
        scheme = base.scheme;
        if (relative->hasAuthority) {
            authority = authorityOf(*relative, reference);
            path = removingDotSegments(relative->path);
            query = relative->query;
        } else {
            authority = authorityOf(base, text_);
            if (relative->path.empty()) {
                path = base.path;
                // A reference without a path, such as "#top", keeps the base's path and query; a
                // query of its own replaces the base's.
                query = relative->query ? relative->query : base.query;
            } else {
                if (relative->path.starts_with('/')) {
                    path = removingDotSegments(relative->path);
                } else {
                    std::string merged;
                    if (base.hasAuthority && base.path.empty())
                        merged = "/";
                    else if (auto slash = base.path.rfind('/'); slash != std::string_view::npos)
                        merged = base.path.substr(0, slash + 1);
                    // The reference replaces what follows the base's last slash. Base path "/a/b"
                    // with "../c" merges to "/a/../c", which becomes "/c".
                    merged += relative->path;
                    path = removingDotSegments(merged);
                }
                query = relative->query;
            }
        }
    }
    // The fragment comes from the reference alone, so the base's is dropped. The assembled text is
    // parsed again, and a text that does not parse gives no URL.
    return URL::parse(url::assemble(scheme, authority, path, query, relative->fragment));
}

} // namespace kolvane

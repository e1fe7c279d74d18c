/*
 * Helpers that read, rewrite and compare URLs, and a copy that avoids overwriting what is there.
 * Type questions are answered from the path extension alone, while size, folder and content
 * questions go to the file system and treat its errors as "absent" or "false". The renaming
 * functions share one routine that puts a suffix before the extension. The copy builds on both
 * groups: it compares contents first and turns to a timestamped name only when they differ.
 */
#include "KolvaneKit/Extensions/URL+Additions.hpp"

#include "KolvaneKit/Helpers/Optional+Additions.hpp"
#include "Platform/CoreServices/ContentType.hpp"
#include "Platform/Crypto/SHA256.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <fstream>

namespace kolvane {
namespace {

// The type that the URL's path extension names, from the platform's type table.
std::optional<ContentType> typeOf(const URL& url) {
    return ContentType::withFilenameExtension(url.pathExtension());
}

// The platform's byte counts in the file style: decimal units, whole kilobytes,
// one digit for megabytes and two beyond, trailing zeros dropped.
std::string fileStyleByteCount(std::uintmax_t size) {
    if (size == 0) return "Zero KB";
    if (size == 1) return "1 byte";
    if (size < 1000) return fmt::format("{} bytes", size);
    static constexpr std::string_view kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(size) / 1000;
    std::size_t unit = 0;
    auto digits = [](std::size_t unit) { return unit == 0 ? 0 : unit == 1 ? 1 : 2; };
    auto rounded = [&](double number, std::size_t unit) {
        double scale = std::pow(10, digits(unit));
        return std::round(number * scale) / scale;
    };
    // The limit is tested on the rounded value, so that "1000 KB" never appears: 999,950 bytes are
    // 999.95 KB, which rounds to 1000, so the value moves on to 0.99995 MB and is shown as "1 MB".
    // The loop stops at the last unit, whatever the value.
    while (unit + 1 < std::size(kUnits) && rounded(value, unit) >= 1000) {
        value /= 1000;
        ++unit;
    }
    auto text = fmt::format("{:.{}f}", rounded(value, unit), digits(unit));
    // Only zeros behind a decimal point may go: "1.50" becomes "1.5" and "2.0" becomes "2", while
    // "100" has no point and keeps its zeros.
    if (text.find('.') != std::string::npos) {
        while (text.ends_with('0'))
            text.pop_back();
        if (text.ends_with('.')) text.pop_back();
    }
    return text + " " + std::string(kUnits[unit]);
}

bool sameFileContents(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
    if (!first || !second) return false;
    char bufferA[65536], bufferB[65536];
    // Two files of 70,000 bytes take three rounds: 65,536 bytes, 4,464 bytes, then none. The short
    // read sets the stream's fail state, so the next read gives a count of 0, and that ends the
    // loop with "equal".
    while (true) {
        first.read(bufferA, sizeof bufferA);
        second.read(bufferB, sizeof bufferB);
        auto countA = first.gcount(), countB = second.gcount();
        if (countA != countB || std::memcmp(bufferA, bufferB, static_cast<std::size_t>(countA)) != 0) return false;
        if (countA == 0) return true;
    }
}

// Equal contents as the platform compares them: the same bytes for files, the
// same link target for symbolic links, and for folders the same names with
// equal contents, recursively.
bool contentsEqual(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    // The status of the link itself is taken, not that of its target. A link and a regular file
    // are therefore different types and never equal, and the recursion does not follow links out
    // of the folder or round in circles.
    auto statusA = std::filesystem::symlink_status(a, error);
    if (error) return false;
    auto statusB = std::filesystem::symlink_status(b, error);
    if (error || statusA.type() != statusB.type()) return false;
    switch (statusA.type()) {
    case std::filesystem::file_type::regular:
        // Both calls share one error code, and the second overwrites the first. That still works:
        // a failed size is the largest possible value, which does not match a real size, and when
        // both fail the code stays set. Comparing sizes first also saves reading files of
        // different length.
        return std::filesystem::file_size(a, error) == std::filesystem::file_size(b, error) && !error &&
               sameFileContents(a, b);
    case std::filesystem::file_type::symlink:
        return std::filesystem::read_symlink(a, error) == std::filesystem::read_symlink(b, error) && !error;
    case std::filesystem::file_type::directory: {
        std::vector<std::filesystem::path> namesA, namesB;
        for (const auto& entry : std::filesystem::directory_iterator(a, error))
            namesA.push_back(entry.path().filename());
        // A folder that cannot be opened gives an empty iteration, so without this check it would
        // pass for an empty folder.
        if (error) return false;
        for (const auto& entry : std::filesystem::directory_iterator(b, error))
            namesB.push_back(entry.path().filename());
        if (error) return false;
        // Directory iteration has no fixed order, so the names are sorted before they are
        // compared. Once the lists match, one of them is enough to walk both folders.
        std::ranges::sort(namesA);
        std::ranges::sort(namesB);
        if (namesA != namesB) return false;
        for (const auto& name : namesA)
            if (!contentsEqual(a / name, b / name)) return false;
        return true;
    }
    default:
        return false;
    }
}

std::string withoutDataVolume(std::string path) {
    static constexpr std::string_view kDataVolume = "/System/Volumes/Data";
    if (!path.starts_with(kDataVolume)) return path;
    for (std::size_t found; (found = path.find(kDataVolume)) != std::string::npos;)
        path.erase(found, kDataVolume.size());
    return path;
}

} // namespace

URL urlLiteral(std::string_view text, std::source_location where) {
    return required(URL::parse(text), nullptr, where);
}

std::optional<URL> appendingQueryParams(const URL& url, const ValueMap& params) {
    if (params.empty()) return url;
    URLComponents components(url);
    std::vector<URLQueryItem> items;
    for (const auto& [name, value] : params) {
        // Texts are taken as they are; asString() gives null for other kinds of value, which then
        // use their description.
        const auto* text = value.asString();
        items.push_back({name, text ? *text : value.description()});
    }
    components.setQueryItems(std::move(items));
    return components.url();
}

std::vector<URLQueryItem> queryItems(const URL& url) {
    return URLComponents(url).queryItems().value_or(std::vector<URLQueryItem>{});
}

std::optional<URLQueryItem> queryItem(const URL& url, std::string_view named) {
    // With a repeated name the first item wins: "a=1&a=2" gives 1 for "a". Moving the item out is
    // fine because the list is a temporary that lives until the loop ends.
    for (auto& item : queryItems(url))
        if (item.name == named) return std::move(item);
    return std::nullopt;
}

std::optional<std::string> uti(const URL& url) {
    const auto type = typeOf(url);
    if (!type) return std::nullopt;
    return type->identifier();
}

bool isImageURL(const URL& url) {
    const auto type = typeOf(url);
    return type && type->conforms(ContentType::image());
}

bool isDirectory(const URL& url) {
    if (!url.isFileURL()) return false;
    std::error_code error;
    // Links are followed here, so a link to a folder counts as a folder. The overload with an
    // error code gives false for a missing path instead of throwing.
    return std::filesystem::is_directory(url.filePath(), error);
}

std::optional<std::string> fileSizeFormatted(const URL& url) {
    if (!url.isFileURL()) return std::nullopt;
    std::error_code error;
    auto size = std::filesystem::file_size(url.filePath(), error);
    if (error) return std::nullopt;
    return fileStyleByteCount(size);
}

URL openURL(const URL& url) {
    if (url.scheme()) return url;
    return URL::parse("http://" + url.absoluteString()).value_or(url);
}

URL withoutScheme(const URL& url) {
    std::string_view text = url.absoluteString();
    if (auto scheme = url.scheme()) {
        // The extra character is the colon: "https" has 5 letters, so 6 characters go, and the two
        // slashes after them go separately because not every scheme has them.
        text.remove_prefix(scheme->size() + 1);
        if (text.starts_with("//")) text.remove_prefix(2);
    } else if (url.host()) {
        // A host without a scheme means that the text starts with "//".
        text.remove_prefix(2);
    } else {
        return url;
    }
    return URL::parse(text).value_or(url);
}

// With the suffix "-1", "report.pdf" becomes "report-1.pdf", and "report" without an extension
// becomes "report-1", with no stray dot. The suffix function is called once, before this returns,
// so it may capture locals by reference. The directory flag is carried over, so a folder's URL
// stays a folder's URL.
URL appendingFilenameSuffix(const URL& url, const std::function<std::string()>& baseNameSuffix) {
    auto extension = url.pathExtension();
    auto baseName = url.deletingPathExtension().lastPathComponent();
    auto name = baseName + baseNameSuffix() + (extension.empty() ? "" : "." + extension);
    return url.deletingLastPathComponent().appendingPathComponent(name, url.hasDirectoryPath());
}

URL timestamped(const URL& url) {
    return appendingFilenameSuffix(url, [] {
        auto now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        return "-" + Value(now).description();
    });
}

std::optional<URL> hashed(const URL& url) {
    // The digest is of the URL's text, not of the file's contents: the same URL gives the same
    // name even after the file has changed.
    return appendingFilenameSuffix(url, [&] { return "-" + SHA256::hexString(SHA256::hash(url.absoluteString())); });
}

Result<URL> copySafelyIfNeeded(const URL& url, const URL& toURL) {
    URL target = toURL;
    std::error_code error;
    // The link status is used so that a link whose target is missing still counts as an item in
    // the way.
    if (std::filesystem::exists(std::filesystem::symlink_status(target.filePath(), error))) {
        if (contentsEqual(url.filePath(), target.filePath())) return target;
        target = timestamped(toURL);
    }
    // Links are copied as links, in line with contentsEqual, which compares link targets. If they
    // were followed, a copied folder holding links would not equal its source, and the next call
    // would copy it again.
    std::filesystem::copy(url.filePath(), target.filePath(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks,
                          error);
    if (error)
        return std::unexpected(KolvaneError::wrapping(
            makePOSIXError(error.value(), fmt::format("Could not copy {} to {}", url.filePath().string(),
                                                      target.filePath().string()))));
    return target;
}

bool isEqual(const URL& url, const URL& toFileURL) {
    if (!url.isFileURL() || !toFileURL.isFileURL()) return false;
    // Only the path texts are compared, and nothing is looked up on disk: a link and its target
    // are not equal here.
    return withoutDataVolume(url.path()) == withoutDataVolume(toFileURL.path());
}

} // namespace kolvane

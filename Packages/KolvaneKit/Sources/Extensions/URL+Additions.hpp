#pragma once
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Foundation/URL.hpp"
#include "Platform/Foundation/URLComponents.hpp"
#include "Platform/Foundation/Value.hpp"

#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane {

// A URL written in the program's own code; a literal that does not parse is a
// programming fault and stops the process, naming the caller's file and line.
URL urlLiteral(std::string_view text, std::source_location where = std::source_location::current());

// The URL with its query replaced by one item per entry (the value as plain
// text: texts unchanged, numbers and booleans as written); the URL itself for
// no entries. Absent when the URL cannot be rebuilt.
std::optional<URL> appendingQueryParams(const URL& url, const ValueMap& params);
// The URL's query items; empty when it has no query.
std::vector<URLQueryItem> queryItems(const URL& url);
// The first query item with exactly that name.
std::optional<URLQueryItem> queryItem(const URL& url, std::string_view named);

// The uniform type identifier of the path extension (e.g. "public.png"); absent
// for an extension the table does not know.
std::optional<std::string> uti(const URL& url);
bool isImageURL(const URL& url);
// Whether a folder exists at a file URL's path; false for anything else.
bool isDirectory(const URL& url);
// The size of the file at a file URL in the file style ("Zero KB", "1 byte",
// "12 KB", "1.5 MB", "1.23 GB"); absent for other URLs or when there is no file.
std::optional<std::string> fileSizeFormatted(const URL& url);

// The URL itself when it has a scheme, else "http://" in front of it.
URL openURL(const URL& url);
// The URL without "scheme:" and then without "//" when that follows; a
// scheme-relative URL without its "//". The URL itself when nothing is left to parse.
URL withoutScheme(const URL& url);

// The last component's base name with a suffix, the extension kept, in the same folder.
URL appendingFilenameSuffix(const URL& url, const std::function<std::string()>& baseNameSuffix);
// With "-" and the current time in seconds since 1970.
URL timestamped(const URL& url);
// With "-" and the SHA-256 of the absolute string.
std::optional<URL> hashed(const URL& url);

// Copies the item at this file URL to the destination unless an item with the
// same contents is already there; a different item there makes the copy go to
// the destination's timestamped name instead. Gives the URL copied to.
Result<URL> copySafelyIfNeeded(const URL& url, const URL& toURL);

// Two file URLs naming the same path, "/System/Volumes/Data" in front ignored.
bool isEqual(const URL& url, const URL& toFileURL);

} // namespace kolvane

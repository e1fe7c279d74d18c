/*
 * Turns a map of typed entries into one JSON document on disk and back. An update creates the
 * folder, takes the lock beside the file, finds the file behind a link, reads and decodes the
 * entries, hands them to the caller's function and, if that returns true, encodes them and
 * replaces the file. Reading is the same path with a function that changes nothing. Encoding and
 * decoding mirror each other: dates are handled only at the top level, other values recursively,
 * so a change on one side needs its match on the other. An unreadable document is moved aside
 * before the store counts as empty, so a later write cannot replace it.
 */
#include "Platform/Foundation/UserDefaultsFile.hpp"
#include "Platform/Foundation/Base64.hpp"
#include "Platform/Foundation/DamagedFile.hpp"
#include "Platform/Foundation/FileDescriptor.hpp"
#include "Platform/Foundation/FileLock.hpp"
#include "Platform/Foundation/FileReplacement.hpp"
#include "Platform/Foundation/PrivateDirectories.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kolvane {

namespace {

using json = nlohmann::json;

// These tags are part of the file format. If one is changed, values already written under the old
// tag read back as plain maps.
constexpr std::string_view kDateTag = "$date";
constexpr std::string_view kBytesTag = "$bytes";
constexpr std::string_view kURLTag = "$url";
constexpr std::string_view kMapTag = "$map";
constexpr std::string_view kErrorDomain = "UserDefaults";

// Recurses through lists and maps. The first element that cannot be encoded ends the whole
// encoding with its error, so a caller never gets a value with parts left out.
Expected<json> encodeValue(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::null:
        return json(nullptr);
    case Value::Kind::boolean:
        return json(*value.asBool());
    case Value::Kind::integer:
        return json(*value.asInteger());
    case Value::Kind::number: {
        const double number = *value.asDouble();
        // The JSON library writes NaN and the infinities as null, so without this check such a
        // number would be stored without complaint and read back as a null.
        if (!std::isfinite(number))
            return std::unexpected(
                makeError(std::string(kErrorDomain), EINVAL, "Cannot store a number that is not finite"));
        return json(number);
    }
    case Value::Kind::string:
        return json(*value.asString());
    case Value::Kind::bytes:
        // The tag object is built directly and not through the map case, so it gets no $map around
        // it and decodes as bytes again.
        return json::object({{kBytesTag, base64Encoded(*value.asBytes())}});
    case Value::Kind::url:
        return json::object({{kURLTag, value.asURL()->absoluteString()}});
    case Value::Kind::list: {
        json array = json::array();
        for (const auto& element : *value.asList()) {
            auto encoded = encodeValue(element);
            if (!encoded) return encoded;
            array.push_back(std::move(*encoded));
        }
        return array;
    }
    case Value::Kind::map: {
        const auto& map = *value.asMap();
        json object = json::object();
        for (const auto& [key, element] : map) {
            auto encoded = encodeValue(element);
            if (!encoded) return encoded;
            object[key] = std::move(*encoded);
        }
        // A caller's own map {"$url": "x"} is written as {"$map": {"$url": "x"}}, so decoding does
        // not take it for a URL. With two or more keys no wrapping is needed, because the decoder
        // looks for tags only in objects of one key.
        if (map.size() == 1 && map.begin()->first.starts_with('$')) return json::object({{kMapTag, std::move(object)}});
        return object;
    }
    }
    return json(nullptr);
}

// Only an entry itself can be a date, since a Value cannot hold one. Dates therefore get their tag
// here and not in encodeValue.
Expected<json> encodeEntry(const UserDefaultsEntry& entry) {
    if (const auto* date = std::get_if<UserDefaultsDate>(&entry))
        return json::object({{kDateTag, UserDefaultsFile::dateText(*date)}});
    return encodeValue(std::get<Value>(entry));
}

// Declared ahead because decodeMembers and decodeValue call each other.
Value decodeValue(const json& node);

// Decodes the members without checking whether the object itself is a tag. This is what lets the
// content of $map keep a single key such as "$url" as an ordinary key.
ValueMap decodeMembers(const json& object) {
    ValueMap map;
    for (const auto& [key, element] : object.items())
        map.emplace(key, decodeValue(element));
    return map;
}

Value decodeValue(const json& node) {
    switch (node.type()) {
    case json::value_t::boolean:
        return Value(node.get<bool>());
    case json::value_t::number_integer:
        return Value(node.get<std::int64_t>());
    // The parser reports integers without a minus sign as unsigned, so an ordinary 5 arrives here.
    // Up to 9223372036854775807 they stay integers; 9223372036854775808 no longer fits 64 signed
    // bits and becomes a double, which may round it.
    case json::value_t::number_unsigned: {
        const auto number = node.get<std::uint64_t>();
        if (number <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) return Value(std::int64_t(number));
        return Value(double(number));
    }
    case json::value_t::number_float:
        return Value(node.get<double>());
    case json::value_t::string:
        return Value(node.get<std::string>());
    case json::value_t::array: {
        ValueList list;
        list.reserve(node.size());
        for (const auto& element : node)
            list.push_back(decodeValue(element));
        return Value(std::move(list));
    }
    case json::value_t::object: {
        // A tag must be the only key and its content must have the right type. {"$bytes": 5}, or a
        // $bytes text that does not decode, falls through to the plain map below.
        if (node.size() == 1) {
            const auto& key = node.begin().key();
            const auto& inner = node.begin().value();
            if (key == kBytesTag && inner.is_string()) {
                if (auto bytes = base64Decoded(inner.get_ref<const std::string&>())) return Value(std::move(*bytes));
            } else if (key == kURLTag && inner.is_string()) {
                if (auto url = URL::parse(inner.get_ref<const std::string&>())) return Value(std::move(*url));
            } else if (key == kMapTag && inner.is_object()) {
                return Value(decodeMembers(inner));
            }
        }
        // Anything else, including a tag whose content does not read, stays a plain map.
        return Value(decodeMembers(node));
    }
    // A JSON null ends here and becomes the null value.
    default:
        return Value();
    }
}

// Tries the date tag first and leaves everything else to decodeValue, which does not know that
// tag. A {"$date": ...} nested in a list or map therefore stays a map, as does a top-level one
// whose text does not parse.
UserDefaultsEntry decodeEntry(const json& node) {
    if (node.is_object() && node.size() == 1) {
        const auto& key = node.begin().key();
        const auto& inner = node.begin().value();
        if (key == kDateTag && inner.is_string()) {
            if (auto date = UserDefaultsFile::parseDateText(inner.get_ref<const std::string&>())) return *date;
        }
    }
    return decodeValue(node);
}

// Keeps a missing file apart from an empty one: the first gives no text, the second an empty text,
// which readEntries then treats as invalid JSON.
Expected<std::optional<std::string>> readWhole(const std::filesystem::path& file) {
    // Not blocking: something swapped in for the file since it was looked at cannot hold the store.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.isOpen()) {
        if (errno == ENOENT) return std::optional<std::string>();
        return std::unexpected(makePOSIXError("Could not open " + file.string()));
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            // A signal can interrupt a read before any data arrives; that is no failure, so the
            // read is repeated.
            if (errno == EINTR) continue;
            return std::unexpected(makePOSIXError("Could not read " + file.string()));
        }
        if (count == 0) break;
        text.append(buffer, std::size_t(count));
    }
    return std::optional<std::string>(std::move(text));
}

// Renames a file that does not read as a store out of the way, so that the next
// write cannot destroy what someone may still want back.
Expected<void> keepAside(const std::filesystem::path& file, std::string_view reason) {
    auto aside = DamagedFile::keepAside(file);
    if (!aside) {
        fmt::print(stderr, "UserDefaults: {} cannot be read ({}) and cannot be moved aside: {}\n", file.string(),
                   reason, std::strerror(int(aside.error()->code())));
        // This error travels through readEntries to update, which returns before it calls the
        // change or writes, so the file that could not be moved stays as it is.
        return std::unexpected(
            makePOSIXError(int(aside.error()->code()), "Could not move aside the unreadable " + file.string()));
    }
    fmt::print(stderr, "UserDefaults: {} cannot be read ({}); kept it as {} and started empty\n", file.string(), reason,
               aside->string());
    return {};
}

// A missing file and one that was successfully moved aside both give no entries. Failing to read
// the file, or to move it aside, gives an error instead, so that it is not mistaken for an empty
// store.
Expected<UserDefaultsEntries> readEntries(const std::filesystem::path& file) {
    auto text = readWhole(file);
    if (!text) return std::unexpected(text.error());
    if (!*text) return UserDefaultsEntries();
    // With exceptions turned off, a syntax error yields a discarded document, which is tested
    // next.
    json document = json::parse(**text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        auto kept = keepAside(file, document.is_discarded() ? "not valid JSON" : "not a JSON object");
        if (!kept) return std::unexpected(kept.error());
        return UserDefaultsEntries();
    }
    UserDefaultsEntries entries;
    for (const auto& [key, node] : document.items())
        entries.emplace(key, decodeEntry(node));
    return entries;
}

// Builds the complete text before the file is touched, so an entry that cannot be encoded leaves
// the old contents in place.
Expected<void> writeEntries(const std::filesystem::path& file, const UserDefaultsEntries& entries) {
    json document = json::object();
    for (const auto& [key, entry] : entries) {
        auto encoded = encodeEntry(entry);
        if (!encoded) return std::unexpected(encoded.error());
        document[key] = std::move(*encoded);
    }
    std::string text;
    // Building the document does not check its texts; dump() does, and throws on one that is not
    // UTF-8.
    try {
        text = document.dump(2) + "\n";
    } catch (const json::exception& error) {
        return std::unexpected(makeError(std::string(kErrorDomain), EINVAL, error.what()));
    }

    // The settings hold secrets: private to the user, also where the file is a link's target.
    return FileReplacement::replaceContents(file, text, 0600);
}

// Accepts exactly `count` ASCII digits from `at`, with no sign or space. On false the result may
// be unset or half built and must not be used. It does not guard against overflow, which the two
// and four digits asked for here cannot cause.
bool readDigits(std::string_view text, std::size_t at, std::size_t count, int& result) {
    if (at + count > text.size()) return false;
    result = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        result = result * 10 + (text[i] - '0');
    }
    return true;
}

} // namespace

UserDefaultsFile::UserDefaultsFile(std::filesystem::path file) : file_(std::move(file)) {}

// The order matters. The folder must exist before a lock file can be made in it, and the entries
// must be read after the lock is taken, or a write by another process in between would be lost.
// The lock is held in a local until the function returns, so it covers the write too.
Expected<UserDefaultsEntries> UserDefaultsFile::update(const std::function<bool(UserDefaultsEntries&)>& change) {
    if (auto directory = createPrivateDirectories(file_.parent_path()); !directory)
        return std::unexpected(directory.error());
    auto lock = FileLock::beside(file_);
    if (!lock) return std::unexpected(lock.error());
    // The store's file, or the file that a link there points to.
    auto file = FileReplacement::target(file_);
    if (!file) return std::unexpected(file.error());
    if (!staleFilesRemoved_) {
        // Under the lock no other writer of this store is at work: what a killed writer left is removed.
        FileReplacement::removeStaleTemporaryFiles(*file, /*legacyNames=*/true);
        // Set once per object, so later updates skip the search for leftovers.
        staleFilesRemoved_ = true;
    }
    auto entries = readEntries(*file);
    if (!entries) return entries;
    // The file is left untouched, but the entries returned are the ones the change was given,
    // including any edits it made before returning false.
    if (!change(*entries)) return entries;
    if (auto written = writeEntries(*file, *entries); !written) return std::unexpected(written.error());
    return entries;
}

Expected<UserDefaultsEntries> UserDefaultsFile::read() {
    std::error_code error;
    // Nothing to read and nothing to lock yet: no folder is made for a store that was never written.
    if (!std::filesystem::exists(file_, error)) return UserDefaultsEntries();
    // Goes through update to share its lock and its handling of leftovers and damaged files, so
    // even a read can rename the file.
    return update([](UserDefaultsEntries&) { return false; });
}

// Goes through the same two steps as a write and discards the text: encoding finds numbers that
// are not finite, and dump() finds texts that are not UTF-8.
Expected<void> UserDefaultsFile::validate(const UserDefaultsEntry& entry) {
    auto encoded = encodeEntry(entry);
    if (!encoded) return std::unexpected(encoded.error());
    try {
        (void)encoded->dump();
    } catch (const json::exception&) {
        return std::unexpected(makeError(std::string(kErrorDomain), EINVAL, "Cannot store a text that is not UTF-8"));
    }
    return {};
}

std::string UserDefaultsFile::dateText(UserDefaultsDate date) {
    using namespace std::chrono;
    const auto nanoseconds = duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
    std::int64_t seconds = nanoseconds / 1'000'000'000;
    std::int64_t fraction = nanoseconds % 1'000'000'000;
    // Division rounds toward zero, so times before 1970 need a correction. Half a second before
    // 1970 gives 0 seconds and a fraction of -500000000; this turns it into -1 second and
    // 500000000, written as 1969-12-31T23:59:59.5Z.
    if (fraction < 0) {
        fraction += 1'000'000'000;
        seconds -= 1;
    }
    const std::time_t whole = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&whole, &parts);
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", parts.tm_year + 1900, parts.tm_mon + 1,
                                   parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    if (fraction != 0) {
        // The padding keeps leading zeros: 40000000 nanoseconds become "040000000" and then "04".
        // As the fraction is not 0, a digit other than '0' is always found.
        std::string digits = fmt::format("{:09}", fraction);
        digits.erase(digits.find_last_not_of('0') + 1);
        text += "." + digits;
    }
    return text + "Z";
}

std::optional<UserDefaultsDate> UserDefaultsFile::parseDateText(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS[.f{1,9}]Z
    int year, month, day, hour, minute, second;
    // Twenty characters are the shortest form, 19 for date and time plus the Z. Checking the size
    // first keeps the fixed positions here and text[19] below within the text.
    if (text.size() < 20 || !readDigits(text, 0, 4, year) || text[4] != '-' || !readDigits(text, 5, 2, month) ||
        text[7] != '-' || !readDigits(text, 8, 2, day) || text[10] != 'T' || !readDigits(text, 11, 2, hour) ||
        text[13] != ':' || !readDigits(text, 14, 2, minute) || text[16] != ':' || !readDigits(text, 17, 2, second))
        return std::nullopt;
    std::size_t at = 19;
    std::int64_t fraction = 0;
    if (text[at] == '.') {
        std::size_t digits = 0;
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
            // A tenth digit is refused, not rounded, as it would be finer than a nanosecond.
            if (digits == 9) return std::nullopt;
            fraction = fraction * 10 + (text[at] - '0');
        }
        if (digits == 0) return std::nullopt;
        // Scales the digits to nanoseconds: ".5" gives 5 after one digit, and eight more factors
        // of ten make 500000000.
        for (; digits < 9; ++digits)
            fraction *= 10;
    }
    // The Z must be the last character. The length is compared first, so text[at] is not read when
    // the digits ran to the end of the text.
    if (at + 1 != text.size() || text[at] != 'Z') return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;

    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // timegm reads the parts as UTC; mktime would apply the local time zone.
    const std::time_t seconds = timegm(&parts);
    // timegm normalises 31 April into 1 May; such a text is no date.
    if (parts.tm_mday != day || parts.tm_mon != month - 1) return std::nullopt;
    // The clock counts nanoseconds in 64 bits: about 292 years either side of 1970.
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
    // The limit is 9223372035, one second less than the whole seconds that fit, which leaves room
    // to add the fraction without overflow.
    if (seconds > kLimit || seconds < -kLimit) return std::nullopt;
    return UserDefaultsDate(std::chrono::duration_cast<UserDefaultsDate::duration>(std::chrono::seconds(seconds) +
                                                                                   std::chrono::nanoseconds(fraction)));
}

} // namespace kolvane

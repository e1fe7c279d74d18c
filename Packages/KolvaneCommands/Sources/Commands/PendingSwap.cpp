/*
 * Stores the record of an installation's folder swap as a JSON file and reads it back, so that an
 * interrupted swap can be recognised later. write() puts the text from toJSON() into a temporary
 * file and renames it into place; read() passes the file's text to fromJSON(), which checks each
 * field before it returns a record. The keys in toJSON() and fromJSON() must stay the same, as
 * must the form of the version, or records already on the disk become invalid.
 */
#include "KolvaneCommands/Commands/PendingSwap.hpp"

#include "Platform/Foundation/PathComponent.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "Platform/Foundation/Value.hpp"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kolvane {

namespace fs = std::filesystem;

namespace {

std::unexpected<KolvaneError> invalid(const std::string& why) {
    return std::unexpected(KolvaneError("Invalid record of an interrupted installation: " + why));
}

// Returns a pointer and not a copy, so callers can test for a missing field; an absent key gives
// nullptr.
const std::string* textAt(const ValueMap& map, const std::string& key) {
    auto found = map.find(key);
    return found == map.end() ? nullptr : found->second.asString();
}

// Ticks of the system clock, as text: JSON numbers would lose digits.
std::string ticks(ExtensionInstallation::Date date) {
    return std::to_string(date.time_since_epoch().count());
}

} // namespace

// Joins device and inode number, such as "16:4242". A rename within a file system keeps both, so
// the same folder can be recognised under another name. A symbolic link is identified itself, not
// its target. An empty result covers a missing path and every other failure of lstat alike.
std::optional<std::string> PendingSwap::identityOf(const fs::path& path) {
    struct stat attributes {};
    if (::lstat(path.c_str(), &attributes) != 0) return std::nullopt;
    return std::to_string(attributes.st_dev) + ":" + std::to_string(attributes.st_ino);
}

std::string PendingSwap::toJSON() const {
    ValueMap record{{"folder", Value(folder)}, {"staging", Value(staging)}, {"identity", Value(identity)}};
    // The key is left out altogether when there is no installation, and fromJSON() reads its
    // absence the same way.
    if (installation) {
        ValueList commands;
        for (const auto& command : installation->commands)
            commands.push_back(Value(ValueMap{{"uuid", Value(command.uuid)}, {"name", Value(command.name)}}));
        record.emplace("installation", Value(ValueMap{{"packageURL", Value(installation->packageURL.absoluteString())},
                                                      {"uuid", Value(installation->uuid)},
                                                      {"username", Value(installation->username)},
                                                      {"commands", Value(std::move(commands))},
                                                      {"version", Value(ticks(installation->version))}}));
    }
    return Value(std::move(record)).toJSON();
}

Result<PendingSwap> PendingSwap::fromJSON(std::string_view text) {
    auto value = Value::fromJSON(text);
    if (!value || !value->asMap()) return invalid("not a JSON object");
    const auto& map = *value->asMap();
    PendingSwap pending;
    // Pairs each key with the member it fills, so the three required texts share one check and the
    // error names the first that is missing.
    for (auto [key, field] : {std::pair{"folder", &pending.folder}, std::pair{"staging", &pending.staging},
                              std::pair{"identity", &pending.identity}}) {
        const auto* found = textAt(map, key);
        if (!found) return invalid(std::string("no \"") + key + "\"");
        *field = *found;
    }
    // Only names inside the extensions folder are ever touched.
    if (!isPlainPathComponent(pending.folder) || !isPlainPathComponent(pending.staging))
        return invalid("a folder name that is not one plain file name");
    auto installation = map.find("installation");
    // A record without this key is complete; once the key is there, every part of it is required.
    if (installation == map.end()) return pending;
    const auto* fields = installation->second.asMap();
    if (!fields) return invalid("\"installation\" is not an object");
    const auto* url = textAt(*fields, "packageURL");
    const auto* uuid = textAt(*fields, "uuid");
    const auto* username = textAt(*fields, "username");
    const auto* version = textAt(*fields, "version");
    auto commands = fields->find("commands");
    if (!url || !uuid || !username || !version || commands == fields->end() || !commands->second.asList())
        return invalid("an incomplete \"installation\"");
    auto packageURL = URL::parse(*url);
    if (!packageURL) return invalid("an invalid \"packageURL\"");
    ExtensionInstallation::Date::rep count = 0;
    const auto end = version->data() + version->size();
    // The whole text must be one number that fits. "12x" stops before the end, an empty text has
    // no digits, and a value too large for the clock's count gives an error; each is refused
    // rather than cut short.
    if (auto [stop, error] = std::from_chars(version->data(), end, count); error != std::errc() || stop != end)
        return invalid("an invalid \"version\"");
    // The count is in ticks of the clock's own duration, just as ticks() wrote it, so the date
    // comes back exactly.
    ExtensionInstallation restored{
        *packageURL, *uuid, *username, {}, ExtensionInstallation::Date(ExtensionInstallation::Date::duration(count))};
    for (const auto& command : *commands->second.asList()) {
        const auto* entry = command.asMap();
        const auto* commandUUID = entry ? textAt(*entry, "uuid") : nullptr;
        const auto* name = entry ? textAt(*entry, "name") : nullptr;
        // One bad command rejects the whole record instead of restoring an installation that lacks
        // it.
        if (!commandUUID || !name) return invalid("an invalid command");
        restored.commands.insert({*commandUUID, *name});
    }
    pending.installation = std::move(restored);
    return pending;
}

Result<Unit> PendingSwap::write(const fs::path& file) const {
    const auto text = toJSON();
    // The temporary file lies in the same folder as the target because a rename cannot cross file
    // systems. For "swap.json" it is ".swap.json-" and a new UUID, so two writers do not share
    // one.
    const auto written = file.parent_path() / ("." + file.filename().string() + "-" + UUID().uuidString());
    const auto fail = [&](const std::string& doing) {
        // Saved first because unlink() may change errno, and the message should give the reason
        // for the failed step.
        const int number = errno;
        ::unlink(written.c_str());
        return std::unexpected(KolvaneError::wrapping(makePOSIXError(number, doing + " " + file.string())));
    };
    // Creates a new file that only the owner can read or write, and fails if the name exists
    // already, even as a link.
    const int descriptor = ::open(written.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) return fail("Could not write");
    std::size_t done = 0;
    // One write may take only part of the text, so the loop goes on from where it stopped: after
    // 30 of 100 bytes it offers the other 70.
    while (done < text.size()) {
        const auto count = ::write(descriptor, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            ::close(descriptor);
            return fail("Could not write");
        }
        done += static_cast<std::size_t>(count);
    }
    // On the disk before the swap that it describes can happen.
    if (::fsync(descriptor) != 0) {
        ::close(descriptor);
        return fail("Could not write");
    }
    // Some file systems report a failed write only on closing, so this result decides too whether
    // the record may replace the old one.
    if (::close(descriptor) != 0) return fail("Could not write");
    // The rename replaces the target in one step: a reader finds the former record or the complete
    // new one, never half of one.
    if (::rename(written.c_str(), file.c_str()) != 0) return fail("Could not put in place");
    return Unit{};
}

// There are three outcomes: no file is a success holding nothing, meaning that no swap is
// recorded; a file that cannot be opened or decoded is an error; anything else is the record.
Result<std::optional<PendingSwap>> PendingSwap::read(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        if (errno == ENOENT) return std::optional<PendingSwap>();
        return std::unexpected(KolvaneError::wrapping(makePOSIXError("Could not read " + file.string())));
    }
    std::ostringstream text;
    text << stream.rdbuf();
    return std::optional(KOLVANE_TRY(fromJSON(text.str())));
}

} // namespace kolvane

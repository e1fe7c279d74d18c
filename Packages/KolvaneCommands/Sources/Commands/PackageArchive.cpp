/*
 * Checks an extension's zip archive twice: through its own directory before unpacking, and through
 * the resulting folder afterwards. checkEntries() locates the central directory from the end
 * records, then walks its headers in order, testing names, encryption, file types and declared
 * sizes. checkUnpacked() repeats the type and limit tests on what is really on the disk, because
 * declared values need not match it. packageRoot() and checkCommandScripts() work on the unpacked
 * folder too, the first picking the package's folder and the second looking for its scripts. Reads
 * of the archive use the descriptor and the size taken by open(), so one check never mixes two
 * files at the same path.
 */
#include "KolvaneCommands/Commands/PackageArchive.hpp"
#include "KolvaneCommands/Commands/PathComponent.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kolvane {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kEndOfCentralDirectory = 0x06054b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kZip64End = 0x06064b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kMaxCommentSize = 0xFFFF;
constexpr std::uint16_t kHostUnix = 3;
constexpr std::uint16_t kFlagEncrypted = 0x0001;

std::unexpected<KolvaneError> failure(std::string message) {
    return std::unexpected(KolvaneError(std::move(message)));
}

// Builds the number from the last byte down, because zip fields store the lowest byte first: the
// bytes 34 12 give 0x12, then 0x1234. The result does not depend on the machine's byte order or on
// alignment. The caller must have checked that count bytes are there, and count may be at most 8.
std::uint64_t little(const unsigned char* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t index = count; index-- > 0;)
        value = (value << 8) | bytes[index];
    return value;
}

// Reads parts of the archive at given offsets, leaving the descriptor's own position alone.
class ArchiveFile {
  public:
    ArchiveFile(int descriptor, std::uint64_t size) : descriptor_(descriptor), size_(size) {}
    std::uint64_t size() const { return size_; }

    bool read(std::uint64_t offset, std::size_t count, std::vector<unsigned char>& into) const {
        // Subtracting after the first test keeps the check from wrapping, which offset + count
        // could do with a huge offset taken from the archive. With a size of 100 and an offset of
        // 90, a count of 10 passes and 11 fails. The buffer is resized only after this, so a false
        // count allocates nothing.
        if (offset > size_ || count > size_ - offset) return false;
        into.resize(count);
        for (std::size_t done = 0; done < count;) {
            const auto got = ::pread(descriptor_, into.data() + done, count - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) continue;
            // A result of 0 means that the file became shorter since its size was taken; it counts
            // as a failure, or the loop would never end.
            if (got <= 0) return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

  private:
    int descriptor_;
    std::uint64_t size_;
};

struct Directory {
    std::uint64_t entries = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// The end records: the classic one, and the 64-bit one when the classic fields overflow.
Result<Directory> findDirectory(const ArchiveFile& file, const std::string& shown) {
    const auto notZip = [&] { return failure("Not a zip archive: " + shown); };
    if (file.size() < kEndRecordSize) return notZip();
    // The end record is followed by a comment of at most 65535 bytes, so its start lies within the
    // last 65557 bytes and nothing before them has to be searched.
    const std::uint64_t tail = std::min<std::uint64_t>(file.size(), kEndRecordSize + kMaxCommentSize);
    std::vector<unsigned char> bytes;
    if (!file.read(file.size() - tail, static_cast<std::size_t>(tail), bytes)) return notZip();
    std::optional<std::size_t> found;
    // Searches backwards, so the match nearest the end of the file wins. The first index tried
    // leaves exactly one record's length: with 100 bytes read it is 78. That bound also keeps the
    // field reads below inside the buffer.
    for (std::size_t index = bytes.size() - kEndRecordSize + 1; index-- > 0;)
        if (little(&bytes[index], 4) == kEndOfCentralDirectory) {
            found = index;
            break;
        }
    if (!found) return notZip();
    const unsigned char* end = &bytes[*found];
    Directory directory{little(end + 10, 2), little(end + 16, 4), little(end + 12, 4)};
    // One field at its maximum is enough to mean that the real values stand in the 64-bit record.
    if (directory.entries != 0xFFFF && directory.offset != 0xFFFFFFFF && directory.size != 0xFFFFFFFF) return directory;

    // The index found counts from the start of the tail, so it is turned back into a file offset:
    // in a file of 100000 bytes the tail starts at 34443, and an index of 65535 means offset
    // 99978.
    const std::uint64_t endOffset = file.size() - tail + *found;
    std::vector<unsigned char> locator;
    // The 64-bit locator takes the 20 bytes directly before the classic end record. The test of
    // endOffset comes first because the subtraction would wrap for a smaller one.
    if (endOffset < 20 || !file.read(endOffset - 20, 20, locator) || little(locator.data(), 4) != kZip64Locator)
        return notZip();
    std::vector<unsigned char> record;
    // The locator holds the record's offset at byte 8. That offset comes from the archive
    // unchecked, and read() refuses it when the 56 bytes would not fit in the file.
    if (!file.read(little(locator.data() + 8, 8), 56, record) || little(record.data(), 4) != kZip64End) return notZip();
    return Directory{little(record.data() + 32, 8), little(record.data() + 48, 8), little(record.data() + 40, 8)};
}

// The unpacked size of an entry, from the 64-bit extra field when the classic one overflows.
std::uint64_t unpackedSize(std::uint64_t classic, const unsigned char* extra, std::size_t length) {
    if (classic != 0xFFFFFFFF) return classic;
    // The extra field is a chain of blocks, each with a 2-byte id, a 2-byte length and its data. A
    // block of length 8 moves the index by 12. A length that runs past the end just ends the loop.
    for (std::size_t index = 0; index + 4 <= length;) {
        const auto id = little(extra + index, 2);
        const auto size = static_cast<std::size_t>(little(extra + index + 2, 2));
        if (id == 0x0001 && size >= 8 && index + 4 + 8 <= length) return little(extra + index + 4, 8);
        index += 4 + size;
    }
    // Without a usable 64-bit block the size stays 4294967295, which is over the default limit of
    // 1 GiB, so under that limit the entry is refused as too large.
    return classic;
}

} // namespace

Result<Unit> PackageArchive::checkEntryName(std::string_view name) {
    // Writes a NUL as the two characters \0, so that the message shows the whole name instead of
    // seeming to stop there.
    const auto shown = [&] {
        std::string text;
        for (char c : name)
            text += c == '\0' ? std::string("\\0") : std::string(1, c);
        return text;
    };
    if (name.find('\0') != std::string_view::npos)
        return failure("Archive entry \"" + shown() + "\" has a NUL in its name");
    // Backslashes and drive prefixes count as absolute too, so "\x" and "C:x" are refused as well
    // as "/x".
    if (name.starts_with('/') || name.starts_with('\\') || (name.size() >= 2 && name[1] == ':'))
        return failure("Archive entry \"" + shown() + "\" has an absolute path");
    std::size_t start = 0;
    // Compares whole parts between either kind of slash: "a/../b" is refused at its second part,
    // while "a..b" is one part and passes. The bound includes name.size() because a folder's name
    // ends in a slash: "dir/" has a last, empty part at index 4, which is accepted.
    while (start <= name.size()) {
        const auto stop = name.find_first_of("/\\", start);
        const auto part = name.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start);
        if (part == "..") return failure("Archive entry \"" + shown() + "\" leads outside the archive with \"..\"");
        if (stop == std::string_view::npos) break;
        start = stop + 1;
    }
    return Unit{};
}

// The wording of both limit messages is kept in one place because checkEntries() and
// checkUnpacked() report the same two failures.
std::string PackageArchive::tooMany(const Limits& limits) {
    return fmt::format("Archive has more than {} entries", limits.entries);
}

std::string PackageArchive::tooLarge(const Limits& limits) {
    return fmt::format("Archive unpacks to more than {} bytes", limits.bytes);
}

std::string PackageArchive::encryptedEntry(std::string_view name) {
    return fmt::format("Archive entry \"{}\" is encrypted: a package archive must not be encrypted", name);
}

Result<PackageArchive> PackageArchive::open(const fs::path& archive) {
    // Not blocking: opening a FIFO for reading would wait for a writer.
    FileDescriptor file(::open(archive.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.isOpen())
        return std::unexpected(KolvaneError::wrapping(makePOSIXError("Could not read archive: " + archive.string())));
    struct stat status {};
    // Asks the open descriptor and not the path, so type and size belong to the very file that is
    // read later, even if the path is replaced meanwhile.
    if (::fstat(file.get(), &status) != 0)
        return std::unexpected(KolvaneError::wrapping(makePOSIXError("Could not read archive: " + archive.string())));
    if (!S_ISREG(status.st_mode)) return failure("Not a regular file: " + archive.string());
    return PackageArchive(archive, std::move(file), static_cast<std::uint64_t>(status.st_size));
}

Result<Unit> PackageArchive::checkEntries(const fs::path& archive, const Limits& limits) {
    return KOLVANE_TRY(open(archive)).checkEntries(limits);
}

Result<Unit> PackageArchive::checkEntries(const Limits& limits) const {
    const ArchiveFile file(file_.get(), size_);
    const auto shown = path_.string();
    const auto directory = KOLVANE_TRY(findDirectory(file, shown));
    // The declared count is tested before the directory is read, so an archive with too many
    // entries costs no further reading.
    if (directory.entries > limits.entries) return failure(tooMany(limits));

    std::vector<unsigned char> bytes;
    // A declared directory size beyond the file is cut to the file's length; read() then still
    // fails if that many bytes do not follow the offset.
    if (!file.read(directory.offset, static_cast<std::size_t>(std::min(directory.size, file.size())), bytes))
        return failure("Not a zip archive: " + shown);
    std::uint64_t total = 0;
    std::size_t position = 0;
    for (std::uint64_t entry = 0; entry < directory.entries; ++entry) {
        // A central header has 46 fixed bytes, followed by name, extra field and comment. This
        // test makes the fixed fields readable; the second one below does the same for the
        // variable parts.
        if (position + 46 > bytes.size() || little(&bytes[position], 4) != kCentralHeader)
            return failure("Not a zip archive: " + shown);
        const unsigned char* header = &bytes[position];
        const auto nameLength = static_cast<std::size_t>(little(header + 28, 2));
        const auto extraLength = static_cast<std::size_t>(little(header + 30, 2));
        const auto commentLength = static_cast<std::size_t>(little(header + 32, 2));
        if (position + 46 + nameLength + extraLength + commentLength > bytes.size())
            return failure("Not a zip archive: " + shown);
        const std::string_view name(reinterpret_cast<const char*>(header + 46), nameLength);
        KOLVANE_TRY(checkEntryName(name));
        // Unpacking one would ask for a password.
        if ((little(header + 8, 2) & kFlagEncrypted) != 0) return failure(encryptedEntry(name));

        // The high byte of this field names the system that made the entry. Only for Unix do the
        // upper 16 bits of the external attributes hold a file mode: 0xA1FF0000 gives octal
        // 120777, a symbolic link. Entries without a type in the mode pass here, and
        // checkUnpacked() sees what they became.
        const auto host = static_cast<std::uint16_t>(little(header + 4, 2) >> 8);
        const auto mode = static_cast<mode_t>(little(header + 38, 4) >> 16);
        if (host == kHostUnix && (mode & S_IFMT) != 0) {
            if (S_ISLNK(mode)) return failure("Archive entry \"" + std::string(name) + "\" is a symbolic link");
            if (!S_ISREG(mode) && !S_ISDIR(mode))
                return failure("Archive entry \"" + std::string(name) + "\" is not a file or a folder");
        }
        const auto size = unpackedSize(little(header + 24, 4), header + 46 + nameLength, extraLength);
        // Testing size alone first keeps a huge 64-bit value from wrapping the sum and slipping
        // under the limit. With a limit of 100 and a total of 60, a size of 40 passes and 41
        // fails.
        if (size > limits.bytes || total + size > limits.bytes) return failure(tooLarge(limits));
        total += size;
        position += 46 + nameLength + extraLength + commentLength;
    }
    return Unit{};
}

Result<Unit> PackageArchive::checkUnpacked(const fs::path& folder, const Limits& limits) {
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::none, error);
    if (error) return failure("Could not list the unpacked archive at " + folder.string() + ": " + error.message());
    std::uint64_t entries = 0;
    std::uint64_t total = 0;
    // A failed increment turns the iterator into the end iterator, so the loop can stop on an
    // error just as it does when finished; the test after the loop tells the two apart.
    for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (error) break;
        const auto status = walk->symlink_status(error);
        if (error) break;
        const auto relative = walk->path().lexically_relative(folder).string();
        if (fs::is_symlink(status)) return failure("Archive entry \"" + relative + "\" is a symbolic link");
        if (!fs::is_directory(status) && !fs::is_regular_file(status))
            return failure("Archive entry \"" + relative + "\" is not a file or a folder");
        // Folders count as entries as well as files. Counting before comparing lets exactly
        // limits.entries of them pass.
        if (++entries > limits.entries) return failure(tooMany(limits));
        if (fs::is_regular_file(status)) {
            total += walk->file_size(error);
            // Has to come before the limit test: on an error file_size() returns the largest
            // value, which would spoil the total and hide the real cause.
            if (error) break;
            if (total > limits.bytes) return failure(tooLarge(limits));
        }
    }
    if (error) return failure("Could not list the unpacked archive at " + folder.string() + ": " + error.message());
    return Unit{};
}

Result<URL> PackageArchive::packageRoot(const URL& folder) {
    std::error_code error;
    fs::directory_iterator listing(folder.filePath(), error);
    std::vector<fs::path> folders;
    for (; !error && listing != fs::directory_iterator(); listing.increment(error)) {
        const auto name = listing->path().filename().string();
        if (name.starts_with(".")) continue;
        // The link itself is examined, so a symbolic link to a folder is refused like a top-level
        // file.
        const auto status = listing->symlink_status(error);
        if (error || !fs::is_directory(status))
            return failure("The top-level entry \"" + name +
                           "\" of the archive is not a folder: a package is one folder");
        folders.push_back(listing->path());
    }
    if (error || folders.empty()) return failure("Could not get archive path at: " + folder.absoluteString());
    if (folders.size() > 1) {
        // A directory is listed in no fixed order; sorting makes the message name the same two
        // folders each time.
        std::ranges::sort(folders);
        return failure(
            fmt::format("The archive holds more than one top-level folder (\"{}\", \"{}\"): a package is one folder",
                        folders[0].filename().string(), folders[1].filename().string()));
    }
    return URL::fileURL(folders.front(), true);
}

Result<Unit> PackageArchive::checkCommandScripts(const fs::path& root, const ExtensionManifest& manifest) {
    for (const auto& command : manifest.commands) {
        // The name is checked before it is joined to the root: "sync" becomes "sync.js", while
        // "../sync" fails here and never reaches the file system.
        const auto script = KOLVANE_TRY(plainPathComponent(command.name, "command name")) + ".js";
        std::error_code error;
        // A script that is a symbolic link counts as missing, and so does one whose status cannot
        // be read, which is why the error code is not looked at.
        if (!fs::is_regular_file(fs::symlink_status(root / script, error)))
            return failure("the command '" + command.name + "' has no script: '" + script + "' is missing");
    }
    return Unit{};
}

} // namespace kolvane

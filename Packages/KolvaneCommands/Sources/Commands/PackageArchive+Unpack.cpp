// Unpacking with libarchive: it inflates each entry as a stream of blocks that
// we write ourselves, so the byte count is checked before every block reaches
// the disk and no mode, link or owner of the archive is ever applied.
#include "KolvaneCommands/Commands/PackageArchive.hpp"
#include "KolvaneKit/Helpers/InterruptCleanup.hpp"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <locale.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace kolvane {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadSize = 64 * 1024;

std::unexpected<KolvaneError> failure(std::string message) {
    return std::unexpected(KolvaneError(std::move(message)));
}

std::unexpected<KolvaneError> entryFailure(std::string_view name, int number) {
    return std::unexpected(
        KolvaneError::wrapping(makePOSIXError(number, fmt::format("Could not unpack archive entry \"{}\"", name))));
}

// libarchive converts names that the archive marks as UTF-8 into the locale's
// character set, and drops them where it cannot (the "C" locale of a launcher
// started without one). On this thread, for as long as it unpacks, the locale's
// character set is UTF-8, so names arrive as the archive holds them.
class UTF8Names {
  public:
    UTF8Names() {
        static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
        if (utf8) previous_ = ::uselocale(utf8);
    }
    ~UTF8Names() {
        if (previous_) ::uselocale(previous_);
    }
    UTF8Names(const UTF8Names&) = delete;
    UTF8Names& operator=(const UTF8Names&) = delete;

  private:
    locale_t previous_ = locale_t(nullptr);
};

// The archive as libarchive reads it: at offsets of our own (pread), so the
// descriptor's position is never shared state.
struct Source {
    int descriptor;
    std::uint64_t size;
    std::uint64_t position = 0;
    std::vector<char> buffer = std::vector<char>(kReadSize);

    static la_ssize_t read(archive* reader, void* data, const void** block) {
        auto& source = *static_cast<Source*>(data);
        for (;;) {
            const auto got = ::pread(source.descriptor, source.buffer.data(), source.buffer.size(),
                                     static_cast<off_t>(source.position));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                archive_set_error(reader, errno, "Could not read the archive");
                return ARCHIVE_FATAL;
            }
            source.position += static_cast<std::uint64_t>(got);
            *block = source.buffer.data();
            return got;
        }
    }

    static la_int64_t seek(archive* reader, void* data, la_int64_t offset, int whence) {
        auto& source = *static_cast<Source*>(data);
        const auto base = whence == SEEK_SET   ? la_int64_t(0)
                          : whence == SEEK_CUR ? static_cast<la_int64_t>(source.position)
                                               : static_cast<la_int64_t>(source.size);
        if (offset < -base) {
            archive_set_error(reader, EINVAL, "Seek before the start of the archive");
            return ARCHIVE_FATAL;
        }
        source.position = static_cast<std::uint64_t>(base + offset);
        return static_cast<la_int64_t>(source.position);
    }

    static la_int64_t skip(archive*, void* data, la_int64_t request) {
        if (request < 0) return 0;
        static_cast<Source*>(data)->position += static_cast<std::uint64_t>(request);
        return request;
    }
};

struct ArchiveFree {
    void operator()(archive* reader) const { archive_read_free(reader); }
};

// The parts of an entry's name that make its path: empty and "." parts dropped.
std::vector<std::string> pathParts(std::string_view name) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= name.size();) {
        auto stop = name.find('/', start);
        if (stop == std::string_view::npos) stop = name.size();
        const auto part = name.substr(start, stop - start);
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = stop + 1;
    }
    return parts;
}

// What macOS's Finder adds beside a package: resource forks and folder views.
bool isFinderMetadata(const std::vector<std::string>& parts) {
    return parts.front() == "__MACOSX" || std::ranges::find(parts, ".DS_Store") != parts.end();
}

// The mode that the umask left, with the owner's bits kept whatever it says, so
// that we can always copy and remove what we made.
Result<Unit> keepOwnerAccess(const fs::path& path, mode_t owner, std::string_view name) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return entryFailure(name, errno);
    if ((status.st_mode & owner) == owner) return Unit{};
    if (::chmod(path.c_str(), (status.st_mode & 07777) | owner) != 0) return entryFailure(name, errno);
    return Unit{};
}

class Unpacker {
  public:
    // `tooLarge` is the refusal of an archive that passes the limit of bytes.
    Unpacker(archive* reader, fs::path folder, std::uint64_t limit, std::string tooLarge)
        : reader_(reader), folder_(std::move(folder)), limit_(limit), tooLarge_(std::move(tooLarge)) {}

    // The folders of the path, made as needed: all its parts for a folder, all
    // but the last for a file.
    Result<fs::path> makeFolders(const std::vector<std::string>& parts, std::size_t count, std::string_view name) {
        fs::path path = folder_;
        std::string relative;
        for (std::size_t index = 0; index < count; ++index) {
            path /= parts[index];
            relative += parts[index] + "/";
            if (made_.contains(relative)) continue;
            auto lock = InterruptCleanup::lockForWriting();
            if (!lock) return std::unexpected(InterruptCleanup::interruptedError());
            if (::mkdir(path.c_str(), 0755) == 0) {
                KOLVANE_TRY(keepOwnerAccess(path, S_IRWXU, name));
            } else {
                struct stat status {};
                if (errno != EEXIST) return entryFailure(name, errno);
                if (::lstat(path.c_str(), &status) != 0) return entryFailure(name, errno);
                if (!S_ISDIR(status.st_mode)) return entryFailure(name, ENOTDIR);
            }
            made_.insert(relative);
        }
        return path;
    }

    Result<Unit> writeFile(const fs::path& path, archive_entry* entry, std::string_view name) {
        FileDescriptor file;
        {
            auto lock = InterruptCleanup::lockForWriting();
            if (!lock) return std::unexpected(InterruptCleanup::interruptedError());
            file.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
            if (!file.isOpen() && errno == EEXIST)
                return failure(fmt::format("Archive entry \"{}\" is in the archive more than once", name));
            if (!file.isOpen()) return entryFailure(name, errno);
            KOLVANE_TRY(keepOwnerAccess(path, S_IRUSR | S_IWUSR, name));
        }
        const bool declared = archive_entry_size_is_set(entry) != 0;
        const auto declaredSize = static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry)));
        std::uint64_t written = 0;
        for (;;) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            const int status = archive_read_data_block(reader_, &block, &size, &offset);
            if (status == ARCHIVE_EOF) break;
            if (status < ARCHIVE_WARN)
                return failure(fmt::format("Could not unpack archive entry \"{}\": {}", name, errorText()));
            if (offset < 0 || static_cast<std::uint64_t>(offset) != written)
                return failure(
                    fmt::format("Could not unpack archive entry \"{}\": its data is not in one piece", name));
            if (declared && size > declaredSize - written)
                return failure(fmt::format("Archive entry \"{}\" unpacks to more than the {} bytes it declares", name,
                                           declaredSize));
            if (size > limit_ - total_) return failure(tooLarge_);
            KOLVANE_TRY(writeBlock(file.get(), static_cast<const char*>(block), size, name));
            written += size;
            total_ += size;
        }
        if (::close(file.release()) != 0) return entryFailure(name, errno);
        return Unit{};
    }

    std::string errorText() const {
        const char* text = archive_error_string(reader_);
        return text ? text : "the archive is damaged";
    }

  private:
    Result<Unit> writeBlock(int file, const char* bytes, std::size_t size, std::string_view name) {
        auto lock = InterruptCleanup::lockForWriting();
        if (!lock) return std::unexpected(InterruptCleanup::interruptedError());
        while (size > 0) {
            const auto wrote = ::write(file, bytes, size);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote < 0) return entryFailure(name, errno);
            bytes += wrote;
            size -= static_cast<std::size_t>(wrote);
        }
        return Unit{};
    }

    archive* reader_;
    fs::path folder_;
    std::uint64_t limit_;
    std::string tooLarge_;
    // Bytes written into the folder so far, over all entries.
    std::uint64_t total_ = 0;
    // The folders made or found so far, as "<relative path>/".
    std::unordered_set<std::string> made_;
};

} // namespace

Result<Unit> PackageArchive::unpack(const fs::path& folder, const Limits& limits) const {
    const UTF8Names names;
    std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
    if (!reader) return failure("Could not read archive: " + path_.string());
    // The central directory says what the archive holds, as checkEntries() read it.
    archive_read_support_format_zip_seekable(reader.get());
    Source source{file_.get(), size_};
    archive_read_set_callback_data(reader.get(), &source);
    archive_read_set_read_callback(reader.get(), &Source::read);
    archive_read_set_seek_callback(reader.get(), &Source::seek);
    archive_read_set_skip_callback(reader.get(), &Source::skip);
    Unpacker unpacker(reader.get(), folder, limits.bytes, tooLarge(limits));
    if (archive_read_open1(reader.get()) != ARCHIVE_OK)
        return failure(fmt::format("Not a zip archive: {} ({})", path_.string(), unpacker.errorText()));

    std::size_t entries = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN)
            return failure(fmt::format("Could not unpack archive {}: {}", path_.string(), unpacker.errorText()));
        if (++entries > limits.entries) return failure(tooMany(limits));
        const char* rawName = archive_entry_pathname(entry);
        if (!rawName) return failure("Archive entry " + std::to_string(entries) + " has a name that cannot be read");
        const std::string name(rawName);
        // The entry's local header and the central directory disagree (on its
        // size, compressed size or checksum). The size that the local header
        // gives is the one its data is counted against, so a directory that
        // declares less than the data holds would pass its own check and then
        // write all of it: the entry is not what the archive declares.
        if (status != ARCHIVE_OK)
            return failure(fmt::format("Archive entry \"{}\" does not match the archive's directory: {}", name,
                                       unpacker.errorText()));
        KOLVANE_TRY(checkEntryName(name));
        if (archive_entry_is_encrypted(entry)) return failure(encryptedEntry(name));
        const auto type = archive_entry_filetype(entry);
        if (type == AE_IFLNK || archive_entry_symlink(entry))
            return failure("Archive entry \"" + name + "\" is a symbolic link");
        if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry))
            return failure("Archive entry \"" + name + "\" is not a file or a folder");

        const auto parts = pathParts(name);
        if (parts.empty() || isFinderMetadata(parts)) continue;
        if (type == AE_IFDIR) {
            KOLVANE_TRY(unpacker.makeFolders(parts, parts.size(), name));
            continue;
        }
        const auto parent = KOLVANE_TRY(unpacker.makeFolders(parts, parts.size() - 1, name));
        KOLVANE_TRY(unpacker.writeFile(parent / parts.back(), entry, name));
    }
    return Unit{};
}

} // namespace kolvane

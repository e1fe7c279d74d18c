/*
 * Reads package files into memory and turns them into a manifest or a pair of command sources. The
 * work is done by plain synchronous functions, readFiles() and readSources(); loadFiles() and
 * loadSources() run them as one job on a global queue, and loadManifest() builds on loadFiles().
 * Files that cannot be read are simply absent from the map, and the later steps turn an absence
 * into an error. sourcesFrom() is the common end of both ways to sources, so presence and UTF-8
 * are judged alike whether the files were read here or handed to makeSources().
 */
#include "KolvaneCommands/Commands/PackageLoader.hpp"

#include "KolvaneKit/Logging/FileLogger.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Foundation/UTF8.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

KOLVANE_FILE_LOGGER(::kolvane::Logger::Category::commands())

namespace kolvane {

namespace {

DispatchQueue readQueue() {
    return DispatchQueue::global(QoS::userInteractive);
}

// Closes the descriptor on every way out of the reading function. Copying is forbidden because two
// owners would close the same number twice, and by then it could belong to another file.
class FileDescriptor {
  public:
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~FileDescriptor() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return descriptor_; }

  private:
    int descriptor_;
};

// The whole contents of a regular file. Anything else (a folder, a device, a
// pipe that would block the reading thread, a URL that is not a file) fails.
std::optional<Bytes> readWholeFile(const URL& url) {
    if (!url.isFileURL()) return std::nullopt;
    FileDescriptor file(::open(url.filePath().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) return std::nullopt;
    struct stat status {};
    // Opening without blocking lets a pipe get this far instead of waiting for a writer; this test
    // then turns it away before any read.
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    // Read straight into the result, sized by the file; a file that grows meanwhile is read to its end.
    Bytes contents(static_cast<std::size_t>(status.st_size) + 1);
    // The one spare byte lets the end be noticed without growing: a file of 10 bytes gets a buffer
    // of 11, the first read fills 10, and the second asks for 1 and gets 0.
    std::size_t size = 0;
    while (true) {
        // The buffer must have room before each read, because a read of zero bytes returns 0 and
        // would be taken for the end of the file. The size starts at 1 or more, so doubling always
        // makes room.
        if (size == contents.size()) contents.resize(contents.size() * 2);
        auto count = ::read(file.get(), contents.data() + size, contents.size() - size);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::nullopt;
        if (count == 0) break;
        size += static_cast<std::size_t>(count);
    }
    contents.resize(size);
    return contents;
}

// A missing file and one that is not valid UTF-8 give the same empty result, so the caller reports
// both with one message.
std::optional<std::string> utf8Text(const PackageLoader::Files& files, const CommandSourceFile& file) {
    auto found = files.find(file);
    if (found == files.end()) return std::nullopt;
    std::string text(found->second.begin(), found->second.end());
    if (!isValidUTF8(text)) return std::nullopt;
    return text;
}

// Both scripts present and valid UTF-8; a known API text was checked when it was read.
Result<CommandSources> sourcesFrom(const PackageLoader::Files& files, const CommandSourceFile& entryPoint,
                                   const std::string* knownAPI) {
    // The error lists both records even if only one of them failed, so the order here, API script
    // first, is also the order in the message.
    const std::array<CommandSourceFile, 2> records = {ExtensionPackage::apiFile(), entryPoint};
    auto api = knownAPI ? std::optional<std::string>(*knownAPI) : utf8Text(files, records[0]);
    auto entry = utf8Text(files, records[1]);
    if (!api || !entry)
        return std::unexpected(KolvaneError("Could not load files: " + CommandSourceFile::listDescription(records)));
    return CommandSources{std::move(*api), std::move(*entry), std::nullopt};
}

} // namespace

void PackageLoader::loadFiles(std::vector<CommandSourceFile> files,
                              std::move_only_function<void(Files)> completion) const {
    // One job reads them all, one after the other, and completes: a load's two small files
    // read side by side on two threads took longer than that, handing their results over.
    readQueue().async([loader = *this, files = std::move(files), completion = std::move(completion)]() mutable {
        completion(loader.readFiles(std::move(files)));
    });
}

PackageLoader::Files PackageLoader::readFiles(std::vector<CommandSourceFile> files) const {
    Files read;
    for (auto& file : files) {
        auto contents = readWholeFile(file.url);
        if (!contents) {
            // A failed file does not stop the others. Only a required one is logged, and this
            // comes before the record is moved into the map below.
            if (file.isRequired) logger().error("Could not load data for URL: " + file.url.absoluteString());
            continue;
        }
        // If the list names a file twice, the contents read last replace the earlier ones. An
        // empty file is stored with no bytes, which differs from being absent.
        read.insert_or_assign(std::move(file), std::move(*contents));
    }
    return read;
}

void PackageLoader::loadManifest(ExtensionPackage package, Completion<ExtensionPackage> completion) const {
    // Taken before the package is moved into the completion, and kept there as well, because it is
    // the key that finds the bytes again.
    auto manifestFile = package.manifestFile();
    loadFiles({manifestFile}, [package = std::move(package), manifestFile,
                               completion = std::move(completion)](Files files) mutable {
        auto found = files.find(manifestFile);
        if (found == files.end()) {
            completion(std::unexpected(KolvaneError("Could not load URL: " + manifestFile.description())));
            return;
        }
        // The view points into the bytes held by the map, so it is decoded here while the map is
        // alive, without copying the text.
        std::string_view text(reinterpret_cast<const char*>(found->second.data()), found->second.size());
        auto manifest = ExtensionManifest::fromJSON(text);
        if (!manifest) {
            completion(std::unexpected(KolvaneError::wrapping(manifest.error(), "Could not decode manifest")));
            return;
        }
        package.manifest = std::move(*manifest);
        completion(std::move(package));
    });
}

void PackageLoader::loadSources(ExtensionPackage package, Completion<CommandSources> completion) const {
    readQueue().async([loader = *this, package = std::move(package), completion = std::move(completion)]() mutable {
        completion(loader.readSources(package));
    });
}

Result<CommandSources> PackageLoader::readSources(const ExtensionPackage& package, const std::string* knownAPI) const {
    auto entryPoint = package.commandEntryPointFile();
    // Without an entry point there is nothing to run, so the error is returned before any file is
    // read.
    if (!entryPoint) return std::unexpected(std::move(entryPoint).error());
    std::vector<CommandSourceFile> wanted = {*entryPoint};
    // With a known API text only the entry script is read from the disk, and sourcesFrom() takes
    // the given text in place of a map lookup.
    if (!knownAPI) wanted.insert(wanted.begin(), ExtensionPackage::apiFile());
    return sourcesFrom(readFiles(std::move(wanted)), *entryPoint, knownAPI);
}

void PackageLoader::makeSources(const Files& files, const ExtensionPackage& package,
                                Completion<CommandSources> completion) const {
    auto entryPoint = package.commandEntryPointFile();
    if (!entryPoint) {
        completion(std::unexpected(std::move(entryPoint).error()));
        return;
    }
    // No known API text is passed, so the files must hold the API script as well as the entry
    // script.
    completion(sourcesFrom(files, *entryPoint, nullptr));
}

} // namespace kolvane

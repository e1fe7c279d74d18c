#pragma once
// What the tests of the watcher against real inotify share: the events a watcher
// reported, and the folders its inotify descriptor watches.
#include "KolvaneKit/FileSystem/FileWatcher.hpp"

#include "KolvaneKit/Logging/FileLogTap.hpp"
#include "Platform/Dispatch/DispatchMain.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace kolvane::test {

namespace fs = std::filesystem;

inline const auto watcherLog = FileLogTap::recorder("FileWatcher.cpp");

// Every event the change handler received, by path, from whichever thread.
class Reported {
  public:
    FileWatcher::ChangeHandler handler() {
        return [this](std::vector<FileWatcherEvent> batch) {
            std::lock_guard guard(mutex_);
            for (std::size_t index = 1; index < batch.size(); ++index)
                if (batch[index].eventId <= batch[index - 1].eventId) idsFellBack_ = true;
            for (const auto& event : batch) {
                flags_[event.eventPath] |= event.change.rawValue;
                ids_[event.eventPath] = event.eventId;
            }
            batches_.push_back(std::move(batch));
        };
    }

    // Whether the path was reported with every bit of `change`.
    bool has(const fs::path& path, std::int64_t change = 0) {
        std::lock_guard guard(mutex_);
        const auto found = flags_.find(path.string());
        return found != flags_.end() && (found->second & change) == change;
    }
    std::uint64_t idOf(const fs::path& path) {
        std::lock_guard guard(mutex_);
        return ids_.at(path.string());
    }
    std::vector<std::string> paths() {
        std::lock_guard guard(mutex_);
        std::vector<std::string> all;
        for (const auto& [path, flags] : flags_)
            all.push_back(path);
        std::sort(all.begin(), all.end());
        return all;
    }
    std::size_t countBelow(const fs::path& folder) {
        std::lock_guard guard(mutex_);
        const auto prefix = folder.string() + "/";
        return static_cast<std::size_t>(std::count_if(
            flags_.begin(), flags_.end(), [&](const auto& entry) { return entry.first.starts_with(prefix); }));
    }
    std::vector<std::vector<FileWatcherEvent>> batches() {
        std::lock_guard guard(mutex_);
        return batches_;
    }
    bool idsFellBack() {
        std::lock_guard guard(mutex_);
        return idsFellBack_;
    }

  private:
    std::mutex mutex_;
    // Guarded by mutex_.
    std::unordered_map<std::string, std::int64_t> flags_;
    std::unordered_map<std::string, std::uint64_t> ids_;
    std::vector<std::vector<FileWatcherEvent>> batches_;
    bool idsFellBack_ = false;
};

// Streams whose reading thread the test can hold, so that changes pile up before
// the stream reads them, as on a busy machine. The hold is a root of its own, the
// gate: a link to a folder not made yet. Once the test makes that folder, the
// thread says the gate is watched again, and that warning holds it.
class HeldStreams final : public FileEventStream::Factory {
  public:
    // Makes the gate in `folder`: a root to watch along with the others.
    explicit HeldStreams(const fs::path& folder) : gate_(folder / "gate"), gateFolder_(folder / "gate-folder") {
        fs::create_directory_symlink(gateFolder_, gate_);
    }
    ~HeldStreams() override { release(); }

    const fs::path& gate() const { return gate_; }

    std::shared_ptr<FileEventStream> create(FileEventStream::Parameters parameters, DispatchQueue deliveryQueue,
                                            FileEventStream::Callback callback) override {
        parameters.warning = [warning = std::move(parameters.warning), hold = hold_](std::string_view message) {
            if (warning) warning(message);
            hold->reached(message);
        };
        return FileEventStream::inotifyFactory()->create(std::move(parameters), std::move(deliveryQueue),
                                                         std::move(callback));
    }

    // Holds the reading thread until release(), or for a minute at most; false when it was not held.
    bool hold() {
        {
            std::lock_guard guard(hold_->mutex);
            hold_->text = "Watching " + gate_.string() + " again";
        }
        fs::create_directory(gateFolder_);
        std::unique_lock lock(hold_->mutex);
        return hold_->changed.wait_for(lock, std::chrono::seconds(30), [&] { return hold_->held; });
    }
    void release() {
        std::lock_guard guard(hold_->mutex);
        hold_->text.clear();
        hold_->released = true;
        hold_->changed.notify_all();
    }

    // Releases the thread when it goes, whatever failed before, so that a watcher that stops does not wait.
    struct Releasing {
        HeldStreams& streams;
        ~Releasing() { streams.release(); }
    };

  private:
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        // Guarded by mutex.
        std::string text;
        bool held = false;
        bool released = false;

        void reached(std::string_view message) {
            std::unique_lock lock(mutex);
            if (text.empty() || message != text) return;
            held = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::minutes(1), [&] { return released; });
        }
    };
    const fs::path gate_;
    const fs::path gateFolder_;
    const std::shared_ptr<Hold> hold_ = std::make_shared<Hold>();
};

// A started watcher, and the inotify descriptor that its stream opened.
struct Watching {
    std::shared_ptr<FileWatcher> watcher;
    int descriptor = -1;
};

class FileWatcherTree : public testing::Test {
  protected:
    static constexpr std::int64_t kMustScanSubDirs = FileEventStream::kMustScanSubDirs;
    static constexpr std::int64_t kRootChanged = FileEventStream::kRootChanged;

    void SetUp() override { logged_ = watcherLog->calls().size(); }
    void TearDown() override { EXPECT_FALSE(reported_.idsFellBack()) << "identifiers must follow each batch's order"; }

    std::shared_ptr<FileWatcher> watch(const fs::path& path, double latency = 0.05) {
        return watch(path, reported_, latency);
    }
    static std::shared_ptr<FileWatcher> watch(const fs::path& path, Reported& into, double latency = 0.05) {
        auto watcher = FileWatcher::make(std::vector<std::string>{path.string()}, FileEventStream::kSinceNow, latency,
                                         true, into.handler());
        watcher->start();
        return watcher;
    }

    // Starts a watcher on the roots, in their order, and finds the inotify descriptor it opened.
    static Watching watchAll(const std::vector<fs::path>& roots, Reported& into,
                             std::shared_ptr<FileEventStream::Factory> streams = FileEventStream::inotifyFactory()) {
        std::vector<std::string> paths;
        for (const auto& root : roots)
            paths.push_back(root.string());
        const auto before = inotifyDescriptors();
        Watching watching;
        watching.watcher = FileWatcher::make(paths, FileEventStream::kSinceNow, 0.05, true, into.handler(), streams);
        watching.watcher->start();
        std::vector<int> opened;
        const auto after = inotifyDescriptors();
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(opened));
        EXPECT_EQ(opened.size(), 1u) << "the watcher opens one inotify descriptor";
        if (!opened.empty()) watching.descriptor = opened.front();
        return watching;
    }

    // Waits, generously, until the path was reported with the change.
    bool reported(const fs::path& path, std::int64_t change = 0) { return reported(reported_, path, change); }
    static bool reported(Reported& in, const fs::path& path, std::int64_t change = 0) {
        return drainMainQueueUntil([&] { return in.has(path, change); }, std::chrono::seconds(30));
    }

    // Makes a file in a watched folder and waits for it: the changes made before it have been handled by then.
    static void settle(Reported& in, const fs::path& marker) {
        touch(marker);
        ASSERT_TRUE(reported(in, marker, FileWatcherChange::created.rawValue)) << marker;
    }

    // Every path reported is the root or below it: events name paths as the root was given.
    static void expectOnlyBelow(Reported& in, const fs::path& root) { expectOnlyBelow(in, std::vector{root}); }
    static void expectOnlyBelow(Reported& in, const std::vector<fs::path>& roots) {
        for (const auto& path : in.paths())
            EXPECT_TRUE(std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) {
                return path == root.string() || path.starts_with(root.string() + "/");
            })) << path;
    }

    // Nothing whose path contains the text was reported.
    void expectNothingMentions(std::string_view text) { expectNothingMentions(reported_, text); }
    static void expectNothingMentions(Reported& in, std::string_view text) {
        for (const auto& path : in.paths())
            EXPECT_EQ(path.find(text), std::string::npos) << path;
    }

    // The watcher watches the folders that a watcher started now on the same roots
    // would: none that it no longer needs, none missing.
    void expectWatchesAsIfStartedNow(const Watching& watching, const std::vector<fs::path>& roots) const {
        Reported ignored;
        const auto fresh = watchAll(roots, ignored);
        EXPECT_EQ(foldersWatchedBy(watching.descriptor), foldersWatchedBy(fresh.descriptor));
    }

    // The folders that an inotify descriptor of this process watches, by path where
    // they are found below the test's folder or above it, else by device and inode.
    std::set<std::string> foldersWatchedBy(int descriptor) const {
        std::set<std::string> folders;
        const auto names = namesOfFolders();
        std::ifstream info("/proc/self/fdinfo/" + std::to_string(descriptor));
        for (std::string line; std::getline(info, line);) {
            // "inotify wd:3 ino:1a2b sdev:800001 mask:...": the kernel's device number, major in the top 12 bits.
            if (!line.starts_with("inotify ")) continue;
            const auto inode = std::stoull(fieldOf(line, "ino:"), nullptr, 16);
            const auto device = std::stoul(fieldOf(line, "sdev:"), nullptr, 16);
            const auto key = std::pair{::makedev(device >> 20, device & 0xfffff), static_cast<ino_t>(inode)};
            const auto name = names.find(key);
            folders.insert(name != names.end()
                               ? name->second
                               : "device " + std::to_string(key.first) + " inode " + std::to_string(key.second));
        }
        EXPECT_FALSE(folders.empty()) << "no watches listed for descriptor " << descriptor;
        return folders;
    }

    std::vector<std::string> newWarnings() const {
        std::vector<std::string> lines;
        const auto calls = watcherLog->calls();
        for (auto it = calls.begin() + std::ptrdiff_t(logged_); it != calls.end(); ++it)
            if (it->level == Logger::Level::warning) lines.push_back(it->message);
        return lines;
    }

    static void touch(const fs::path& path) { std::ofstream{path}; }
    // As ln -sfn does: a new link renamed over the old one.
    static void relink(const fs::path& link, const fs::path& to) {
        fs::create_directory_symlink(to, link.string() + ".new");
        fs::rename(link.string() + ".new", link);
    }

    test::TemporaryDirectory folder_;
    const fs::path base_ = fs::weakly_canonical(folder_.path());
    const fs::path root_ = base_ / "root";
    Reported reported_;
    std::size_t logged_ = 0;

  private:
    static std::set<int> inotifyDescriptors() {
        std::set<int> found;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            if (fs::read_symlink(entry.path(), error) == "anon_inode:inotify")
                found.insert(std::stoi(entry.path().filename().string()));
        }
        return found;
    }

    static std::string fieldOf(const std::string& line, std::string_view key) {
        const auto at = line.find(key);
        if (at == std::string::npos) return "0";
        const auto start = at + key.size();
        return line.substr(start, line.find(' ', start) - start);
    }

    // The folders below the test's folder and those above it, by device and inode.
    std::map<std::pair<dev_t, ino_t>, std::string> namesOfFolders() const {
        std::map<std::pair<dev_t, ino_t>, std::string> names;
        const auto note = [&](const fs::path& path) {
            struct stat info {};
            if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
                names.emplace(std::pair{info.st_dev, info.st_ino}, path.string());
        };
        for (auto folder = base_; folder != folder.root_path(); folder = folder.parent_path())
            note(folder);
        note(base_.root_path());
        std::error_code error;
        for (fs::recursive_directory_iterator it(base_, error), end; !error && it != end; it.increment(error))
            note(it->path());
        return names;
    }
};

// Makes empty files as fast as this process can.
inline void makeFiles(const fs::path& folder, int first, int count) {
    for (int index = first; index < first + count; ++index) {
        const auto path = folder / ("f" + std::to_string(index));
        const int descriptor = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(descriptor, 0) << path;
        ::close(descriptor);
    }
}

} // namespace kolvane::test

// `kolvane install` of hostile and odd archives as real processes: what is
// refused says why and leaves nothing behind (no temporary folder, the installed
// version as it was), what is installed gets our modes, and an interrupted or
// killed install does not leave its unpacked files for good.
#include "KolvaneKit/Helpers/MarkedFolder.hpp"
#include "LauncherProcess.hpp"
#include "Platform/Foundation/FileDescriptor.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "support/TestSupport.hpp"
#include "support/ZipWriter.hpp"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kolvane::test {
namespace {

namespace fs = std::filesystem;

// Builds packages with ZipWriter, runs the real launcher on them as a child process and judges
// each run by its exit status, its error text and what is left on disk. The fixtures point the
// child's home, XDG and temporary folders below one directory per test, so a leftover shows as an
// entry in the temporary folder or as a hidden name beside the installed extensions. The
// interruption tests start the child without waiting, signal it at a chosen or random moment and
// reap it before they look at the folders. Helpers for timing, names and signal checks are shared
// by the install and build tests.
constexpr const char* kSetpriv = "/usr/bin/setpriv";
// Serves as user and as group id, both for setpriv and for the chown calls, so the files handed
// over belong to exactly the identity the launcher then runs under.
constexpr uid_t kNobody = 65534;

// The name is pasted into the JSON unescaped, so it must hold no quotes or backslashes. The single
// command is called "index", which is why a package needs an index.js beside this manifest to
// install.
std::string manifest(const std::string& name) {
    return R"({"name": ")" + name +
           R"(", "title": "T", "description": "d", "icon": "icon.png",
        "commands": [{"name": "index", "title": "Index", "description": "d", "mode": "no-view"}]})";
}

// The smallest package that installs. The marker becomes the whole script, so a test can tell from
// the installed index.js which archive it came from: "v1" reads back as "// v1".
void writePackage(const fs::path& archive, const std::string& name, const std::string& marker) {
    ZipWriter zip;
    zip.folder("package/");
    zip.file("package/package.json", manifest(name));
    zip.file("package/index.js", "// " + marker);
    zip.write(archive);
}

// POSIX has no call that just reads the mask: it has to be set to learn the old value and then put
// back. The mask belongs to the whole process, so no other thread should create files in between.
mode_t currentUmask() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// The folder must still exist: fs::is_empty throws on a missing path, and the first test turns
// that case into a plain false. An install that removed the temporary folder itself would
// therefore fail the check.
bool isEmptyFolder(const fs::path& folder) {
    return fs::is_directory(folder) && fs::is_empty(folder);
}

// A home, XDG folders and a temporary folder of their own for the processes of
// one test, so that what an install leaves in its temporary folder shows.
class ArchiveE2E : public ::testing::Test {
  protected:
    fs::path home() const { return root.path() / "home"; }
    fs::path temporary() const { return root.path() / "tmp"; }
    // Has to agree with the XDG_CONFIG_HOME that launcher() sets, as the tests look here for what
    // the child installed.
    fs::path extensions() const { return home() / ".config" / "kolvane" / "extensions"; }
    // Archives lie directly in the root, outside the temporary folder, so that they do not count
    // as leftovers of an install.
    fs::path archive(const std::string& name) const { return root.path() / name; }

    // The extensions folder is not made here, so the first install of each test also has to create
    // it. The temporary folder must exist because isEmptyFolder() takes a missing one as a
    // failure.
    void SetUp() override {
        fs::create_directories(home());
        fs::create_directories(temporary());
    }

    // Returns the configuration rather than running it, because several tests change it first:
    // they silence its output, or put another program in front of the launcher.
    Process::Configuration launcher(std::vector<std::string> arguments) const {
        Process::Configuration configuration;
        configuration.executablePath = launcherExecutable().string();
        configuration.arguments = std::move(arguments);
        // The XDG variables are set as well as HOME, since by the XDG convention a value inherited
        // from the developer's session would win over the default below HOME and the child would
        // work on real folders.
        configuration.environmentOverrides = {
            {"HOME", home().string()},
            {"XDG_CONFIG_HOME", (home() / ".config").string()},
            {"XDG_DATA_HOME", (home() / ".local/share").string()},
            {"XDG_CACHE_HOME", (home() / ".cache").string()},
            {"TMPDIR", temporary().string()},
        };
        return configuration;
    }

    // A process that could not be run is recorded as a failure and answered with a default
    // Termination. ASSERT cannot be used here, as it returns without a value and this method has
    // to return one.
    Process::Termination run(const Process::Configuration& configuration) const {
        auto termination = Process::run(configuration);
        EXPECT_TRUE(termination) << (termination ? "" : termination.error()->localizedDescription());
        return termination ? *termination : Process::Termination{};
    }

    Process::Termination install(const fs::path& zip) const { return run(launcher({"install", zip.string()})); }

    TemporaryDirectory root;
};

TEST_F(ArchiveE2E, AZipBombIsRefusedOnceAnEntryHoldsMoreThanItDeclares) {
    // About 7 MB that declare 1000 bytes and inflate to 1.1 GiB.
    ZipWriter zip;
    zip.folder("package/");
    zip.file("package/package.json", manifest("bomb"));
    zip.file("package/index.js", "");
    // 1100 << 20 is 1,153,433,600 bytes of zeros behind a declared size of 1000. The entry comes
    // last, after a valid manifest and script, so its size is the one thing wrong with the
    // package.
    zip.add({.name = "package/big.bin", .declaredSize = 1000, .deflated = deflatedZeros(std::uint64_t(1100) << 20)});
    zip.write(archive("bomb.zip"));

    const auto result = install(archive("bomb.zip"));
    EXPECT_EQ(result.status, 1);
    // The wording shows which check stopped the install: the count of bytes while inflating, not a
    // comparison of headers made beforehand.
    EXPECT_NE(result.errors.find("Archive entry \"package/big.bin\" unpacks to more than the 1000 bytes it declares"),
              std::string::npos)
        << result.errors;
    EXPECT_TRUE(isEmptyFolder(temporary()));
    EXPECT_FALSE(fs::exists(extensions() / "bomb"));
}

TEST_F(ArchiveE2E, AnEntryThatHoldsMoreThanItsDirectoryDeclaresIsRefusedAndStreamedArchivesInstall) {
    // 16 MiB of zeros that the directory declares as 1000 bytes while the local
    // header tells the truth; then the same package written as a streaming
    // writer does, with its sizes in data descriptors.
    constexpr std::uint64_t kHeld = 16 << 20;
    // The three installs differ just in these arguments. An absent centralSize leaves the
    // directory with the true size, while 1000 makes it understate the 16,777,216 bytes that the
    // entry holds.
    const auto package = [&](const std::string& name, bool streamed, std::optional<std::uint64_t> centralSize) {
        ZipWriter zip;
        zip.folder("package/");
        zip.add({.name = "package/package.json", .contents = manifest(name), .dataDescriptor = streamed});
        zip.add({.name = "package/index.js", .contents = "// " + name, .dataDescriptor = streamed});
        zip.add({.name = "package/big.bin",
                 .contents = std::string(kHeld, '\0'),
                 .centralSize = centralSize,
                 .dataDescriptor = streamed,
                 .deflated = deflatedZeros(kHeld)});
        zip.write(archive(name + ".zip"));
        return archive(name + ".zip");
    };

    // Not streamed, so the local header states a size too. The two statements disagree, 16,777,216
    // against 1000, and the entry is refused for the mismatch.
    const auto refused = install(package("hidden", false, 1000));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.errors.find("Archive entry \"package/big.bin\" does not match the archive's directory"),
              std::string::npos)
        << refused.errors;
    EXPECT_TRUE(isEmptyFolder(temporary()));
    EXPECT_FALSE(fs::exists(extensions() / "hidden"));

    // With a data descriptor the sizes follow the data instead of standing in the local header, so
    // there is nothing to compare with the directory beforehand. The same lie is caught while
    // inflating, hence the other message.
    const auto streamedLie = install(package("streamed-lie", true, 1000));
    EXPECT_EQ(streamedLie.status, 1);
    EXPECT_NE(
        streamedLie.errors.find("Archive entry \"package/big.bin\" unpacks to more than the 1000 bytes it declares"),
        std::string::npos)
        << streamedLie.errors;
    EXPECT_TRUE(isEmptyFolder(temporary()));
    EXPECT_FALSE(fs::exists(extensions() / "streamed-lie"));

    // The counterpart without a lie: data descriptors alone are no reason to refuse an archive.
    const auto streamed = install(package("streamed", true, std::nullopt));
    ASSERT_EQ(streamed.status, 0) << streamed.errors;
    EXPECT_EQ(readFile(extensions() / "streamed" / "index.js"), "// streamed");
    // The full length shows that the entry was unpacked to its end and not cut at some limit.
    EXPECT_EQ(fs::file_size(extensions() / "streamed" / "big.bin"), kHeld);
    EXPECT_TRUE(isEmptyFolder(temporary()));
}

TEST_F(ArchiveE2E, InstalledFilesAndFoldersGetOurModesWhateverTheArchiveSays) {
    ZipWriter zip;
    // The modes are whole st_mode values in octal: 040000 marks a folder and 0100000 a regular
    // file, with the permissions in the last digits. The archive asks for access for everybody.
    zip.add({.name = "package/", .mode = 040777});
    zip.add({.name = "package/package.json", .contents = manifest("modes"), .mode = 0100666});
    zip.add({.name = "package/index.js", .contents = "// code", .mode = 0100777});
    zip.add({.name = "package/assets/", .mode = 040777});
    // 04000 on top of 0777 is the set-user-ID bit, which must not survive the install. The
    // comparison below masks with 07777 rather than 0777 so that it would show.
    zip.add({.name = "package/assets/icon.png", .contents = "png", .mode = 0104777});
    zip.write(archive("modes.zip"));

    const auto result = install(archive("modes.zip"));
    ASSERT_EQ(result.status, 0) << result.errors;
    // The child inherits the mask of this process, so the modes it can give depend on the
    // environment the tests run in and are computed from it instead of being fixed.
    const mode_t mask = currentUmask();
    const auto folder = extensions() / "modes";
    struct Case {
        fs::path path;
        mode_t mode;
    };
    // One wanted mode for folders and one for files, the script included: index.js asked for 0777
    // and still has to end as 0644.
    const Case cases[] = {
        {folder, 0755},
        {folder / "package.json", 0644},
        {folder / "index.js", 0644},
        {folder / "assets", 0755},
        {folder / "assets" / "icon.png", 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        struct stat status {};
        // lstat looks at the entry itself, so a symbolic link put in place of a file would not
        // pass with the mode of its target.
        ASSERT_EQ(::lstat(c.path.c_str(), &status), 0);
        // The mask applies to group and others, while the owner's bits stay whatever the mask is.
        // With 022 a file keeps 0644; with 077 it becomes 0600; with 0277 the first term gives
        // 0400 and the second brings it back to 0600.
        EXPECT_EQ(status.st_mode & 07777, (c.mode & ~mask) | (c.mode & 0700));
    }
}

TEST_F(ArchiveE2E, RefusedArchivesSayWhyAndLeaveTheInstalledVersionAsItWas) {
    // The archives built below carry this same name "kept", so one that was accepted by mistake
    // would replace the "// v1" script that each round reads back.
    writePackage(archive("good.zip"), "kept", "v1");
    ASSERT_EQ(install(archive("good.zip")).status, 0);
    // Opening a FIFO for reading blocks until a writer comes, and none does here. The launcher has
    // to see what kind of file it is before it waits on it.
    ASSERT_EQ(::mkfifo(archive("fifo.zip").c_str(), 0600), 0);

    struct Case {
        std::string name;
        // Adds entries to an archive that already holds "package/". It is empty for the FIFO,
        // where the file at the archive's path exists beforehand and nothing may be written to it.
        std::function<void(ZipWriter&)> build;
        std::string reason;
    };
    const Case cases[] = {
        {"encrypted",
         [](auto& zip) {
             zip.file("package/package.json", manifest("kept"));
             // Bit 0 of an entry's flags is the ZIP format's mark for encryption. The contents are
             // ordinary bytes, so the flag alone has to lead to the refusal.
             zip.add({.name = "package/index.js", .contents = std::string(30, 'x'), .flags = 1});
         },
         "Archive entry \"package/index.js\" is encrypted: a package archive must not be encrypted"},
        {"manifest-only", [](auto& zip) { zip.file("package/package.json", manifest("kept")); },
         "the command 'index' has no script: 'index.js' is missing"},
        {"two-folders",
         [](auto& zip) {
             zip.file("package/package.json", manifest("kept"));
             zip.file("package/index.js", "// two");
             // An empty folder is enough to make a second top level, even though "package" on its
             // own would be complete.
             zip.folder("other/");
         },
         "The archive holds more than one top-level folder (\"other\", \"package\"): a package is one folder"},
        {"huge-manifest",
         [](auto& zip) {
             // 5 << 20 is 5,242,880 spaces, more than the 4,194,304 bytes allowed. JSON permits
             // white space before a value, so the manifest is valid in everything but its size.
             zip.file("package/package.json", std::string(5 << 20, ' ') + manifest("kept"));
             zip.file("package/index.js", "// huge");
         },
         "The manifest package.json is larger than 4194304 bytes"},
        {"fifo", {}, "Not a regular file: " + archive("fifo.zip").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.build) {
            ZipWriter zip;
            zip.folder("package/");
            c.build(zip);
            zip.write(archive(c.name + ".zip"));
        }
        // A launcher that waits on the FIFO for ever is ended by the time-out.
        auto configuration = launcher({"install", archive(c.name + ".zip").string()});
        // The old executable path is copied into the arguments here, before the next statement
        // replaces it. The result is `/usr/bin/timeout -s KILL 60 <launcher> install <zip>`.
        configuration.arguments.insert(configuration.arguments.begin(),
                                       {"-s", "KILL", "60", configuration.executablePath});
        configuration.executablePath = "/usr/bin/timeout";
        const auto result = run(configuration);
        // timeout passes on the status of the program it ran, and gives another one when it had to
        // kill it. A launcher that hangs therefore fails here as well.
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.errors.find(c.reason), std::string::npos) << result.errors;
        EXPECT_EQ(readFile(extensions() / "kept" / "index.js"), "// v1");
        EXPECT_TRUE(isEmptyFolder(temporary()));
    }
}

// An archive that takes a while to unpack: many small files.
void writeSlowPackage(const fs::path& archive, const std::string& name, int files = 8000) {
    // The time goes into the number of files, not their size: 8000 files of 512 bytes are about 4
    // MB. The script is "// slow" whatever name the package has.
    ZipWriter zip;
    zip.folder("package/");
    zip.file("package/package.json", manifest(name));
    zip.file("package/index.js", "// slow");
    zip.folder("package/assets/");
    for (int index = 0; index < files; ++index)
        zip.file("package/assets/" + std::to_string(index), std::string(512, 'x'));
    zip.write(archive);
}

TEST_F(ArchiveE2E, AnInterruptedInstallRemovesItsFolderAndAKilledOnesGoesAtTheNextInstall) {
    writeSlowPackage(archive("slow.zip"), "slow");
    auto configuration = launcher({"install", archive("slow.zip").string()});
    // The process is started without anybody collecting its output, so both streams go to the null
    // device.
    configuration.standardOutput = configuration.standardError = Process::Stream::nullDevice;

    // The signal must land while the folder exists; an install that finished
    // first proves nothing and is tried again.
    const auto interrupt = [&](int signal) {
        // Gives true once a signal has ended an install that was under way, and false after 20
        // attempts. Each attempt reaps its own child, so no process outlives it.
        for (int attempt = 0; attempt < 20; ++attempt) {
            auto pid = Process::start(configuration);
            EXPECT_TRUE(pid);
            if (!pid) return false;
            int status = 0;
            bool reaped = false;
            // Ends on either of two events, the temporary folder filling or the process finishing,
            // so a true result alone does not mean that an install is running. `reaped` tells the
            // two apart.
            const bool unpacking = waitFor(
                [&] {
                    if (!isEmptyFolder(temporary())) return true;
                    // A process reaped here is gone and its identifier may be given out again.
                    // That is why the kill and the second wait below are skipped once `reaped` is
                    // set.
                    reaped = ::waitpid(*pid, &status, WNOHANG) == *pid;
                    return reaped;
                },
                std::chrono::seconds(30));
            // Also entered when the wait timed out with the process still running, so that it is
            // ended and collected before the next attempt.
            if (!reaped) {
                ::kill(*pid, signal);
                ::waitpid(*pid, &status, 0);
            }
            // The process has to die of the signal itself. One that caught it and exited with a
            // status, or that finished first, does not count.
            const bool killed = !reaped && WIFSIGNALED(status) && WTERMSIG(status) == signal;
            // A killed install leaves its folder, unless the kill came only after it was done.
            if (unpacking && killed && (signal != SIGKILL || !isEmptyFolder(temporary()))) return true;
            // The signal came too late and the package may be installed. Removing it lets the next
            // attempt start as a first install again.
            fs::remove_all(extensions());
        }
        return false;
    };
    // For these two, interrupt() accepts the attempt whatever the temporary folder holds, which
    // leaves the judgement to the check after it.
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        ASSERT_TRUE(interrupt(signal)) << "no signal landed during an install";
        EXPECT_TRUE(isEmptyFolder(temporary())) << "the interrupted install left its folder";
    }

    // SIGKILL cannot be caught, so the process has no chance to clean up. interrupt() returns true
    // here just when something was left, which means that the next install has something to
    // remove.
    ASSERT_TRUE(interrupt(SIGKILL)) << "no kill landed during an install";
    // A package of another name, to show that the clean-up does not depend on installing the same
    // extension again.
    writePackage(archive("next.zip"), "next", "next");
    ASSERT_EQ(install(archive("next.zip")).status, 0);
    EXPECT_TRUE(isEmptyFolder(temporary())) << "the next install removes what the killed one left";
}

// The names in the folder, those starting with "." only when asked.
std::vector<std::string> namesIn(const fs::path& folder, bool hiddenOnly = false) {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception. The order of the entries is unspecified, so lists of several names have to be
    // sorted before they are compared.
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (!hiddenOnly || entry.path().filename().string().starts_with("."))
            names.push_back(entry.path().filename().string());
    return names;
}

// The signals that end a catalogue command after it has removed what it was making.
struct EndingSignal {
    std::string_view name;
    int signal;
};
// SIGKILL is missing on purpose: it leaves a process no moment to clean up, so the killed runs
// have tests of their own.
constexpr EndingSignal kEndingSignals[] = {{"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}};

// A moment somewhere in the slice `moment` of `moments` equal slices of a whole run.
std::chrono::microseconds momentIn(std::chrono::microseconds whole, int moments, int moment, std::minstd_rand& random) {
    // For a run of 600,000 microseconds in 6 slices, moment 2 falls between 200,000 and 300,000.
    // The 1 added to the divisor includes the slice's end and keeps the remainder defined when the
    // slice is 0.
    const auto slice = whole / moments;
    return slice * moment + std::chrono::microseconds(random() % (slice.count() + 1));
}

// Whether the run was ended by the signal (as a shell shows with 128 plus its
// number) rather than done before it came.
bool endedBy(const Process::Termination& ended, int signal) {
    // A run that succeeded was done before the signal took effect. Whatever else happened must be
    // death by that very signal: an ordinary error status is recorded as a failure here, though
    // the result is still true.
    if (ended.succeeded()) return false;
    EXPECT_EQ(ended.reason, Process::TerminationReason::uncaughtSignal) << ended.statusDescription();
    EXPECT_EQ(ended.status, signal) << ended.statusDescription();
    return true;
}

TEST_F(ArchiveE2E, ASignalAtAnyMomentOfAReinstallLeavesNoFolderBehind) {
    // Many small files, so that the unpacking, the staged copy and the removals
    // of the unpacked folder and of the replaced copy each take a while.
    writeSlowPackage(archive("slow.zip"), "slow", 1000);
    auto configuration = launcher({"install", archive("slow.zip").string()});
    configuration.standardOutput = configuration.standardError = Process::Stream::nullDevice;
    // The first install puts the package in place, so that the second, which is timed, and the
    // interrupted ones after it have a copy to replace.
    ASSERT_EQ(install(archive("slow.zip")).status, 0);
    const auto timed = std::chrono::steady_clock::now();
    ASSERT_EQ(install(archive("slow.zip")).status, 0);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - timed);

    // Each signal at moments spread over a whole reinstall, each somewhere in its own slice.
    constexpr int kMoments = 6;
    // Seeded afresh, so the moments differ from one run of the tests to the next and cover more of
    // the reinstall over time.
    std::minstd_rand random(std::random_device{}());
    for (const auto& c : kEndingSignals) {
        int interrupted = 0;
        for (int moment = 0; moment < kMoments; ++moment) {
            SCOPED_TRACE(std::string(c.name) + " at moment " + std::to_string(moment));
            auto pid = Process::start(configuration);
            ASSERT_TRUE(pid);
            std::this_thread::sleep_for(momentIn(whole, kMoments, moment, random));
            ::kill(*pid, c.signal);
            // Until this wait the child keeps its identifier even if it has already finished, so
            // the signal sent before cannot have reached some other process.
            const auto ended = Process::wait(*pid);
            ASSERT_TRUE(ended);
            if (endedBy(*ended, c.signal)) ++interrupted;
            EXPECT_EQ(namesIn(temporary()), std::vector<std::string>{});
            // Names starting with "." are what a staged or replaced copy would show as beside the
            // installed folder. Comparing lists instead of counts puts the leftover names into the
            // failure message.
            EXPECT_EQ(namesIn(extensions(), true), std::vector<std::string>{});
            // The catalogue still reads, and describes the folder on disk.
            const auto listed = run(launcher({"list", "--json"}));
            ASSERT_EQ(listed.status, 0) << listed.errors;
            EXPECT_NE(listed.output.find(R"("id":"slow__dev")"), std::string::npos) << listed.output;
            EXPECT_EQ(readFile(extensions() / "slow" / "index.js"), "// slow");
        }
        // If the six runs had each finished before their signal, the checks above would have
        // looked at undisturbed installs and shown nothing.
        EXPECT_GT(interrupted, 0) << "no " << c.name << " landed before an install had finished";
    }
}

// A development folder whose build takes a while: many assets to copy.
void writeDevelopmentFolder(const fs::path& folder, const std::string& name, int assets) {
    // The command "index" of the manifest is built from src/index.ts. The assets add nothing to
    // the build but copying time.
    writeFile(folder / "package.json", manifest(name));
    writeFile(folder / "src" / "index.ts", "export default function index() {}\n");
    for (int index = 0; index < assets; ++index)
        writeFile(folder / "assets" / std::to_string(index), std::string(512, 'a'));
}

// The identifier of a process that has ended and been reaped.
pid_t endedProcess() {
    // The child leaves through _exit, which skips the exit handlers and buffers it shares with the
    // test process. Waiting for it frees its identifier, so that it names no process until the
    // system hands it out again.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// What a killed or interrupted catalogue command leaves behind, and which later
// run removes it: the work folders of `install` and `build`, the staged folder
// of `new`, the record's copy of a swap. A live process's folders are never
// touched.
class CatalogueLeftoversE2E : public ArchiveE2E {
  protected:
    fs::path development() const { return root.path() / "dev"; }

    // Starts `kolvane build`, its standard error going to the file.
    std::optional<pid_t> startBuild(const fs::path& errors) const {
        auto configuration = launcher({"build", development().string()});
        configuration.standardOutput = Process::Stream::nullDevice;
        configuration.standardError = Process::Stream::nullDevice;
        // Truncated at each start, so the file holds the messages of the latest build alone. The
        // descriptor stays open in this scope until the process has been started with it.
        FileDescriptor errorFile(::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        configuration.descriptors = {{errorFile.get(), STDERR_FILENO}};
        auto pid = Process::start(configuration);
        EXPECT_TRUE(pid);
        if (!pid) return std::nullopt;
        return *pid;
    }

    // Starts `kolvane build` and waits until it copies the assets. Absent when
    // the build ended before that.
    std::optional<pid_t> startBuildUntilCopying(const fs::path& errors) const {
        const auto pid = startBuild(errors);
        if (!pid) return std::nullopt;
        bool ended = false;
        const bool copying = waitFor(
            [&] {
                std::error_code error;
                // A folder without package/assets, such as a live one that a test put here, sets
                // the error. is_empty then returns false, which would read as "not empty", so the
                // error is tested after it. Folders may also vanish during the search.
                for (const auto& entry : fs::directory_iterator(temporary(), error))
                    if (!fs::is_empty(entry.path() / "package" / "assets", error) && !error) return true;
                ended = ::waitpid(*pid, nullptr, WNOHANG) == *pid;
                return ended;
            },
            std::chrono::seconds(60));
        // The wait also ends with true when the build finished, hence the second condition. Once
        // returned, the process is unreaped and the caller has to signal it and wait for it.
        if (copying && !ended) return *pid;
        if (!ended) {
            ::kill(*pid, SIGKILL);
            ::waitpid(*pid, nullptr, 0);
        }
        return std::nullopt;
    }
};

TEST_F(CatalogueLeftoversE2E, ABuildKilledWhileItWorksLeavesAFolderThatTheNextBuildOrInstallRemoves) {
    writeDevelopmentFolder(development(), "built", 3000);
    // A live process's work folder, which no run may take for a dead one's.
    const auto live = temporary() / ("kolvane-build-" + MarkedFolder::currentMark() + "-" + UUID().uuidString());
    // The mark in this folder's name is that of the test process, which lives through the whole
    // test. It has no assets folder, so startBuildUntilCopying() does not take it for the build's.
    writeFile(live / "package" / "package.json", "{}");
    writePackage(archive("next.zip"), "next", "next");

    struct Case {
        std::string name;
        std::vector<std::string> next;
    };
    // The same leftover is made twice and cleared by a different command each time, since install
    // has to remove what a build left too.
    const Case cases[] = {
        {"build", {"build", development().string()}},
        {"install", {"install", archive("next.zip").string()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<pid_t> pid;
        for (int attempt = 0; attempt < 10 && !pid; ++attempt)
            pid = startBuildUntilCopying(root.path() / "errors.txt");
        ASSERT_TRUE(pid) << "no build was caught copying its assets";
        ::kill(*pid, SIGKILL);
        // The wait comes before the next command because a killed process keeps its identifier
        // until it is reaped and could still pass for a live one.
        const auto ended = Process::wait(*pid);
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->reason, Process::TerminationReason::uncaughtSignal);
        // Two names are the live folder and the killed build's. Without this the check after the
        // next command could pass with nothing having been removed.
        ASSERT_EQ(namesIn(temporary()).size(), 2u) << "the killed build left its work folder";

        const auto next = run(launcher(c.next));
        EXPECT_EQ(next.status, 0) << next.errors;
        EXPECT_EQ(namesIn(temporary()), std::vector<std::string>{live.filename().string()});
    }
    EXPECT_EQ(readFile(live / "package" / "package.json"), "{}");
}

TEST_F(CatalogueLeftoversE2E, ABuildInterruptedAtAnyMomentSaysNothingAndLeavesNothing) {
    writeDevelopmentFolder(development(), "built", 1000);
    const auto errors = root.path() / "errors.txt";
    const auto timed = std::chrono::steady_clock::now();
    ASSERT_EQ(run(launcher({"build", development().string()})).status, 0);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - timed);

    // Each signal once while the assets are copied, then at moments spread over a whole build.
    constexpr int kMoments = 5;
    std::minstd_rand random(std::random_device{}());
    for (const auto& c : kEndingSignals) {
        int interrupted = 0;
        // Moment -1 is the aimed one, sent while the assets are seen being copied. The moments 0
        // to 4 fall at random within their fifth of a whole build.
        for (int moment = -1; moment < kMoments; ++moment) {
            SCOPED_TRACE(std::string(c.name) + " at moment " + std::to_string(moment));
            std::optional<pid_t> pid;
            if (moment < 0) {
                for (int attempt = 0; attempt < 10 && !pid; ++attempt)
                    pid = startBuildUntilCopying(errors);
                ASSERT_TRUE(pid) << "no build was caught copying its assets";
            } else {
                pid = startBuild(errors);
                ASSERT_TRUE(pid);
                std::this_thread::sleep_for(momentIn(whole, kMoments, moment, random));
            }
            ::kill(*pid, c.signal);
            const auto ended = Process::wait(*pid);
            ASSERT_TRUE(ended);
            // A build that finished before its signal is not held to silence. It still has to
            // leave the temporary folder empty.
            if (endedBy(*ended, c.signal)) {
                EXPECT_EQ(readFile(errors), "") << "an interrupted build says nothing of its own";
                ++interrupted;
            }
            EXPECT_EQ(namesIn(temporary()), std::vector<std::string>{});
        }
        EXPECT_GT(interrupted, 0) << "no " << c.name << " landed before a build had finished";
    }
}

TEST_F(CatalogueLeftoversE2E, ANewFolderStagedByAKilledNewGoesAtTheNextNewThere) {
    const auto location = root.path() / "projects";
    fs::create_directories(location);
    // Names are built as ".<name>.new-<mark>-<UUID>", for example ".my-ext.new-<mark>-<UUID>". The
    // mark is the part that tells whether the maker still lives.
    const auto staged = [&](const std::string& name, const std::string& mark) {
        const auto folder = location / ("." + name + ".new-" + mark + "-" + UUID().uuidString());
        writeFile(folder / "package.json", "{}");
        return folder;
    };
    // As a killed `new` leaves them: its own name's, and another name's in the same place.
    const auto ended = std::to_string(endedProcess());
    const auto dead = staged("my-ext", ended + ".1234");
    // Together with the folder before it this covers two forms of mark, an identifier with a
    // dotted suffix and a bare one. Both belong to a process that is gone, so both folders have to
    // go.
    const auto deadOther = staged("other", ended);
    // Has the very name that `new` is about to create, but the mark of the running test process,
    // so it has to stay.
    const auto live = staged("my-ext", MarkedFolder::currentMark());
    // Someone else's folder of a similar name.
    const auto unrelated = location / ".my-ext.new-backup";
    fs::create_directories(unrelated);

    // The first round creates my-ext and the second meets it already there, which is what --force
    // is passed for.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto created = run(launcher({"new", "no-view", "my-ext", "--location", location.string(), "--force"}));
        ASSERT_EQ(created.status, 0) << created.errors;
    }
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_FALSE(fs::exists(deadOther));
    EXPECT_EQ(readFile(live / "package.json"), "{}");
    EXPECT_TRUE(fs::exists(unrelated));
    EXPECT_TRUE(fs::exists(location / "my-ext" / "package.json"));
    auto hidden = namesIn(location, true);
    std::ranges::sort(hidden);
    auto kept = std::vector<std::string>{unrelated.filename().string(), live.filename().string()};
    std::ranges::sort(kept);
    // An exact match covers more than the folders made above: the two runs of `new` must not have
    // left a staged folder of their own either.
    EXPECT_EQ(hidden, kept);
}

TEST_F(CatalogueLeftoversE2E, TheRecordCopyOfAKilledSwapGoesAtTheNextInstall) {
    writePackage(archive("first.zip"), "first", "first");
    // This install also creates the configuration folder into which the two files below are
    // written.
    ASSERT_EQ(install(archive("first.zip")).status, 0);
    const auto configuration = extensions().parent_path();
    // As a process killed while writing the record of its swap leaves it.
    const auto copy = configuration / (".extensions.pending.json-" + UUID().uuidString());
    // The JSON lacks its closing brace, as if the writing had stopped halfway, so the next install
    // has to cope with a copy that does not parse.
    writeFile(copy, R"({"folder": "first")");
    const auto other = configuration / ".extensions.pending.json-mine";
    // Shares the prefix but ends in "mine" instead of a UUID, so it is not one of the launcher's
    // copies and has to be left alone.
    writeFile(other, "kept");

    writePackage(archive("second.zip"), "second", "second");
    ASSERT_EQ(install(archive("second.zip")).status, 0);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(readFile(other), "kept");
}

// The folders where the unprivileged user works: its own, inside a folder that it can reach.
class UnprivilegedArchiveE2E : public ArchiveE2E {
  protected:
    // Replaces the base version without calling it: home() and temporary() are not created here,
    // and the tests use the folders below `user` instead. A skip in this method keeps the test
    // body from running, but TearDown still runs.
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "dropping to another user needs root; these tests run as a user already";
        if (!fs::exists(kSetpriv)) GTEST_SKIP() << "no setpriv (util-linux) on this machine";
        // mkdtemp writes the chosen name over the X characters, so it needs a string that can be
        // changed, and `user` is set from it once the folder exists.
        std::string pattern = "/tmp/kolvane-nobody-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        user = pattern;
        // mkdtemp creates the folder with 0700 for root. The other user has to pass through it to
        // reach the two folders handed over below.
        ASSERT_EQ(::chmod(user.c_str(), 0755), 0);
        for (const auto& folder : {user / "home", user / "tmp"}) {
            fs::create_directories(folder);
            ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
        }
        // The launcher may lie in a build folder that the other user cannot enter. That says
        // nothing about archives, so it skips the test instead of failing it.
        auto probe = asNobody({"--version"});
        if (!probe.succeeded())
            GTEST_SKIP() << "the unprivileged user cannot run the built launcher from here: " << probe.errors;
    }
    void TearDown() override {
        // Empty when SetUp skipped or failed before the folder was made, in which case there is
        // nothing to remove.
        if (user.empty()) return;
        std::error_code ignored;
        fs::remove_all(user, ignored);
    }

    // Root is not held back by permission bits, so an install run as root would get through locked
    // folders in any case. setpriv drops user, group and supplementary groups before it starts the
    // launcher.
    Process::Termination asNobody(std::vector<std::string> arguments) const {
        Process::Configuration configuration;
        configuration.executablePath = kSetpriv;
        configuration.arguments = {"--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
                                   "--clear-groups", "--", launcherExecutable().string()};
        configuration.arguments.insert(configuration.arguments.end(), arguments.begin(), arguments.end());
        const auto home = user / "home";
        configuration.environmentOverrides = {
            {"HOME", home.string()},
            {"XDG_CONFIG_HOME", (home / ".config").string()},
            {"XDG_DATA_HOME", (home / ".local/share").string()},
            {"XDG_CACHE_HOME", (home / ".cache").string()},
            {"TMPDIR", (user / "tmp").string()},
        };
        return run(configuration);
    }

    fs::path user;
};

TEST_F(UnprivilegedArchiveE2E, FoldersThatTheArchiveLocksNeitherStopTheInstallNorStayBehind) {
    ZipWriter zip;
    zip.folder("package/");
    zip.file("package/package.json", manifest("locked"));
    zip.file("package/index.js", "// locked");
    // Without write permission on a folder, a user other than root cannot add or remove entries in
    // it. Applying this mode before the file below is unpacked would stop the install, and keeping
    // it would stop the removal.
    zip.add({.name = "package/read-only/", .mode = 040555});
    zip.add({.name = "package/read-only/file", .contents = "r", .mode = 0100444});
    // Mode 0 goes further: the folder can be neither listed nor entered, and its file has no
    // permissions either.
    zip.add({.name = "package/closed/", .mode = 040000});
    zip.add({.name = "package/closed/file", .contents = "c", .mode = 0100000});
    const auto zipFile = user / "home" / "locked.zip";
    zip.write(zipFile);
    // The archive was written by root, so it is handed to the user who has to read it.
    ASSERT_EQ(::chown(zipFile.c_str(), kNobody, kNobody), 0);

    // The second round has to replace the copy installed by the first, which means removing
    // folders that the archive wanted locked.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto result = asNobody({"install", zipFile.string()});
        ASSERT_EQ(result.status, 0) << result.errors;
        EXPECT_TRUE(isEmptyFolder(user / "tmp"));
    }
    const auto installed = user / "home" / ".config" / "kolvane" / "extensions" / "locked";
    EXPECT_EQ(readFile(installed / "closed" / "file"), "c");
    for (const auto& entry : fs::directory_iterator(installed.parent_path()))
        EXPECT_EQ(entry.path().filename(), "locked") << "nothing is left beside the installed folder";
}

} // namespace
} // namespace kolvane::test

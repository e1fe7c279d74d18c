// Several real `kolvane` processes changing one catalogue at once, and
// processes killed in the middle of a change: afterwards the catalogue
// describes exactly the folder that is on disk.
#include "LauncherProcess.hpp"
#include "Platform/Foundation/FileDescriptor.hpp"
#include "support/TestSupport.hpp"
#include "support/ZipWriter.hpp"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

namespace kolvane::test {
namespace {

namespace fs = std::filesystem;

std::string allText(const Process::Termination& termination) {
    return termination.statusDescription() + "\n" + termination.output + termination.errors;
}

fs::path extensionsFolder(const fs::path& home) {
    return home / ".config" / "kolvane" / "extensions";
}

// A home of its own, so that each round starts from no catalogue at all.
std::map<std::string, std::string> homeEnvironment(const fs::path& home) {
    return {{"HOME", home.string()},
            {"XDG_CONFIG_HOME", (home / ".config").string()},
            {"XDG_DATA_HOME", (home / ".local/share").string()},
            {"XDG_CACHE_HOME", (home / ".cache").string()},
            {"XDG_STATE_HOME", (home / ".local/state").string()}};
}

Process::Termination runIn(const fs::path& home, std::vector<std::string> arguments) {
    Process::Configuration configuration;
    configuration.executablePath = launcherExecutable().string();
    configuration.arguments = std::move(arguments);
    configuration.environmentOverrides = homeEnvironment(home);
    auto termination = Process::run(configuration);
    EXPECT_TRUE(termination);
    return termination ? *termination : Process::Termination{};
}

// The same program run `count` times at once; the terminations in order.
std::vector<Process::Termination>
runTogether(const fs::path& home, const std::function<std::vector<std::string>(int)>& arguments, int count) {
    std::vector<Process::Termination> terminations(static_cast<std::size_t>(count));
    std::vector<std::thread> threads;
    for (int index = 0; index < count; ++index)
        threads.emplace_back(
            [&, index] { terminations[static_cast<std::size_t>(index)] = runIn(home, arguments(index)); });
    for (auto& thread : threads)
        thread.join();
    return terminations;
}

// Version `version` of the extension "racing": one command per version, named
// after it, so that the catalogue shows which version it describes; the bigger
// the padding, the longer the copy takes.
void writeVersion(const fs::path& archive, int version, int paddingFiles = 0) {
    const auto command = "v" + std::to_string(version);
    nlohmann::json manifest = {
        {"name", "racing"}, {"title", "Racing " + command}, {"description", ""}, {"icon", "icon.png"}};
    manifest["commands"] =
        nlohmann::json::array({{{"name", command}, {"title", command}, {"description", ""}, {"mode", "no-view"}}});
    ZipWriter zip;
    zip.folder("racing/");
    zip.file("racing/package.json", manifest.dump(2));
    zip.file("racing/" + command + ".js", "// " + command);
    for (int index = 0; index < paddingFiles; ++index)
        zip.file("racing/assets/file" + std::to_string(index), std::string(20'000, 'x'));
    zip.write(archive);
}

// The one installed extension's commands as the catalogue lists them.
std::vector<std::string> listedCommands(const fs::path& home) {
    auto listing = runIn(home, {"list", "--json"});
    EXPECT_TRUE(listing.succeeded()) << allText(listing);
    std::vector<std::string> commands;
    std::istringstream lines(listing.output);
    for (std::string line; std::getline(lines, line);) {
        auto entry = nlohmann::json::parse(line);
        if (entry["type"] != "extension") continue;
        for (const auto& command : entry["commands"])
            commands.push_back(command["name"]);
    }
    return commands;
}

// The commands of the manifest in the installed folder, and whether each one's script is there.
std::vector<std::string> folderCommands(const fs::path& home) {
    const auto folder = extensionsFolder(home) / "racing";
    std::vector<std::string> commands;
    if (!fs::exists(folder / "package.json")) return commands;
    auto manifest = nlohmann::json::parse(readFile(folder / "package.json"));
    for (const auto& command : manifest["commands"]) {
        const std::string name = command["name"];
        commands.push_back(name);
        EXPECT_EQ(readFile(folder / (name + ".js")), "// " + name);
    }
    return commands;
}

std::vector<std::string> leftovers(const fs::path& home) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(extensionsFolder(home)))
        if (entry.path().filename().string().starts_with(".")) found.push_back(entry.path().filename().string());
    return found;
}

TEST(CatalogueConcurrencyE2E, EightInstallsOfTwoVersionsAtOnceAllSucceedAndTheCatalogueMatchesTheFolder) {
    TemporaryDirectory work;
    writeVersion(work.path() / "v1.zip", 1, 20);
    writeVersion(work.path() / "v2.zip", 2, 20);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        TemporaryDirectory home;
        const auto results = runTogether(
            home.path(),
            [&](int index) {
                return std::vector<std::string>{
                    "install", (work.path() / ("v" + std::to_string(index % 2 + 1) + ".zip")).string()};
            },
            8);
        for (const auto& result : results)
            EXPECT_TRUE(result.succeeded()) << allText(result);
        const auto listed = listedCommands(home.path());
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed, folderCommands(home.path()));
        EXPECT_EQ(leftovers(home.path()), std::vector<std::string>{});
    }
}

TEST(CatalogueConcurrencyE2E, AReinstallKilledAnywhereLeavesTheCatalogueDescribingTheFolder) {
    TemporaryDirectory work;
    TemporaryDirectory home;
    // Large enough that kills land in the copy, the swap and the commit alike.
    writeVersion(work.path() / "v1.zip", 1, 100);
    writeVersion(work.path() / "v2.zip", 2, 100);
    ASSERT_TRUE(runIn(home.path(), {"install", (work.path() / "v1.zip").string()}).succeeded());
    // How long a whole reinstall takes here: the swap and the catalogue's
    // change come near its end, after the unpacking and the copy, so the kills
    // land mostly in its last part.
    const auto timed = std::chrono::steady_clock::now();
    ASSERT_TRUE(runIn(home.path(), {"install", (work.path() / "v2.zip").string()}).succeeded());
    auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - timed);
    std::minstd_rand random(std::random_device{}());
    const auto pending = home.path() / ".config" / "kolvane" / "extensions.pending.json";
    int killed = 0;
    int interrupted = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        SCOPED_TRACE(attempt);
        Process::Configuration configuration;
        configuration.executablePath = launcherExecutable().string();
        configuration.arguments = {"install",
                                   (work.path() / ("v" + std::to_string(attempt % 2 + 1) + ".zip")).string()};
        configuration.environmentOverrides = homeEnvironment(home.path());
        configuration.standardOutput = Process::Stream::nullDevice;
        configuration.standardError = Process::Stream::nullDevice;
        auto started = Process::start(configuration);
        ASSERT_TRUE(started);
        std::this_thread::sleep_for(whole / 2 + std::chrono::microseconds(random() % (whole.count() / 2 + 1)));
        ::kill(*started, SIGKILL);
        auto ended = Process::wait(*started);
        ASSERT_TRUE(ended);
        if (!ended->succeeded())
            ++killed;
        else
            whole = whole * 3 / 4; // it finished first: aim earlier
        if (fs::exists(pending)) ++interrupted;

        // The next process to open the catalogue finishes or drops what the killed one left.
        const auto listed = listedCommands(home.path());
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed, folderCommands(home.path()));
        EXPECT_FALSE(fs::exists(pending));
    }
    EXPECT_GT(killed, 0) << "no install was ever killed: the test proved nothing";
    std::cout << killed << " of 16 installs killed, " << interrupted << " between swap and catalogue\n";
    // The next install takes over from there and clears what the killed ones left.
    ASSERT_TRUE(runIn(home.path(), {"install", (work.path() / "v2.zip").string()}).succeeded());
    EXPECT_EQ(listedCommands(home.path()), std::vector<std::string>{"v2"});
    EXPECT_EQ(folderCommands(home.path()), std::vector<std::string>{"v2"});
    EXPECT_EQ(leftovers(home.path()), std::vector<std::string>{});
}

// The staged copy of a running install: it exists only while that install holds the lock.
bool isStaging(const fs::path& home) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(extensionsFolder(home), error))
        if (entry.path().filename().string().starts_with(".racing.new-")) return true;
    return false;
}

// Whether the process has come to a stop (a stop signal is only pending until it does).
bool isStopped(pid_t pid) {
    const auto status = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto end = status.rfind(')');
    return end != std::string::npos && status.compare(end, 3, ") T") == 0;
}

TEST(CatalogueConcurrencyE2E, AnInstallThatWaitsForTheLockSaysForWhichProcess) {
    TemporaryDirectory work;
    TemporaryDirectory home;
    writeVersion(work.path() / "v1.zip", 1, 400);
    writeVersion(work.path() / "v2.zip", 2);
    ASSERT_TRUE(runIn(home.path(), {"install", (work.path() / "v1.zip").string()}).succeeded());

    // A first install stopped while it holds the lock (its staged copy is there).
    Process::Configuration first;
    first.executablePath = launcherExecutable().string();
    first.arguments = {"install", (work.path() / "v1.zip").string()};
    first.environmentOverrides = homeEnvironment(home.path());
    first.standardOutput = first.standardError = Process::Stream::nullDevice;
    pid_t holder = -1;
    for (int attempt = 0; attempt < 20 && holder < 0; ++attempt) {
        auto started = Process::start(first);
        ASSERT_TRUE(started);
        while (!isStaging(home.path()) && !hasEnded(*started)) {
        }
        ::kill(*started, SIGSTOP);
        waitFor([&] { return isStopped(*started) || hasEnded(*started); });
        if (isStopped(*started) && isStaging(home.path())) {
            holder = *started;
            break;
        }
        // It finished first: again.
        ::kill(*started, SIGCONT);
        ASSERT_TRUE(Process::wait(*started));
    }
    ASSERT_GT(holder, 0) << "no install was ever caught holding the lock";
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{holder};

    // The second one's streams go to files, read while it waits.
    const auto output = work.path() / "output";
    const auto errors = work.path() / "errors";
    FileDescriptor outputFile(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    FileDescriptor errorsFile(::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    Process::Configuration second = first;
    second.arguments = {"install", (work.path() / "v2.zip").string(), "--json"};
    second.descriptors = {{outputFile.get(), 1}, {errorsFile.get(), 2}};
    const auto started = std::chrono::steady_clock::now();
    auto waiting = Process::start(second);
    ASSERT_TRUE(waiting);
    const auto line = "kolvane: waiting for another kolvane (process " + std::to_string(holder) + ": kolvane install " +
                      (work.path() / "v1.zip").string() + ") to finish with the catalogue\u2026\n";
    EXPECT_TRUE(waitFor([&] { return readFile(errors).find(line) != std::string::npos; }, std::chrono::seconds(20)))
        << readFile(errors);
    // Not before it has waited a second.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));

    ::kill(holder, SIGCONT);
    const auto firstEnded = Process::wait(holder);
    ASSERT_TRUE(firstEnded);
    EXPECT_TRUE(firstEnded->succeeded()) << firstEnded->statusDescription();
    const auto secondEnded = Process::wait(*waiting);
    ASSERT_TRUE(secondEnded);
    EXPECT_TRUE(secondEnded->succeeded()) << secondEnded->statusDescription() << readFile(errors);
    // Said once, on standard error only: standard output holds JSON lines alone.
    const auto said = readFile(errors);
    EXPECT_EQ(said.find(line), said.rfind(line)) << said;
    std::istringstream lines(readFile(output));
    std::vector<std::string> types;
    for (std::string text; std::getline(lines, text);)
        types.push_back(nlohmann::json::parse(text).at("type"));
    EXPECT_EQ(types, std::vector<std::string>{"installed"});
    EXPECT_EQ(listedCommands(home.path()), std::vector<std::string>{"v2"});
}

TEST(CatalogueConcurrencyE2E, TwentyListsOpeningANewCatalogueAtOnceAllSucceed) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        TemporaryDirectory home;
        const auto results = runTogether(
            home.path(),
            [](int) {
                return std::vector<std::string>{"list", "--json"};
            },
            20);
        for (const auto& result : results)
            EXPECT_TRUE(result.succeeded()) << allText(result);
    }
}

TEST(CatalogueConcurrencyE2E, ACatalogueThatCannotBeOpenedSaysWhy) {
    TemporaryDirectory home;
    ASSERT_TRUE(runIn(home.path(), {"list"}).succeeded());
    fs::path file;
    for (const auto& entry : fs::recursive_directory_iterator(home.path() / ".local/share"))
        if (entry.path().filename() == "extensions.sqlite3") file = entry.path();
    ASSERT_FALSE(file.empty()) << "no catalogue was made";
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().starts_with("extensions.sqlite3-")) fs::remove(entry.path());
    writeFile(file, std::string(8192, 'x'));
    const auto damaged = runIn(home.path(), {"list"});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_NE(damaged.errors.find("could not open the catalogue: The catalogue failed: "), std::string::npos)
        << damaged.errors;
    EXPECT_NE(damaged.errors.find("file is not a database"), std::string::npos) << damaged.errors;
}

} // namespace
} // namespace kolvane::test

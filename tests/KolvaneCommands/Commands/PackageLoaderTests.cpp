/*
 * Checks the loading of a package's files, manifest and command sources from disk, and the way
 * each result is delivered. Loads run in the background, so the fixture hands each one a Probe
 * completion, waits for it while standard output is captured, and then asserts that it was called
 * exactly once on another thread. The captured output is compared as well, since a required file
 * that cannot be read must leave one error line. makeSources is the exception: it completes on the
 * calling thread and is tested without a probe. Tests that swap the module bundle rely on TearDown
 * to undo it.
 */
#include "KolvaneCommands/Commands/Bundle+Module.hpp"
#include "KolvaneCommands/Commands/PackageLoader.hpp"
#include "Platform/Dispatch/DispatchMain.hpp"
#include "Platform/Dispatch/Thread.hpp"
#include "Platform/Foundation/DecodingError.hpp"
#include "support/StandardOutputCapture.hpp"
#include "support/TestSupport.hpp"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace kolvane {
namespace {

using test::captureStandardOutput;
namespace fs = std::filesystem;

constexpr std::string_view kManifest = R"({"name": "weather", "title": "Weather", "description": "Shows the weather",
    "icon": "icon.png", "commands": [{"name": "forecast", "title": "Forecast", "description": "Days", "mode": "view"}]})";

// Records every call of a completion and where it ran. The completion keeps
// the probe alive, so a late second call is still seen.
template <typename T> class Probe : public std::enable_shared_from_this<Probe<T>> {
  public:
    // One call of the completion, with the thread facts taken inside the call itself, as they
    // cannot be found out afterwards.
    struct Call {
        T value;
        std::thread::id thread;
        bool onMainThread;
    };

    auto completion() {
        // shared_from_this needs a probe that a shared_ptr already owns, so probes are made with
        // probe<T>() and not on the stack.
        return [self = this->shared_from_this()](T value) {
            std::lock_guard lock(self->mutex_);
            self->calls_.push_back({std::move(value), std::this_thread::get_id(), Thread::isMainThread()});
        };
    }

    // Waits for the first call, then for one more round trip through the
    // loader's queue, so that a second call would have come by then. Makes no
    // assertion: it may run while standard output is captured.
    std::vector<Call> calls() {
        // Without a first call before waitFor gives up, the extra round trip is skipped and the
        // list comes back empty; single() turns that into a failure. count() releases the lock
        // before it is taken again below, as this mutex must not be locked twice by one thread.
        if (test::waitFor([&] { return count() > 0; })) settle();
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // Exactly one call, made off the calling thread and off the main thread.
    Call single() {
        auto made = calls();
        EXPECT_EQ(made.size(), 1u) << "the completion must be called exactly once";
        // The expectation above only records the failure and goes on, and there is no value to
        // return from an empty list, so an exception ends the test here.
        if (made.empty()) throw std::runtime_error("the completion was never called");
        // Compares with the thread that runs this check, so single() has to be called on the
        // thread that started the load.
        EXPECT_NE(made.front().thread, std::this_thread::get_id());
        EXPECT_FALSE(made.front().onMainThread);
        return std::move(made.front());
    }

  private:
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }
    static void settle() {
        // Shared with the completion, so that a completion arriving after waitFor has given up
        // still writes to a living flag.
        auto done = std::make_shared<std::atomic<bool>>(false);
        PackageLoader().loadFiles({}, [done](PackageLoader::Files) { done->store(true); });
        test::waitFor([&] { return done->load(); });
    }

    std::mutex mutex_;
    std::vector<Call> calls_; // guarded by mutex_
};

template <typename T> std::shared_ptr<Probe<T>> probe() {
    return std::make_shared<Probe<T>>();
}

// A package folder with the given files, and the helpers to load from it.
class PackageLoaderTest : public testing::Test {
  protected:
    void SetUp() override {
        // The test thread is the main thread, as in the launcher.
        drainMainQueue();
        ASSERT_TRUE(Thread::isMainThread());
    }
    // Drops a bundle set by useBundleWithAPI, which would otherwise stay in place for the tests
    // that follow and hide the shipped API script.
    void TearDown() override { setModuleBundleForTesting(nullptr); }

    // Without a command the package has no launch command, and its entry file is then "index.js"
    // instead of the command's own script.
    ExtensionPackage package(std::optional<std::string> command = std::nullopt) {
        ExtensionPackage package(ExtensionId("weather", "1234"), URL::fileURL(folder.path(), true));
        if (command) package.launchCommand = ExtensionLaunchCommand(ExtensionId("weather", *command, "5678"), {});
        return package;
    }
    void write(std::string_view name, std::string_view contents) { test::writeFile(folder.path() / name, contents); }
    URL fileURL(std::string_view name) const { return URL::fileURL(folder.path() / name, false); }

    // A resource bundle of the test's own, whose API script has the given bytes (none: no script).
    void useBundleWithAPI(std::optional<std::string_view> api) {
        const auto bundleFolder = bundleRoot.path() / "KolvaneCommands_KolvaneCommands.bundle";
        fs::create_directories(bundleFolder / "api");
        // Passing nullopt does not delete a script from an earlier call. Within one test, the case
        // without a script therefore has to come before a case that writes one.
        if (api) test::writeFile(bundleFolder / "api" / "index.js", *api);
        const std::vector<std::optional<fs::path>> candidates = {bundleRoot.path()};
        setModuleBundleForTesting(findModuleBundle(candidates));
    }

    // Starts one operation with a probe's completion and gives its single result;
    // what was logged meanwhile goes to `log`.
    template <typename T, typename Start> static T single(Start start, std::string* log) {
        auto p = probe<T>();
        // The wait happens inside the capture, so that lines logged in the background are
        // included. The assertions come afterwards in p->single(), because failure messages
        // printed during the capture would be mixed into the log.
        auto output = captureStandardOutput([&] {
            start(p->completion());
            p->calls();
        });
        if (log) *log = output;
        return p->single().value;
    }
    // The loader is a temporary that may be gone before the completion runs, so a load must not
    // depend on the loader staying alive. Capturing by reference is fine here, since single()
    // calls the lambda before it returns.
    PackageLoader::Files loadFiles(std::vector<CommandSourceFile> files, std::string* log = nullptr) {
        return single<PackageLoader::Files>(
            [&](auto completion) { PackageLoader().loadFiles(std::move(files), std::move(completion)); }, log);
    }
    Result<ExtensionPackage> loadManifest(ExtensionPackage package, std::string* log = nullptr) {
        return single<Result<ExtensionPackage>>(
            [&](auto completion) { PackageLoader().loadManifest(std::move(package), std::move(completion)); }, log);
    }
    Result<CommandSources> loadSources(ExtensionPackage package, std::string* log = nullptr) {
        return single<Result<CommandSources>>(
            [&](auto completion) { PackageLoader().loadSources(std::move(package), std::move(completion)); }, log);
    }

    // Splits at line ends and drops a last piece that has none: "a\nb" gives just "a", and an
    // empty log gives no lines.
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> result;
        std::size_t start = 0;
        for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
            result.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return result;
    }
    // The text expected for a failed loadSources or makeSources. It names both records, the API
    // script first, even if only one of them was the cause.
    static std::string sourcesFailure(const URL& api, const URL& entry) {
        return "Could not load files: [KolvaneCommands.CommandSourceFile(url: " + api.absoluteString() +
               ", isRequired: true), KolvaneCommands.CommandSourceFile(url: " + entry.absoluteString() +
               ", isRequired: true)]";
    }

    test::TemporaryDirectory folder;
    test::TemporaryDirectory bundleRoot;
};

// An empty list must not complete inside the call: the probe insists on another thread here too.
TEST_F(PackageLoaderTest, EmptyListCompletesLaterWithNothing) {
    EXPECT_TRUE(loadFiles({}).empty());
}

TEST_F(PackageLoaderTest, FilesThatCannotBeReadAreLeftOutAndLoggedWhenRequired) {
    write("present.js", "present");
    fs::create_directories(folder.path() / "folder.js");
    struct Case {
        std::string_view what;
        std::vector<CommandSourceFile> files;
        std::size_t entries;
        std::vector<std::string> loggedURLs;
    };
    const CommandSourceFile present(fileURL("present.js"), true);
    // The results are keyed by record, so the same record twice gives one entry. A folder and a
    // web address count as unreadable, just like a missing file, and only records marked as
    // required are logged.
    const Case cases[] = {
        {"missing and required",
         {present, CommandSourceFile(fileURL("missing.js"), true)},
         1,
         {fileURL("missing.js").absoluteString()}},
        {"missing and not required", {present, CommandSourceFile(fileURL("missing.js"), false)}, 1, {}},
        {"a folder", {CommandSourceFile(fileURL("folder.js"), true)}, 0, {fileURL("folder.js").absoluteString()}},
        {"not a file URL",
         {CommandSourceFile(*URL::parse("https://example.com/index.js"), true)},
         0,
         {"https://example.com/index.js"}},
        {"the same record twice", {present, present}, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string log;
        auto files = loadFiles(c.files, &log);
        EXPECT_EQ(files.size(), c.entries);
        if (c.entries) {
            EXPECT_EQ(files.at(present), Bytes({'p', 'r', 'e', 's', 'e', 'n', 't'}));
        }
        const auto logged = lines(log);
        // Must stop the test on a mismatch, since the loop below uses the same index for both
        // lists.
        ASSERT_EQ(logged.size(), c.loggedURLs.size()) << log;
        for (std::size_t i = 0; i < logged.size(); ++i) {
            // The expected text ends at the colon after the class name, so whatever the logger
            // puts there is not pinned down.
            EXPECT_NE(logged[i].find("[🔥 Error] ➕ Commands [PackageLoader:"), std::string::npos) << logged[i];
            EXPECT_TRUE(logged[i].ends_with(": Could not load data for URL: " + c.loggedURLs[i])) << logged[i];
        }
    }
}

// Each file holds its own number, "7" in file7.js for instance, so contents assigned to the wrong
// record show up as well as lost ones.
TEST_F(PackageLoaderTest, ReadsEveryFileOfALongList) {
    std::vector<CommandSourceFile> files;
    for (int i = 0; i < 64; ++i) {
        const auto name = "file" + std::to_string(i) + ".js";
        write(name, std::to_string(i));
        files.emplace_back(fileURL(name), true);
    }
    const auto loaded = loadFiles(files);
    ASSERT_EQ(loaded.size(), files.size());
    for (int i = 0; i < 64; ++i) {
        const auto text = std::to_string(i);
        EXPECT_EQ(loaded.at(files[static_cast<std::size_t>(i)]), Bytes(text.begin(), text.end()));
    }
}

TEST_F(PackageLoaderTest, ManifestIsReadIntoACopyOfThePackage) {
    write("package.json", kManifest);
    auto given = package("forecast");
    // The package starts with an outdated manifest, which shows that the loaded one replaces it
    // while the id, URL and launch command are carried over.
    given.manifest = *ExtensionManifest::fromJSON(
        R"({"name": "old", "title": "Old", "description": "d", "icon": "i", "commands": []})");
    auto loaded = loadManifest(given);
    ASSERT_TRUE(loaded) << loaded.error().debugDescription();
    ASSERT_TRUE(loaded->manifest);
    EXPECT_EQ(loaded->manifest, *ExtensionManifest::fromJSON(kManifest));
    EXPECT_EQ(loaded->id, given.id);
    EXPECT_EQ(loaded->url, given.url);
    EXPECT_EQ(loaded->launchCommand, given.launchCommand);
}

TEST_F(PackageLoaderTest, MissingManifestFailsWithItsRecord) {
    std::string log;
    auto loaded = loadManifest(package(), &log);
    ASSERT_FALSE(loaded);
    const auto url = fileURL("package.json").absoluteString();
    // A single record is written without the "KolvaneCommands." in front that the list in
    // sourcesFailure has, so the two texts cannot share a helper.
    EXPECT_EQ(loaded.error().localizedDescription(),
              "Could not load URL: CommandSourceFile(url: " + url + ", isRequired: true)");
    ASSERT_EQ(lines(log).size(), 1u) << log;
    EXPECT_TRUE(lines(log)[0].ends_with(": Could not load data for URL: " + url)) << log;
}

TEST_F(PackageLoaderTest, ManifestThatDoesNotDecodeFails) {
    struct Case {
        std::string_view what;
        std::string contents;
        DecodingError::Kind kind;
    };
    // The kind of the underlying error tells the cases apart, as the outer message is the same for
    // all three. Bytes that are not UTF-8 count as corrupted data, like broken JSON, whereas a
    // missing icon is reported as a missing key.
    const Case cases[] = {
        {"not JSON", "{name", DecodingError::Kind::dataCorrupted},
        {"no icon", R"({"name": "n", "title": "t", "description": "d", "commands": []})",
         DecodingError::Kind::keyNotFound},
        {"not UTF-8", "{\"name\": \"\xff\"}", DecodingError::Kind::dataCorrupted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write("package.json", c.contents);
        std::string log;
        auto loaded = loadManifest(package(), &log);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().localizedDescription(), "Could not decode manifest");
        auto decoding = loaded.error().underlyingAs<DecodingError>();
        ASSERT_TRUE(decoding) << loaded.error().debugDescription();
        EXPECT_EQ(decoding->kind(), c.kind);
        // The file itself was read without trouble, so the loader logs nothing: the error line is
        // for failed reads, not for failed decoding.
        EXPECT_EQ(log, "");
    }
}

TEST_F(PackageLoaderTest, SourcesAreTheShippedAPIAndTheCommandsEntryFile) {
    write("forecast.js", "forecast();");
    write("index.js", "index();");
    // Read from the bundle in use instead of being spelled out, so the test holds when the shipped
    // script changes.
    const auto api = test::readFile(ExtensionPackage::apiFile().url.filePath());
    struct Case {
        std::optional<std::string> command;
        std::string entry;
    };
    // The command "forecast" selects forecast.js, and no command selects index.js. Both files
    // exist in both rounds, so picking the wrong one shows in the content.
    const Case cases[] = {{"forecast", "forecast();"}, {std::nullopt, "index();"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        auto sources = loadSources(package(c.command));
        ASSERT_TRUE(sources) << sources.error().debugDescription();
        EXPECT_EQ(sources->api, api);
        EXPECT_EQ(sources->entryPoint, c.entry);
        EXPECT_FALSE(sources->envData);
        EXPECT_TRUE(sources->hasValidAPI());
    }
}

TEST_F(PackageLoaderTest, SourcesThatCannotBeLoadedListBothRecords) {
    const auto index = fileURL("index.js");
    // A function and not a value, because the cases exchange the bundle and the API file's URL
    // changes with it.
    const auto apiURL = [] { return ExtensionPackage::apiFile().url; };
    struct Case {
        std::string_view what;
        std::function<void()> setUp;
        // The URL of the one error line expected, if any.
        std::function<std::optional<URL>()> logged;
    };
    // Files that are not UTF-8 can still be read, so they cause the same error but no log line. In
    // "ok\xc3\x28" the byte c3 opens a sequence of two, and 28 is no continuation byte; ff and fe
    // do not occur in UTF-8 at all.
    const Case cases[] = {
        {"no entry file", [] {}, [&] { return std::optional(index); }},
        {"entry file not UTF-8", [&] { write("index.js", "ok\xc3\x28"); }, [] { return std::optional<URL>(); }},
        {"no API script",
         [&] {
             write("index.js", "index();");
             useBundleWithAPI(std::nullopt);
         },
         [&] { return std::optional(apiURL()); }},
        {"API script not UTF-8",
         [&] {
             write("index.js", "index();");
             useBundleWithAPI("\xff\xfe");
         },
         [] { return std::optional<URL>(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes the previous case before the next one sets itself up. Removing a file that is not
        // there is no error, which the first round relies on.
        fs::remove(folder.path() / "index.js");
        setModuleBundleForTesting(nullptr);
        c.setUp();
        std::string log;
        auto sources = loadSources(package(), &log);
        ASSERT_FALSE(sources);
        // Evaluated after setUp, so the URL belongs to the bundle that this load used.
        EXPECT_EQ(sources.error().localizedDescription(), sourcesFailure(apiURL(), index));
        const auto logged = c.logged();
        ASSERT_EQ(lines(log).size(), logged ? 1u : 0u) << log;
        if (logged) {
            EXPECT_TRUE(lines(log)[0].ends_with(": Could not load data for URL: " + logged->absoluteString())) << log;
        }
    }
}

TEST_F(PackageLoaderTest, CommandNameThatIsNotAFileNameFailsWithoutReading) {
    std::string log;
    auto sources = loadSources(package("../escape"), &log);
    ASSERT_FALSE(sources);
    EXPECT_EQ(sources.error().localizedDescription(),
              R"(Invalid command name "/escape": it must be one plain file name (not empty, not "." or "..", )"
              R"(without "/" or NUL))");
    // A read of a missing required file would have left an error line, so the empty log shows that
    // the name was refused before that point.
    EXPECT_EQ(log, "");
}

TEST_F(PackageLoaderTest, MakeSourcesCompletesOnTheCallingThread) {
    const auto p = package("forecast");
    const auto entry = *p.commandEntryPointFile();
    const auto apiFile = ExtensionPackage::apiFile();
    struct Case {
        std::string_view what;
        PackageLoader::Files files;
        bool succeeds;
    };
    // Both records must be present under their exact keys. One missing is enough to fail, and the
    // message lists the two of them regardless.
    const Case cases[] = {
        {"both", {{apiFile, Bytes{'a'}}, {entry, Bytes{'e'}}}, true},
        {"no entry", {{apiFile, Bytes{'a'}}}, false},
        {"no API", {{entry, Bytes{'e'}}}, false},
        // Only the records with their flag count: the same URL read as optional is another record.
        {"optional records", {{CommandSourceFile(apiFile.url, false), Bytes{'a'}}, {entry, Bytes{'e'}}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A plain vector without a lock is enough, because the completion has to run before
        // makeSources returns.
        std::vector<std::pair<Result<CommandSources>, std::thread::id>> calls;
        PackageLoader().makeSources(c.files, p, [&](Result<CommandSources> result) {
            calls.emplace_back(std::move(result), std::this_thread::get_id());
        });
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].second, std::this_thread::get_id());
        ASSERT_EQ(calls[0].first.has_value(), c.succeeds);
        if (c.succeeds) {
            EXPECT_EQ(*calls[0].first, (CommandSources{"a", "e", std::nullopt}));
        } else {
            EXPECT_EQ(calls[0].first.error().localizedDescription(), sourcesFailure(apiFile.url, entry.url));
        }
    }
}

// Starts 24 pairs of loads, 48 in all, from one loader before waiting for any, so that they can
// overlap. Each has its own probe, which catches a completion that is lost, repeated or run on the
// test thread.
TEST_F(PackageLoaderTest, ManyLoadsAtOnceEachCompleteOnce) {
    write("package.json", kManifest);
    write("forecast.js", "forecast();");
    constexpr int kLoads = 24;
    std::vector<std::shared_ptr<Probe<Result<CommandSources>>>> sources;
    std::vector<std::shared_ptr<Probe<Result<ExtensionPackage>>>> manifests;
    const PackageLoader loader;
    for (int i = 0; i < kLoads; ++i) {
        sources.push_back(probe<Result<CommandSources>>());
        manifests.push_back(probe<Result<ExtensionPackage>>());
        loader.loadSources(package("forecast"), sources.back()->completion());
        // Loading the manifest needs no launch command, so this package is built without one.
        loader.loadManifest(package(), manifests.back()->completion());
    }
    for (int i = 0; i < kLoads; ++i) {
        auto loaded = sources[static_cast<std::size_t>(i)]->single().value;
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->entryPoint, "forecast();");
        auto manifest = manifests[static_cast<std::size_t>(i)]->single().value;
        ASSERT_TRUE(manifest);
        EXPECT_EQ(manifest->manifest->name, "weather");
    }
}

} // namespace
} // namespace kolvane

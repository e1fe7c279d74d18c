// How installs change the installed folders and the catalogue together: under
// one lock, the folder swapped first and the catalogue after, and a change
// that a killed process left halfway finished or dropped by the next one.
#include "RegistryTestSupport.hpp"

#include "KolvaneCommands/Commands/ExtensionRegistry+Install.hpp"
#include "KolvaneCommands/Commands/PendingSwap.hpp"
#include "Platform/Foundation/FileLock.hpp"
#include "support/ScopedEnvironment.hpp"

#include <fcntl.h>

namespace kolvane {
namespace {

namespace fs = std::filesystem;
using test::FakeExtensionsStorage;

class ExtensionRegistrySwap : public ::testing::Test {
  protected:
    void SetUp() override {
        environment.set("TMPDIR", temporaryRoot.path().string());
        fs::remove_all(extensions());
        fs::remove(pendingFile());
    }
    void TearDown() override {
        fs::remove_all(extensions());
        fs::remove(pendingFile());
    }

    static fs::path extensions() { return ExtensionPackage::extensionDirectory().filePath(); }
    static fs::path pendingFile() { return extensions().parent_path() / "extensions.pending.json"; }
    static fs::path lockFile() { return extensions().parent_path() / "extensions.lock"; }

    // A folder holding the manifest of the extension "swapped" with the given commands.
    static void writeFolder(const fs::path& folder, const std::vector<std::string>& commands) {
        fs::create_directories(folder);
        test::writeFile(folder / "package.json", test::manifestJSON("swapped", commands));
    }

    static std::vector<std::string> commandNames(const ExtensionManifest& manifest) {
        std::vector<std::string> names;
        for (const auto& command : manifest.commands)
            names.push_back(command.name);
        return names;
    }

    static std::vector<std::string> hiddenEntries() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(extensions()))
            if (entry.path().filename().string().starts_with(".")) names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        return names;
    }

    test::TemporaryDirectory temporaryRoot;
    test::TemporaryDirectory archives;
    test::ScopedEnvironment environment;
    std::shared_ptr<FakeExtensionsStorage> storage = std::make_shared<FakeExtensionsStorage>();
    std::shared_ptr<ExtensionRegistry> registry = ExtensionRegistry::make(storage);
    test::RegistryEvents events{registry};
};

TEST_F(ExtensionRegistrySwap, TheCatalogueChangesOnlyOnceTheNewFolderIsInPlaceAndARefusalPutsTheOldOneBack) {
    const auto first = URL::fileURL(archives.path() / "first.zip");
    const auto second = URL::fileURL(archives.path() / "second.zip");
    test::writePackageArchive(first.filePath(), "swapped", "v1");
    test::writePackageArchive(second.filePath(), "swapped", "v2");
    const auto folder = extensions() / "swapped";
    const auto install = [&](const URL& archive) {
        test::Outcome<ExtensionPackage> outcome;
        registry->installPackage(archive, std::nullopt, events.completion(outcome));
        EXPECT_TRUE(test::waitForOutcome(outcome));
        return *outcome.result;
    };
    ASSERT_TRUE(install(first));

    std::optional<std::string> seenByTheCatalogue;
    bool recorded = false;
    storage->onInstall = [&] {
        seenByTheCatalogue = test::readFile(folder / "index.js");
        recorded = fs::exists(pendingFile());
    };
    ASSERT_TRUE(install(second));
    EXPECT_EQ(seenByTheCatalogue, "// v2");
    EXPECT_TRUE(recorded) << "the swap is written down before the catalogue changes";
    EXPECT_FALSE(fs::exists(pendingFile()));

    storage->onInstall = nullptr;
    storage->refusing = {"installExtension"};
    auto refused = install(first);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().debugDescription().find("installExtension refused"), std::string::npos);
    EXPECT_EQ(test::readFile(folder / "index.js"), "// v2");
    EXPECT_EQ(hiddenEntries(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(pendingFile()));
}

TEST_F(ExtensionRegistrySwap, AnInterruptedSwapIsFinishedOrDroppedByWhereTheNewFolderIs) {
    struct Case {
        std::string name;
        // Where the new copy (commands "two") is, and what is at the installed name.
        bool newInPlace;
        bool oldMovedAside;
        std::optional<std::vector<std::string>> committed;
        std::vector<std::string> installedAfter;
    };
    const Case cases[] = {
        {"swapped, catalogue not yet changed", true, false, std::vector<std::string>{"two"}, {"two"}},
        {"killed before the swap", false, false, std::nullopt, {"one"}},
        {"killed with the old folder moved aside", false, true, std::nullopt, {"one"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(extensions());
        const auto target = extensions() / "swapped";
        const auto staging = extensions() / ".swapped.new-11111111-2222-3333-4444-555555555555";
        writeFolder(staging, {"two"});
        const auto identity = PendingSwap::identityOf(staging);
        ASSERT_TRUE(identity);
        if (c.oldMovedAside)
            writeFolder(fs::path(staging.string() + ".old"), {"one"});
        else
            writeFolder(target, {"one"});
        if (c.newInPlace) {
            ASSERT_EQ(::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE), 0);
        }
        const ExtensionInstallation installation{URL::fileURL(archives.path() / "swapped.zip"),
                                                 "UUID-1",
                                                 "someone",
                                                 {{"C-1", "two"}},
                                                 ExtensionInstallation::Date(std::chrono::seconds(5))};
        const PendingSwap pending{"swapped", staging.filename().string(), *identity, installation};
        ASSERT_TRUE(pending.write(pendingFile()));
        const auto callsBefore = storage->count("installExtension");

        // A new registry, as the next process makes one, finishes the change.
        auto next = ExtensionRegistry::make(storage);
        EXPECT_FALSE(fs::exists(pendingFile()));
        if (c.committed) {
            ASSERT_EQ(storage->count("installExtension"), callsBefore + 1);
            EXPECT_EQ(commandNames(*storage->lastInstalled()), *c.committed);
            ASSERT_TRUE(storage->fetchExtension(ExtensionId("swapped", std::string("UUID-1"))).value());
        } else {
            EXPECT_EQ(storage->count("installExtension"), callsBefore);
        }
        auto installed = readManifest(URL::fileURL(target, true));
        ASSERT_TRUE(installed) << installed.error().debugDescription();
        EXPECT_EQ(commandNames(*installed), c.installedAfter);
        EXPECT_EQ(hiddenEntries(), std::vector<std::string>{});
    }
}

TEST_F(ExtensionRegistrySwap, AChangeAnotherProcessIsMakingIsLeftToIt) {
    const auto staging = extensions() / ".swapped.new-66666666-7777-8888-9999-AAAAAAAAAAAA";
    writeFolder(staging, {"two"});
    writeFolder(extensions() / "swapped", {"one"});
    const PendingSwap pending{"swapped", staging.filename().string(), *PendingSwap::identityOf(staging), std::nullopt};
    ASSERT_TRUE(pending.write(pendingFile()));
    auto held = FileLock::tryAcquire(lockFile());
    ASSERT_TRUE(held && *held);
    ASSERT_TRUE(registry->finishInterruptedChange());
    EXPECT_TRUE(fs::exists(pendingFile()));
    EXPECT_TRUE(fs::exists(staging)) << "its staged copy is in use";
    held->reset();
    ASSERT_TRUE(registry->finishInterruptedChange());
    EXPECT_FALSE(fs::exists(pendingFile()));
    EXPECT_FALSE(fs::exists(staging));
}

TEST_F(ExtensionRegistrySwap, StagedAndReplacementCopiesOfKilledInstallsGoAtTheNextInstall) {
    constexpr std::string_view kUUID = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    for (const auto& name : {".kolvane-replacement-" + std::string(kUUID), ".kolvane-replaced-" + std::string(kUUID),
                             ".other.new-" + std::string(kUUID), ".other.new-" + std::string(kUUID) + ".old",
                             std::string(".keep-me"), std::string(".kept.new-not-a-uuid"), std::string("installed")})
        writeFolder(extensions() / name, {"index"});
    // The record's copies beside the extensions folder: one a killed install was writing, and another file.
    const auto recordCopy = extensions().parent_path() / (".extensions.pending.json-" + std::string(kUUID));
    const auto otherFile = extensions().parent_path() / ".extensions.pending.json-mine";
    test::writeFile(recordCopy, "{");
    test::writeFile(otherFile, "mine");
    test::writePackageArchive(archives.path() / "next.zip", "next");
    test::Outcome<ExtensionPackage> outcome;
    registry->installPackage(URL::fileURL(archives.path() / "next.zip"), std::nullopt, events.completion(outcome));
    ASSERT_TRUE(test::waitForOutcome(outcome));
    ASSERT_TRUE(*outcome.result) << outcome.result->error().debugDescription();
    EXPECT_EQ(hiddenEntries(), (std::vector<std::string>{".keep-me", ".kept.new-not-a-uuid"}));
    EXPECT_TRUE(fs::exists(extensions() / "installed" / "package.json"));
    EXPECT_FALSE(fs::exists(recordCopy));
    EXPECT_EQ(test::readFile(otherFile), "mine");
}

TEST(PendingSwap, ARecordReadsBackAsWrittenAndAnUnsafeOneIsRefused) {
    test::TemporaryDirectory folder;
    const auto file = folder.path() / "pending.json";
    const ExtensionInstallation installation{
        URL::fileURL("/tmp/a b.zip"),
        "UUID-2",
        "someone",
        {{"C-1", "one"}, {"C-2", "two"}},
        ExtensionInstallation::Date(std::chrono::nanoseconds(1'734'480'000'123'456'789))};
    const PendingSwap pending{"UUID-2", ".UUID-2.new-9", "2049:123456789012", installation};
    ASSERT_TRUE(pending.write(file));
    auto read = PendingSwap::read(file);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->folder, "UUID-2");
    EXPECT_EQ((*read)->staging, ".UUID-2.new-9");
    EXPECT_EQ((*read)->identity, "2049:123456789012");
    ASSERT_TRUE((*read)->installation);
    EXPECT_EQ((*read)->installation->packageURL, installation.packageURL);
    EXPECT_EQ((*read)->installation->commands, installation.commands);
    EXPECT_EQ((*read)->installation->version, installation.version);
    EXPECT_EQ((*read)->installation->username, "someone");

    auto missing = PendingSwap::read(folder.path() / "none.json");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    for (const auto* text : {R"({"folder": "..", "staging": ".x.new-1", "identity": "1:2"})",
                             R"({"folder": "x", "staging": "../../elsewhere", "identity": "1:2"})",
                             R"({"folder": "x", "staging": ".x.new-1"})", "[]", "not json"}) {
        SCOPED_TRACE(text);
        auto refused = PendingSwap::fromJSON(text);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(
            refused.error().localizedDescription().starts_with("Invalid record of an interrupted installation"));
    }
}

} // namespace
} // namespace kolvane

#include "RegistryTestSupport.hpp"

#include "support/ScopedEnvironment.hpp"

#include <latch>
#include <sys/stat.h>

namespace kolvane {
namespace {

namespace fs = std::filesystem;
using test::FakeExtensionsStorage;

// Each test installs under names of its own, with its own temporary folder so
// that leftovers of unpacking can be seen.
class ExtensionRegistryInstall : public ::testing::Test {
  protected:
    void SetUp() override {
        environment.set("TMPDIR", temporaryRoot.path().string());
        registry->setArchiveLimits({100, 64 * 1024});
    }

    fs::path extensions() const { return ExtensionPackage::extensionDirectory().filePath(); }
    bool temporaryFoldersLeft() const { return !fs::is_empty(temporaryRoot.path()); }
    URL archiveURL(const std::string& name) const { return URL::fileURL(archives.path() / name); }

    Result<ExtensionPackage> install(const URL& archive, std::optional<ExtensionInstallation> installation = {}) {
        test::Outcome<ExtensionPackage> outcome;
        registry->installPackage(archive, std::move(installation), events.completion(outcome));
        EXPECT_TRUE(test::waitForOutcome(outcome));
        return *outcome.result;
    }

    ExtensionInstallation installation(const URL& archive, std::string uuid) {
        return ExtensionInstallation{archive, std::move(uuid), "someone", {{"C-1", "index"}}, {}};
    }

    test::TemporaryDirectory temporaryRoot;
    test::TemporaryDirectory archives;
    test::ScopedEnvironment environment;
    std::shared_ptr<FakeExtensionsStorage> storage = std::make_shared<FakeExtensionsStorage>();
    std::shared_ptr<ExtensionRegistry> registry = ExtensionRegistry::make(storage);
    test::RegistryEvents events{registry};
};

TEST_F(ExtensionRegistryInstall, OnlyZipArchivesByTheirNameAreTaken) {
    struct Case {
        std::string name;
        bool accepted;
    };
    const Case cases[] = {
        {"names-lower.zip", true}, {"names-upper.ZIP", true}, {"names-mixed.Zip", true},
        {"names.tar", false},      {"names", false},          {"names.zip.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writePackageArchive(archives.path() / c.name, "names");
        events.events.clear();
        auto result = install(archiveURL(c.name));
        if (c.accepted) {
            ASSERT_TRUE(result) << result.error().debugDescription();
            EXPECT_EQ(events.events.size(), 1u);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().localizedDescription(), "Package must be a zip archive");
            EXPECT_TRUE(events.events.empty()) << "no rebuild and no notification";
        }
    }
}

TEST_F(ExtensionRegistryInstall, InstallsTheArchivesFolderAsADevelopmentPackage) {
    test::writePackageArchive(archives.path() / "weather.zip", "install-dev");
    test::RegistryEvents ordered(registry, "extension_install-dev.index__dev");
    test::Outcome<ExtensionPackage> outcome;
    registry->installPackage(archiveURL("weather.zip"), std::nullopt, ordered.completion(outcome));
    ASSERT_TRUE(test::waitForOutcome(outcome));

    ASSERT_TRUE(*outcome.result) << outcome.result->error().debugDescription();
    const auto& package = **outcome.result;
    EXPECT_EQ(package.id.rawValue(), "install-dev__dev");
    EXPECT_EQ(package.url.filePath(), extensions() / "install-dev");
    EXPECT_FALSE(package.manifest);
    EXPECT_FALSE(package.launchCommand);
    EXPECT_EQ(test::readFile(extensions() / "install-dev" / "index.js"), "// v1");
    EXPECT_TRUE(fs::exists(extensions() / "install-dev" / "package.json"));
    EXPECT_EQ(storage->lastInstalled()->name, "install-dev");
    // Rebuilt, then notified, then completed, all on the main thread.
    EXPECT_TRUE(outcome.onMainThread);
    EXPECT_EQ(outcome.events, std::vector<std::string>{"notification (cached)"});
    EXPECT_FALSE(temporaryFoldersLeft());
}

TEST_F(ExtensionRegistryInstall, ReinstallingReplacesTheFolderOnlyOnceTheStorageAgrees) {
    const auto first = archiveURL("first.zip");
    const auto second = archiveURL("second.zip");
    test::writePackageArchive(first.filePath(), "reinstall", "v1");
    test::writePackageArchive(second.filePath(), "reinstall", "v2");
    const auto folder = extensions() / "C0FFEE-REINSTALL";

    ASSERT_TRUE(install(first, installation(first, "C0FFEE-REINSTALL")));
    test::writeFile(folder / "left-over.txt", "from v1");
    auto replaced = install(second, installation(second, "C0FFEE-REINSTALL"));
    ASSERT_TRUE(replaced) << replaced.error().debugDescription();
    EXPECT_EQ(replaced->id.rawValue(), "reinstall__C0FFEE-REINSTALL");
    EXPECT_EQ(test::readFile(folder / "index.js"), "// v2");
    EXPECT_FALSE(fs::exists(folder / "left-over.txt"));
    EXPECT_EQ(storage->count("installExtension"), 2u);

    storage->refusing = {"installExtension"};
    auto refused = install(first, installation(first, "C0FFEE-REINSTALL"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().localizedDescription(), "Could not install package: " + first.absoluteString());
    EXPECT_NE(refused.error().debugDescription().find("installExtension refused"), std::string::npos);
    EXPECT_EQ(test::readFile(folder / "index.js"), "// v2");
    // Nothing is left beside the installed folder, nor in the temporary folder.
    for (const auto& entry : fs::directory_iterator(extensions()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".C0FFEE-REINSTALL")) << entry.path();
    EXPECT_FALSE(temporaryFoldersLeft());
}

TEST_F(ExtensionRegistryInstall, RefusesUnsafeArchivesBeforeAnythingIsInPlace) {
    struct Case {
        std::string name;
        std::function<void(test::ZipWriter&)> build;
        std::string reason;
    };
    const auto package = [](test::ZipWriter& zip) {
        zip.folder("package/");
        zip.file("package/package.json", test::manifestJSON("unsafe"));
    };
    const Case cases[] = {
        {"link", [&](auto& zip) { package(zip), zip.link("package/index.js", "/etc/passwd"); },
         "Archive entry \"package/index.js\" is a symbolic link"},
        {"dotdot", [&](auto& zip) { package(zip), zip.file("package/../../escaped.js", "x"); },
         "Archive entry \"package/../../escaped.js\" leads outside the archive with \"..\""},
        {"absolute", [&](auto& zip) { package(zip), zip.file("/tmp/escaped.js", "x"); },
         "Archive entry \"/tmp/escaped.js\" has an absolute path"},
        {"file-root", [](auto& zip) { zip.file("package.json", test::manifestJSON("unsafe")); },
         "The top-level entry \"package.json\" of the archive is not a folder: a package is one folder"},
        {"declared-bomb",
         [&](auto& zip) {
             package(zip);
             zip.add({"package/big.bin", "small", 0100644, 1 << 20});
         },
         "Archive unpacks to more than 65536 bytes"},
        {"real-bomb", [&](auto& zip) { package(zip), zip.file("package/big.bin", std::string(70'000, '\0')); },
         "Archive unpacks to more than 65536 bytes"},
        {"many",
         [&](auto& zip) {
             package(zip);
             for (int index = 0; index < 100; ++index)
                 zip.file("package/" + std::to_string(index), "");
         },
         "Archive has more than 100 entries"},
        {"lying-size",
         [&](auto& zip) {
             package(zip);
             zip.add({.name = "package/big.bin", .declaredSize = 10, .deflated = test::deflatedZeros(1 << 20)});
         },
         "Archive entry \"package/big.bin\" unpacks to more than the 10 bytes it declares"},
        {"encrypted",
         [&](auto& zip) {
             package(zip);
             zip.add({.name = "package/index.js", .contents = std::string(20, 'x'), .flags = 1});
         },
         "Archive entry \"package/index.js\" is encrypted: a package archive must not be encrypted"},
        {"two-folders",
         [&](auto& zip) {
             package(zip);
             zip.file("package/index.js", "");
             zip.folder("second/");
         },
         "The archive holds more than one top-level folder (\"package\", \"second\"): a package is one folder"},
        {"no-scripts", [&](auto& zip) { package(zip); }, "the command 'index' has no script: 'index.js' is missing"},
        {"hidden-only", [](auto& zip) { zip.file(".hidden", ""); }, "Could not get archive path at: "},
        {"no-manifest", [](auto& zip) { zip.folder("package/"), zip.file("package/index.js", ""); }, "Could not read "},
        {"not-a-zip", [](auto&) {}, "Not a zip archive: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto archive = archiveURL(c.name + ".zip");
        test::ZipWriter zip;
        c.build(zip);
        if (c.name == "not-a-zip")
            test::writeFile(archive.filePath(), "plain text");
        else
            zip.write(archive.filePath());
        auto result = install(archive);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().localizedDescription(), "Could not install package: " + archive.absoluteString());
        EXPECT_NE(result.error().debugDescription().find(c.reason), std::string::npos)
            << result.error().debugDescription();
        EXPECT_FALSE(fs::exists(extensions() / "unsafe"));
        EXPECT_FALSE(fs::exists(fs::path("/tmp/escaped.js")));
        EXPECT_FALSE(temporaryFoldersLeft());
    }
    EXPECT_EQ(storage->count("installExtension"), 0u);
}

TEST_F(ExtensionRegistryInstall, ARefusedArchiveLeavesTheInstalledVersionAsItWas) {
    test::writePackageArchive(archives.path() / "good.zip", "kept", "v1");
    ASSERT_TRUE(install(archiveURL("good.zip")));
    const auto folder = extensions() / "kept";

    registry->setArchiveLimits({100, 8 << 20});
    struct Case {
        std::string name;
        std::function<void(test::ZipWriter&)> build;
        std::string reason;
    };
    const Case cases[] = {
        {"manifest-only", [](auto& zip) { zip.file("package/package.json", test::manifestJSON("kept")); },
         "the command 'index' has no script: 'index.js' is missing"},
        {"huge-manifest",
         [](auto& zip) {
             zip.file("package/package.json", std::string(4 << 20, ' ') + test::manifestJSON("kept"));
             zip.file("package/index.js", "// v2");
         },
         "The manifest package.json is larger than 4194304 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ZipWriter zip;
        zip.folder("package/");
        c.build(zip);
        zip.write(archives.path() / (c.name + ".zip"));
        auto result = install(archiveURL(c.name + ".zip"));
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().debugDescription().find(c.reason), std::string::npos)
            << result.error().debugDescription();
        EXPECT_EQ(test::readFile(folder / "index.js"), "// v1");
        EXPECT_FALSE(temporaryFoldersLeft());
    }
    EXPECT_EQ(storage->count("installExtension"), 1u);
}

TEST_F(ExtensionRegistryInstall, AFinderArchiveInstallsItsPackageWithoutTheMetadata) {
    test::ZipWriter zip;
    zip.folder("__MACOSX/");
    zip.file("__MACOSX/._package", "resource fork");
    zip.folder("package/");
    zip.file("package/.DS_Store", "view");
    zip.file("package/package.json", test::manifestJSON("finder"));
    zip.file("package/index.js", "// finder");
    zip.write(archives.path() / "finder.zip");
    auto result = install(archiveURL("finder.zip"));
    ASSERT_TRUE(result) << result.error().debugDescription();
    EXPECT_EQ(test::readFile(extensions() / "finder" / "index.js"), "// finder");
    EXPECT_FALSE(fs::exists(extensions() / "finder" / ".DS_Store"));
}

TEST_F(ExtensionRegistryInstall, AFIFONamedLikeAnArchiveIsRefusedWithoutWaiting) {
    const auto fifo = archives.path() / "pipe.zip";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto result = install(archiveURL("pipe.zip"));
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().debugDescription().find("Not a regular file: " + fifo.string()), std::string::npos)
        << result.error().debugDescription();
    EXPECT_FALSE(temporaryFoldersLeft());
}

TEST_F(ExtensionRegistryInstall, ManifestNamesThatAreNoFolderNameInstallNothing) {
    fs::create_directories(extensions());
    test::writeFile(extensions().parent_path() / "keep.txt", "kept");
    for (const std::string name : {"..", "a/b", "."}) {
        SCOPED_TRACE(name);
        test::ZipWriter zip;
        zip.folder("package/");
        zip.file("package/package.json", test::manifestJSON(name));
        zip.file("package/index.js", "");
        zip.write(archives.path() / "bad-name.zip");
        auto result = install(archiveURL("bad-name.zip"));
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().debugDescription().find("it must be one plain file name"), std::string::npos)
            << result.error().debugDescription();
        EXPECT_EQ(test::readFile(extensions().parent_path() / "keep.txt"), "kept");
        EXPECT_TRUE(fs::is_directory(extensions()));
    }
}

TEST_F(ExtensionRegistryInstall, NoCompletionWhenTheRegistryIsGoneBeforeItsWorkRuns) {
    DispatchQueue queue("test.registry", QoS::userInitiated);
    auto owned = ExtensionRegistry::make(storage, queue);
    std::latch release(1);
    queue.async([&] { release.wait(); });

    bool installed = false, uninstalled = false, commandUninstalled = false, templated = false;
    test::writePackageArchive(archives.path() / "gone.zip", "gone");
    owned->installPackage(archiveURL("gone.zip"), std::nullopt, [&](auto) { installed = true; });
    owned->uninstallPackage(ExtensionId("gone", std::nullopt), [&](auto) { uninstalled = true; });
    owned->uninstallCommand(ExtensionCommand{}, [&](auto) { commandUninstalled = true; });
    owned->installTemplate("list", "Gone", "", URL::fileURL(archives.path(), true), [&](auto) { templated = true; });
    owned.reset();
    release.count_down();
    queue.sync([] {});
    drainMainQueue();

    EXPECT_FALSE(installed || uninstalled || commandUninstalled || templated);
    EXPECT_TRUE(storage->calls().empty());
    EXPECT_FALSE(fs::exists(extensions() / "gone"));
}

TEST_F(ExtensionRegistryInstall, UninstallingTheLastCommandTakesTheExtensionAlong) {
    test::ZipWriter zip;
    zip.folder("package/");
    zip.file("package/package.json", test::manifestJSON("two-commands", {"first", "second"}));
    zip.file("package/first.js", "");
    zip.file("package/second.js", "");
    zip.write(archives.path() / "two.zip");
    ASSERT_TRUE(install(archiveURL("two.zip")));
    const auto folder = extensions() / "two-commands";
    const ExtensionId extension("two-commands", std::nullopt);
    auto commands = registry->allInstalledCommands();
    ASSERT_EQ(commands.size(), 2u);

    // Both at once: the work runs one operation at a time, and the second counts
    // what the first left.
    test::Outcome<Unit> first, second;
    registry->uninstallCommand(commands[0], events.completion(first));
    registry->uninstallCommand(commands[1], events.completion(second));
    ASSERT_TRUE(test::waitForOutcome(first));
    EXPECT_TRUE(*first.result);
    ASSERT_TRUE(test::waitForOutcome(second));
    EXPECT_TRUE(*second.result);
    EXPECT_EQ(storage->count("uninstallCommand"), 2u);
    EXPECT_EQ(storage->count("uninstallExtension"), 1u);
    EXPECT_FALSE(storage->knows(extension));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(registry->allInstalledCommands().empty());
}

TEST_F(ExtensionRegistryInstall, UninstallingOneOfTwoCommandsKeepsTheExtension) {
    test::ZipWriter zip;
    zip.folder("package/");
    zip.file("package/package.json", test::manifestJSON("keep-one", {"first", "second"}));
    zip.file("package/first.js", "");
    zip.file("package/second.js", "");
    zip.write(archives.path() / "keep.zip");
    ASSERT_TRUE(install(archiveURL("keep.zip")));
    auto commands = registry->allInstalledCommands();
    ASSERT_EQ(commands.size(), 2u);

    test::Outcome<Unit> outcome;
    registry->uninstallCommand(commands[0], events.completion(outcome));
    ASSERT_TRUE(test::waitForOutcome(outcome));
    ASSERT_TRUE(*outcome.result);
    EXPECT_TRUE(storage->knows(ExtensionId("keep-one", std::nullopt)));
    EXPECT_TRUE(fs::exists(extensions() / "keep-one" / "package.json"));
    EXPECT_EQ(registry->allInstalledCommands().size(), 1u);

    // A command the catalogue does not list goes alone.
    auto unlisted = commands[0];
    unlisted.extension.name = "not-listed";
    test::Outcome<Unit> alone;
    registry->uninstallCommand(unlisted, events.completion(alone));
    ASSERT_TRUE(test::waitForOutcome(alone));
    ASSERT_TRUE(*alone.result);
    EXPECT_EQ(storage->count("uninstallExtension"), 0u);
}

TEST_F(ExtensionRegistryInstall, RefusedUninstallsKeepTheFilesAndSayWhy) {
    test::writePackageArchive(archives.path() / "refuse.zip", "refuse");
    ASSERT_TRUE(install(archiveURL("refuse.zip")));
    const auto command = registry->allInstalledCommands().at(0);
    storage->refusing = {"uninstallExtension", "uninstallCommand"};

    test::Outcome<Unit> package, single;
    registry->uninstallPackage(ExtensionId("refuse", std::nullopt), events.completion(package));
    registry->uninstallCommand(command, events.completion(single));
    ASSERT_TRUE(test::waitForOutcome(package));
    ASSERT_TRUE(test::waitForOutcome(single));
    ASSERT_FALSE(*package.result);
    EXPECT_EQ(package.result->error().localizedDescription(), "Could not uninstall package: refuse__dev");
    ASSERT_FALSE(*single.result);
    EXPECT_EQ(single.result->error().localizedDescription(), "Could not uninstall command: refuse.index__dev");
    EXPECT_TRUE(single.onMainThread);
    EXPECT_EQ(single.events.size(), package.events.size() + 1) << "each failure follows its own notification";
    EXPECT_TRUE(fs::exists(extensions() / "refuse" / "package.json"));
}

TEST_F(ExtensionRegistryInstall, UninstallingAnExtensionWithoutAFolderSucceeds) {
    const ExtensionId id("never-on-disk", std::nullopt);
    test::Outcome<Unit> outcome;
    registry->uninstallPackage(id, events.completion(outcome));
    ASSERT_TRUE(test::waitForOutcome(outcome));
    EXPECT_TRUE(*outcome.result);
    EXPECT_EQ(storage->count("uninstallExtension"), 1u);
}

} // namespace
} // namespace kolvane

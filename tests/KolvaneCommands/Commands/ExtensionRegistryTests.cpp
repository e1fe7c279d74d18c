/*
 * Checks how ExtensionRegistry reads, caches and saves through its storage, with an in-memory fake
 * in place of the real one. The command cache is the main subject: the first read of all commands
 * builds it, lookups by key use it, and a finished operation such as an uninstall rebuilds it.
 * Other tests cover how storage failures reach the caller. The last one loads a package from a
 * folder and follows the stored preferences into its launch command.
 */
#include "RegistryTestSupport.hpp"

#include <algorithm>

namespace kolvane {
namespace {

using test::FakeExtensionsStorage;

// Goes through the JSON decoder instead of filling the struct by hand, so the fake holds manifests
// of the shape the real decoder makes.
ExtensionManifest manifest(const std::string& name, std::vector<std::string> commands = {"index"}) {
    auto decoded = ExtensionManifest::fromJSON(test::manifestJSON(name, commands));
    EXPECT_TRUE(decoded);
    return *decoded;
}

// Keeps the order of the input, which lets a test compare the order in which commands were
// returned.
std::vector<std::string> keys(const std::vector<ExtensionCommand>& commands) {
    std::vector<std::string> keys;
    for (const auto& command : commands)
        keys.push_back(command.key());
    return keys;
}

TEST(ExtensionRegistry, CommandLookupNeedsTheCacheBuiltFirst) {
    auto storage = std::make_shared<FakeExtensionsStorage>();
    storage->add(FakeExtensionsStorage::details(manifest("weather", {"today", "week"}), std::nullopt));
    auto registry = ExtensionRegistry::make(storage);

    // A lookup does not build the cache itself, so the command is not found although the storage
    // has it.
    EXPECT_FALSE(registry->command("extension_weather.today__dev"));
    // This first read fetches from the storage and returns the commands in storage order, so it is
    // compared unsorted. Without a uuid, a key reads "extension_", the extension, a dot, the
    // command and "__dev".
    EXPECT_EQ(keys(registry->allInstalledCommands()),
              (std::vector<std::string>{"extension_weather.today__dev", "extension_weather.week__dev"}));
    auto found = registry->command("extension_weather.week__dev");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "week");

    // Later reads come from the cache, in no defined order.
    auto again = keys(registry->allInstalledCommands());
    std::ranges::sort(again);
    EXPECT_EQ(again, (std::vector<std::string>{"extension_weather.today__dev", "extension_weather.week__dev"}));
    // Two reads of the list and two lookups have cost a single fetch.
    EXPECT_EQ(storage->count("fetchCommands"), 1u);
}

TEST(ExtensionRegistry, FailedFetchLeavesAnEmptyCacheUntilAnOperationRebuildsIt) {
    auto storage = std::make_shared<FakeExtensionsStorage>();
    storage->add(FakeExtensionsStorage::details(manifest("weather"), std::nullopt));
    // The refused fetch still counts as building the cache, with nothing in it.
    storage->refusing = {"fetchCommands"};
    auto registry = ExtensionRegistry::make(storage);
    EXPECT_TRUE(registry->allInstalledCommands().empty());

    storage->refusing.clear();
    // The storage would answer now, but the empty cache is already in place and is not fetched
    // again.
    EXPECT_TRUE(registry->allInstalledCommands().empty());
    EXPECT_FALSE(registry->command("extension_weather.index__dev"));

    test::Outcome<Unit> outcome;
    test::RegistryEvents events(registry);
    // Uninstalling an extension that the storage does not know is enough: the fake erases nothing
    // and succeeds, and the cache is rebuilt afterwards.
    registry->uninstallPackage(ExtensionId("other", std::nullopt), events.completion(outcome));
    ASSERT_TRUE(test::waitForOutcome(outcome));
    EXPECT_TRUE(registry->command("extension_weather.index__dev"));
}

TEST(ExtensionRegistry, ALaterCommandWithTheSameKeyWinsInTheCache) {
    auto storage = std::make_shared<FakeExtensionsStorage>();
    const Extension extension{std::nullopt, "weather", "Weather", "icon.png", std::nullopt};
    ExtensionCommand first{extension, std::nullopt, "today", "First", "", std::nullopt, std::nullopt, "view"};
    // Only the title differs, so both commands have the same key and compete for one place in the
    // cache.
    ExtensionCommand second = first;
    second.title = "Second";
    storage->addCommands({first, second});
    auto registry = ExtensionRegistry::make(storage);

    // The read that builds the cache returns the fetched list itself, duplicates included. The
    // next read comes from the cache, which has one entry per key, so the count falls from 2 to 1.
    const auto built = registry->allInstalledCommands();
    ASSERT_EQ(built.size(), 2u);
    EXPECT_EQ(built[0].title, "First");
    EXPECT_EQ(built[1].title, "Second");
    EXPECT_EQ(registry->command(first.key())->title, "Second");
    EXPECT_EQ(registry->allInstalledCommands().size(), 1u);
}

TEST(ExtensionRegistry, FailedFetchesReadAsNothing) {
    auto storage = std::make_shared<FakeExtensionsStorage>();
    storage->add(FakeExtensionsStorage::details(manifest("weather"), std::nullopt));
    auto registry = ExtensionRegistry::make(storage);
    EXPECT_EQ(registry->fetchAllExtensions().size(), 1u);
    EXPECT_TRUE(registry->fetchExtension(ExtensionId("weather", std::nullopt)));

    // The fake records a fetch of all extensions under "fetchExtensions", so that is the name to
    // refuse. Callers get an empty list or an absent value and cannot tell a failure from nothing
    // being installed.
    storage->refusing = {"fetchExtensions", "fetchExtension"};
    EXPECT_TRUE(registry->fetchAllExtensions().empty());
    EXPECT_FALSE(registry->fetchExtension(ExtensionId("weather", std::nullopt)));
}

TEST(ExtensionRegistry, SavingPreferencesPassesTheStorageFailureOnAndKeepsTheCache) {
    auto storage = std::make_shared<FakeExtensionsStorage>();
    auto details = FakeExtensionsStorage::details(manifest("weather"), std::nullopt);
    storage->add(details);
    auto registry = ExtensionRegistry::make(storage);

    auto preferences = details.preferences;
    preferences->front().value = "secret";
    ASSERT_TRUE(registry->saveExtensionPreferences(details.extension.id(), preferences));
    EXPECT_EQ(registry->fetchExtension(details.extension.id())->preferences->front().value, "secret");
    // Absent preferences are a valid argument and are saved like any others.
    ASSERT_TRUE(registry->saveCommandPreferences(details.commands.front().command, std::nullopt));

    storage->refusing = {"saveExtensionPreferences", "saveCommandPreferences"};
    auto failed = registry->saveExtensionPreferences(details.extension.id(), preferences);
    ASSERT_FALSE(failed);
    // The storage's own message arrives without any wrapping, unlike a failed template install.
    EXPECT_EQ(failed.error().localizedDescription(), "saveExtensionPreferences refused");
    failed = registry->saveCommandPreferences(details.commands.front().command, std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().localizedDescription(), "saveCommandPreferences refused");
    // None of the saves, accepted or refused, made the registry fetch commands.
    EXPECT_EQ(storage->count("fetchCommands"), 0u);
}

// Where the completion leaves its result for the waiting test. The mutex is needed because the two
// may run on different threads.
struct LoadedPackage {
    std::optional<Result<ExtensionPackage>> result;
    std::mutex mutex;
};

// Blocks until the registry has called back. The slot is shared with the callback, so it stays
// alive for as long as either side needs it.
Result<ExtensionPackage> loadPackage(ExtensionRegistry& registry, ExtensionPackage package,
                                     const ExtensionCommand& command) {
    auto loaded = std::make_shared<LoadedPackage>();
    registry.loadPackage(std::move(package), command, [loaded](Result<ExtensionPackage> result) {
        std::lock_guard guard(loaded->mutex);
        loaded->result = std::move(result);
    });
    // Each poll takes the lock only for the check, so the completion can get in between.
    EXPECT_TRUE(test::waitFor([&] {
        std::lock_guard guard(loaded->mutex);
        return loaded->result.has_value();
    }));
    std::lock_guard guard(loaded->mutex);
    return *loaded->result;
}

TEST(ExtensionRegistry, LoadPackageMergesStoredPreferencesAndReadsTheManifest) {
    test::TemporaryDirectory folder;
    test::writeFile(folder.path() / "package.json", test::manifestJSON("weather", {"today"}));
    auto storage = std::make_shared<FakeExtensionsStorage>();
    auto details = FakeExtensionsStorage::details(manifest("weather", {"today"}), std::nullopt);
    // The manifest on disk has no such value, so finding "secret" in the loaded package proves
    // that it came from the storage.
    details.preferences->front().value = "secret";
    storage->add(details);
    auto registry = ExtensionRegistry::make(storage);
    const auto& command = details.commands.front().command;

    auto loaded =
        loadPackage(*registry, ExtensionPackage(details.extension.id(), URL::fileURL(folder.path(), true)), command);
    ASSERT_TRUE(loaded) << loaded.error().debugDescription();
    ASSERT_TRUE(loaded->manifest);
    EXPECT_EQ(loaded->manifest->name, "weather");
    ASSERT_TRUE(loaded->launchCommand);
    // The identifier has no "extension_" prefix, unlike the key used for cache lookups.
    EXPECT_EQ(loaded->launchCommand->id.rawValue(), "weather.today__dev");
    ASSERT_TRUE(loaded->launchCommand->preferences);
    // Preferences of the extension come first, then those of the command: "token" with its stored
    // value, then "todayPref".
    ASSERT_EQ(loaded->launchCommand->preferences->size(), 2u);
    EXPECT_EQ((*loaded->launchCommand->preferences)[0].name, "token");
    EXPECT_EQ((*loaded->launchCommand->preferences)[0].value, "secret");
    EXPECT_EQ((*loaded->launchCommand->preferences)[1].name, "todayPref");

    // An extension the storage does not know gives an empty list, not an absent one.
    auto unknown = command;
    // Only the name in the command changes. The folder still has a readable manifest, so the load
    // succeeds and just the storage lookup comes back empty.
    unknown.extension.name = "unknown";
    loaded =
        loadPackage(*registry, ExtensionPackage(unknown.extension.id(), URL::fileURL(folder.path(), true)), unknown);
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(loaded->launchCommand->preferences);
    EXPECT_TRUE(loaded->launchCommand->preferences->empty());

    // The loader's failure reaches the completion as it made it.
    test::TemporaryDirectory empty;
    loaded =
        loadPackage(*registry, ExtensionPackage(details.extension.id(), URL::fileURL(empty.path(), true)), command);
    ASSERT_FALSE(loaded);
    // Only the start of the message is fixed, since the rest depends on the temporary folder.
    // There is no package.json in it to read.
    EXPECT_TRUE(loaded.error().localizedDescription().starts_with("Could not load URL: "))
        << loaded.error().localizedDescription();
}

} // namespace
} // namespace kolvane

#pragma once
#include "KolvaneCommands/API/ExtensionsStorage.hpp"
#include "KolvaneCommands/Commands/ExtensionInstallation.hpp"
#include "KolvaneKit/Storage/SQLiteBusyWait.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace kolvane::launcher {

// The launcher's catalogue in one SQLite file: extensions in the order they
// were first installed, their commands in manifest order, the manifest as
// installed, and the preference values of each extension and command (password
// values included: they are kept only here, never printed). The file is
// private to the user (0600) and shared safely by several processes: WAL
// journal, a busy timeout, and one transaction per change. Preference values
// survive a reinstall. Safe from any thread.
class SQLiteExtensionsStorage final : public ExtensionsStorage {
  public:
    // The schema this build writes; `PRAGMA user_version` holds it.
    static constexpr int kSchemaVersion = 1;
    static constexpr int kBusyTimeoutMilliseconds = 30'000;

    // Opens the catalogue, creating it or bringing an older schema up to date.
    // Fails for a file that is no catalogue, or one of a newer schema.
    static Result<std::shared_ptr<SQLiteExtensionsStorage>> open(const std::filesystem::path& file);
    // "extensions.sqlite3" in the launcher's application-support folder.
    static Result<std::filesystem::path> defaultFile();
    ~SQLiteExtensionsStorage() override;

    Result<std::vector<ExtensionCommand>> fetchAllCommands() override;
    Result<std::vector<ExtensionCommand>> fetchCommands(std::size_t limit) override;
    Result<std::vector<Extension>> fetchAllExtensions() override;
    Result<Unit> uninstallCommand(const ExtensionCommand& command) override;
    Result<std::vector<Extension>> fetchExtensions(std::size_t limit) override;
    Result<std::optional<ExtensionDetails>> fetchExtension(const ExtensionId& id) override;
    Result<Unit> installExtension(const ExtensionManifest& manifest,
                                  const std::optional<ExtensionInstallation>& installation) override;
    // Replace every stored value of the extension (or command) with the values
    // the list carries.
    Result<Unit> saveExtensionPreferences(const ExtensionId& id, const Preferences& preferences) override;
    Result<Unit> saveCommandPreferences(const ExtensionCommand& command, const Preferences& preferences) override;
    Result<Unit> uninstallExtension(const ExtensionId& id) override;

    // Sets (or, for an absent value, clears) the named values of the extension,
    // or of its command, in one transaction, leaving other values alone: what
    // processes that change different values at the same time need.
    using Values = std::vector<std::pair<std::string, std::optional<std::string>>>;
    Result<Unit> setPreferenceValues(const ExtensionId& extension, const std::optional<std::string>& command,
                                     const Values& values);
    // The manifest as it was installed.
    Result<std::optional<ExtensionManifest>> installedManifest(const ExtensionId& id);

    explicit SQLiteExtensionsStorage(sqlite3* database);

  private:
    // Set before the first statement; outlives the connection.
    SQLiteBusyWait busyWait_{std::chrono::milliseconds(kBusyTimeoutMilliseconds)};
    std::mutex mutex_;
    // Guarded by mutex_.
    sqlite3* database_;
};

} // namespace kolvane::launcher

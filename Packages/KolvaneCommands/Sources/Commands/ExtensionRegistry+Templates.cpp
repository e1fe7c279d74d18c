/*
 * Turns a bundled template into two folders: a development copy at the chosen location and a
 * runnable copy among the installed extensions. The work runs on the registry's queue: it checks
 * the names, reads the template's manifest once and derives one variant for each copy. Each copy
 * is built in a tracked staging folder and only then moved to its final name. The development copy
 * comes first and needs no lock; the runnable one is built and swapped in under the lock on the
 * installed extensions. A failure in the second step leaves the finished development copy in
 * place.
 */
#include "KolvaneCommands/Commands/Bundle+Module.hpp"
#include "KolvaneCommands/Commands/ExtensionRegistry+Install.hpp"
#include "KolvaneCommands/Commands/ExtensionRegistry.hpp"
#include "KolvaneCommands/Commands/PathComponent.hpp"
#include "KolvaneKit/Extensions/FileManager+Additions.hpp"
#include "KolvaneKit/Extensions/String+NameCharacters.hpp"
#include "KolvaneKit/Helpers/InterruptCleanup.hpp"
#include "KolvaneKit/Helpers/MarkedFolder.hpp"
#include "KolvaneKit/Logging/FileLogger.hpp"
#include "Platform/Text/CaseMapping.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>

KOLVANE_FILE_LOGGER(::kolvane::Logger::Category::commands())

namespace kolvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTypesPackage = "@types/kolvane-commands";
// Where the development copy keeps its own copy of the API's declarations,
// relative to its package.json: a path into the build or the installation
// would break as soon as either moves. The template's tsconfig.json maps
// "kolvane-commands" there.
constexpr std::string_view kTypesFolder = "types/kolvane-commands";
// copyTypes copies these by name, so another file in the API folder reaches no development copy
// until it is listed here.
constexpr std::string_view kTypesFiles[] = {"index.d.ts", "package.json"};

std::unexpected<KolvaneError> failure(std::string message) {
    return std::unexpected(KolvaneError(std::move(message)));
}

// Only the number is kept, so the code must come from a file system call, whose values are errno
// numbers.
std::unexpected<KolvaneError> fileFailure(const std::error_code& error, std::string context) {
    return std::unexpected(KolvaneError::wrapping(makePOSIXError(error.value(), std::move(context))));
}

URL templatesFolder() {
    return moduleBundle()->bundleURL().appendingPathComponent("templates", true);
}

// The parts of a name that may hold "/": each must be one plain path component,
// so that the development folder stays inside the chosen location.
Result<std::vector<std::string>> nameParts(const std::string& name) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Each part is checked as soon as it is cut, the last one included. "team/tool" gives "team"
    // and "tool"; "team/" gives "team" and then an empty part, which is refused.
    for (;;) {
        const auto stop = name.find('/', start);
        parts.push_back(name.substr(start, stop == std::string::npos ? std::string::npos : stop - start));
        if (!isPlainPathComponent(parts.back()))
            return failure("The name \"" + name +
                           "\" cannot name a folder: each part between \"/\" must be a plain file name (not empty, "
                           "not \".\" or \"..\")");
        if (stop == std::string::npos) return parts;
        start = stop + 1;
    }
}

// A top-level script named after one of the commands: it goes only to the runnable copy.
bool isCommandScript(const fs::directory_entry& entry, const ExtensionManifest& manifest) {
    std::error_code error;
    if (entry.is_directory(error) || entry.path().extension() != ".js") return false;
    // Only the last extension is dropped: "search.js" matches a command named "search", while
    // "search.test.js" has the stem "search.test" and so stays with the development files.
    const auto stem = entry.path().stem().string();
    return std::ranges::any_of(manifest.commands, [&](const auto& command) { return command.name == stem; });
}

// Each write goes under the interrupt's write lock: the folder is a staged copy
// that the interrupt removes.
Result<Unit> copyTypes(const URL& api, const fs::path& folder) {
    const auto types = folder / kTypesFolder;
    KOLVANE_TRY(InterruptCleanup::write([&]() -> Result<Unit> {
        std::error_code error;
        fs::create_directories(types, error);
        if (error) return fileFailure(error, "Could not create " + types.string());
        return Unit{};
    }));
    for (const auto name : kTypesFiles)
        KOLVANE_TRY(copyItemInterruptibly(api.appendingPathComponent(std::string(name), false),
                                          URL::fileURL(types / name, false)));
    return Unit{};
}

Result<Unit> copyEntry(const fs::directory_entry& entry, const fs::path& folder) {
    return copyItemInterruptibly(URL::fileURL(entry.path()), URL::fileURL(folder / entry.path().filename()));
}

Result<Unit> writeManifest(const ExtensionManifest& manifest, const URL& folder, const std::string& failure) {
    return InterruptCleanup::write([&]() -> Result<Unit> {
        // The parameter hides the helper failure() in this function, so the error is built
        // directly.
        if (!manifest.writePackageJSON(folder)) return std::unexpected(KolvaneError(failure));
        return Unit{};
    });
}

Result<Unit> makeFolder(const fs::path& folder) {
    return InterruptCleanup::write([&]() -> Result<Unit> {
        std::error_code error;
        // Makes one level only, so the parent must exist; for the runnable copy,
        // lockInstalledExtensions has created it. A folder that is already there is no error.
        fs::create_directory(folder, error);
        if (error) return fileFailure(error, "Could not create " + folder.string());
        return Unit{};
    });
}

constexpr std::string_view kStagedMarker = ".new-";

// The mark in a staged folder's name, ".<folder>.new-<mark>-<UUID>".
std::optional<std::string_view> stagedMarkAt(std::string_view name) {
    // The last marker counts, since the folder's own name may contain one too. In
    // ".tool.new-<mark>-<UUID>" it is found at 5 and the result starts at 10, so it still includes
    // the UUID. A marker at 0 means that no folder name precedes it. The result points into the
    // name passed in and must not outlive it.
    const auto at = name.rfind(kStagedMarker);
    if (!name.starts_with(".") || at == std::string_view::npos || at == 0) return std::nullopt;
    return name.substr(at + kStagedMarker.size());
}

// Builds a folder beside the destination, which it replaces only once it is
// complete, so that a failure anywhere leaves what was there before. The folder
// being built is tracked until it is in place, so that an interrupt removes it;
// its name tells the next process which process made it, so that one left by a
// process killed meanwhile goes then.
template <typename Build> Result<Unit> replaceFolder(const fs::path& destination, Build build) {
    const auto parent = destination.parent_path();
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) return fileFailure(error, "Could not create " + parent.string());
    // No lock covers this parent, unlike the extensions folder, so another process may be building
    // here right now. The mark is what tells its folder from a leftover.
    MarkedFolder::removeStale(parent, stagedMarkAt);
    auto staged = KOLVANE_TRY(
        MarkedFolder::make(parent, "." + destination.filename().string() + std::string(kStagedMarker), 0777));
    const auto staging = URL::fileURL(staged.path(), true);
    // A failed build returns here, before the destination has been touched.
    KOLVANE_TRY(build(staging));

    // The move and the release share one write lock, so an interrupt finds the folder either still
    // tracked at its staging name or in place and no longer tracked. After a failed move it stays
    // tracked.
    const auto writing = InterruptCleanup::lockForWriting();
    if (!writing) return std::unexpected(InterruptCleanup::interruptedError());
    KOLVANE_TRY(moveItem(staging, URL::fileURL(destination, true)));
    staged.release(*writing);
    return Unit{};
}

} // namespace

std::string ExtensionRegistry::sanitizedPackageName(std::string_view name) {
    std::string sanitized;
    for (char32_t scalar : Unicode::scalars(name)) {
        // Each such character gets its own "-", and runs are not merged: "A  b" becomes "a--b".
        // Different names can meet in one result: "My Tool" and "my/tool" both give "my-tool", and
        // so the same installed folder.
        if (scalar == U'/' || Unicode::hasProperty(scalar, Unicode::Property::whiteSpace))
            sanitized += '-';
        else
            Unicode::appendUTF8(sanitized, scalar);
    }
    return CaseMapping::lowercased(sanitized);
}

Result<std::vector<std::string>> ExtensionRegistry::templates() const {
    const auto root = templatesFolder().filePath();
    std::error_code error;
    std::vector<std::string> identifiers;
    for (const auto& entry : fs::directory_iterator(root, error)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with(".")) continue;
        std::error_code ignored;
        if (entry.is_directory(ignored)) identifiers.push_back(name);
    }
    // A missing folder ends up here, because the loop then has nothing to visit; an empty one
    // gives an empty list. The identifiers keep the directory's order, which is unspecified.
    if (error) return fileFailure(error, "Could not list the templates in " + root.string());
    return identifiers;
}

Result<ExtensionManifest> ExtensionRegistry::templateManifest(const std::string& templateId) const {
    // Keeps an identifier such as "../api" from leading out of the templates folder.
    if (!isPlainPathComponent(templateId)) return failure("There is no template with identifier '" + templateId + "'");
    return readManifest(templatesFolder().appendingPathComponent(templateId, true));
}

void ExtensionRegistry::installTemplate(std::string templateId, std::string name, std::string description, URL location,
                                        Completion<ExtensionPackage> completion) {
    logger().info("Installing template");
    // The queued work holds only a weak reference, so waiting does not keep the registry alive.
    // The strong one taken for the work is dropped before complete runs.
    queue_.async([weak = weak_from_this(), templateId = std::move(templateId), name = std::move(name),
                  description = std::move(description), location = std::move(location),
                  completion = std::move(completion)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        auto result = self->installTemplateWork(templateId, name, description, location);
        self.reset();
        complete(std::move(weak), std::move(result), "Could not install template: " + templateId,
                 std::move(completion));
    });
}

Result<ExtensionPackage> ExtensionRegistry::installTemplateWork(const std::string& templateId, const std::string& name,
                                                                const std::string& description, const URL& location) {
    // Everything from here to replaceFolder only checks and reads, so a bad name or a missing
    // template leaves both destinations as they were.
    if (templateId.empty()) return failure("Empty template identifier");
    if (name.empty()) return failure("A name is required to install a template");
    KOLVANE_TRY(checkedName(name, "name"));
    const auto parts = KOLVANE_TRY(nameParts(name));

    const auto api = moduleBundle()->bundleURL().appendingPathComponent("api", true);
    // An identifier that is no plain file name names no template.
    const auto templateFolder = isPlainPathComponent(templateId)
                                    ? std::optional(templatesFolder().appendingPathComponent(templateId, true))
                                    : std::nullopt;
    if (!templateFolder || !isDirectory(templateFolder->path()))
        return failure("There is no template with identifier '" + templateId + "'");
    if (!isDirectory(api.path())) return failure("The TypeScript API wasn't found");
    auto manifest = KOLVANE_TRY(readManifest(*templateFolder));

    // The installed folder is a single component even when the name has several parts: "Team/My
    // Tool" is installed as "team-my-tool", while its development copy goes to "Team/My Tool"
    // below the location.
    const auto packageName = KOLVANE_TRY(plainPathComponent(sanitizedPackageName(name), "package name"));
    manifest.name = packageName;
    manifest.title = name;
    manifest.description = description;
    // With several commands the template's own titles stay, since one name could not tell them
    // apart. A command's name is never changed here: isCommandScript matches script files against
    // it.
    if (manifest.commands.size() == 1) {
        manifest.commands.front().title = name;
        manifest.commands.front().description = description;
    }
    // Copied after the edits above, so both variants share them and differ only in
    // devDependencies. The template's own entries are kept for the development copy, and the
    // runnable manifest loses them all below.
    auto developmentManifest = manifest;
    auto& dependencies = developmentManifest.devDependencies.emplace(
        manifest.devDependencies.value_or(ExtensionManifest::Dependencies{}));
    dependencies.insert_or_assign(std::string(kTypesPackage), "file:" + std::string(kTypesFolder));
    manifest.devDependencies.reset();

    std::error_code error;
    std::vector<fs::directory_entry> entries;
    // package.json is left out because each copy gets its own, written from its variant of the
    // manifest.
    for (const auto& entry : fs::directory_iterator(templateFolder->filePath(), error))
        if (entry.path().filename() != "package.json") entries.push_back(entry);
    if (error) return fileFailure(error, "Could not list " + templateFolder->path());

    fs::path development = location.filePath();
    for (const auto& part : parts)
        development /= part;
    KOLVANE_TRY(replaceFolder(development, [&](const URL& folder) -> Result<Unit> {
        for (const auto& entry : entries)
            if (!isCommandScript(entry, developmentManifest)) KOLVANE_TRY(copyEntry(entry, folder.filePath()));
        KOLVANE_TRY(copyTypes(api, folder.filePath()));
        return writeManifest(developmentManifest, folder,
                             "The package.json file couldn't be created in the development folder");
    }));

    const auto runnable = URL::fileURL(ExtensionPackage::extensionDirectory().filePath() / packageName, true);
    // Must come before trackedStaging: taking the lock clears out everything with a staging name,
    // which would include a copy begun earlier. It is held until the function returns, as
    // swapIntoPlace relies on it.
    const auto lock = KOLVANE_TRY(lockInstalledExtensions());
    auto staged = KOLVANE_TRY(trackedStaging(runnable));
    const auto staging = URL::fileURL(staged.path(), true);
    // trackedStaging has only chosen and tracked a name. Creating the folder afterwards means that
    // it never exists untracked.
    KOLVANE_TRY(makeFolder(staged.path()));
    for (const auto& entry : entries) {
        std::error_code ignored;
        const bool assets = entry.path().filename() == "assets" && entry.is_directory(ignored);
        // Of the template's files, only the command scripts and a real "assets" folder are needed
        // to run. The assets go to both copies, the scripts to this one alone.
        if (assets || isCommandScript(entry, manifest)) KOLVANE_TRY(copyEntry(entry, staged.path()));
    }
    // Has to be in the folder before the swap: if the process ends between the swap and the
    // catalogue's change, finishPendingSwap reads this file from the target to complete it.
    KOLVANE_TRY(
        writeManifest(manifest, staging, "The package.json file couldn't be created in the Kolvane config folder"));
    KOLVANE_TRY(swapIntoPlace(std::move(staged), runnable, manifest, std::nullopt));

    return ExtensionPackage(ExtensionId(packageName, std::nullopt), runnable);
}

} // namespace kolvane

/*
 * Turns a folder of TypeScript sources into the files a command runs from. The manifest is read
 * and esbuild located before anything is written; then each command is compiled and its script
 * written, "assets" is copied, and the manifest goes out last. The first step that fails ends the
 * build with a Failure, and stage itself removes nothing it has written by then.
 */
#include "launcher/DevelopmentBuild.hpp"

#include "KolvaneKit/Extensions/FileManager+Additions.hpp"
#include "KolvaneKit/Helpers/InterruptCleanup.hpp"
#include "Platform/Foundation/PathComponent.hpp"
#include "Platform/Foundation/Process.hpp"
#include "launcher/DevelopmentPackage.hpp"

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace kolvane::launcher {

namespace fs = std::filesystem;

namespace {

std::unexpected<DevelopmentBuild::Failure> failure(std::string message, std::string report = {}) {
    return std::unexpected(DevelopmentBuild::Failure{std::move(message), std::move(report)});
}

// The program as a shell would find it on PATH (never through a shell).
std::optional<fs::path> onPath(std::string_view program) {
    const char* path = std::getenv("PATH");
    // An unset PATH and an empty one are treated alike: both fall back to this fixed list.
    std::string_view folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!folders.empty()) {
        const auto colon = folders.find(':');
        const auto folder = folders.substr(0, colon);
        // Cuts one folder off the front per pass. For "/a:/b" the first pass takes "/a" and leaves
        // "/b"; the second finds no colon, takes "/b" and leaves nothing, which ends the loop.
        folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
        const auto candidate = fs::path(folder.empty() ? "." : folder) / program;
        std::error_code error;
        // A directory can pass the X_OK test too, so the candidate must also be a regular file.
        // With the error code, a folder that cannot be examined counts as no match instead of
        // throwing.
        if (fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

} // namespace

std::string DevelopmentBuild::Failure::text() const {
    return report.empty() ? message : message + ":\n" + report;
}

std::expected<ExtensionManifest, DevelopmentBuild::Failure> DevelopmentBuild::stage(const fs::path& folder,
                                                                                    const fs::path& package) {
    auto manifest = DevelopmentPackage::readManifest(folder);
    if (!manifest) return failure(std::move(manifest).error());
    if (manifest->commands.empty()) return failure("'" + (folder / "package.json").string() + "' declares no commands");
    const auto esbuild = onPath("esbuild");
    if (!esbuild) return failure("esbuild was not found on PATH: it builds the scripts (Debian's package esbuild)");

    for (const auto& command : manifest->commands) {
        // The name becomes part of a source path and of an output path, so it is checked before
        // either is formed. The check runs once per command, so a bad name later in the manifest
        // is found after earlier scripts were written.
        if (!isPlainPathComponent(command.name))
            return failure("the command name '" + command.name + "' cannot be used: it must be one plain file name");
        const auto source = fs::path("src") / (command.name + ".ts");
        std::error_code error;
        if (!fs::is_regular_file(folder / source, error))
            return failure("the command '" + command.name + "' has no source: '" + (folder / source).string() +
                           "' is missing");
        // Run in the folder and written to standard output, so that the source map
        // names the sources as the folder holds them ("src/index.ts").
        auto built = Process::run(
            {.executablePath = esbuild->string(),
             .arguments = {source.string(), "--bundle", "--format=cjs", "--platform=neutral", "--target=es2020",
                           "--external:kolvane-commands", "--sourcemap=inline", "--log-level=warning"},
             .currentDirectory = folder});
        // An esbuild that could not be run has printed nothing, so only the failure after it ran
        // carries a report.
        if (!built) return failure("could not run esbuild: " + built.error()->localizedDescription());
        if (!built->succeeded())
            return failure("esbuild could not build '" + source.string() + "' (" + built->statusDescription() + ")",
                           built->errors);
        const auto written = InterruptCleanup::write([&]() -> Result<Unit> {
            std::ofstream script(package / (command.name + ".js"), std::ios::binary | std::ios::trunc);
            script << built->output;
            // Closing flushes what is still buffered, so a full disk may show only now; the stream
            // is therefore tested after the close and not before it.
            script.close();
            if (!script)
                return std::unexpected(
                    KolvaneError("could not write the script of the command '" + command.name + "'"));
            return Unit{};
        });
        if (!written) return failure(written.error().localizedDescription());
    }

    std::error_code error;
    // The folder is optional: when there is none, the test is false and the build goes on.
    if (fs::is_directory(folder / "assets", error)) {
        if (auto copied =
                copyItemInterruptibly(URL::fileURL(folder / "assets", true), URL::fileURL(package / "assets", true));
            !copied)
            return failure("could not copy '" + (folder / "assets").string() +
                           "': " + copied.error().localizedDescription());
    }
    // As `kolvane new` writes the runnable copy's manifest.
    manifest->devDependencies.reset();
    // Comes after the scripts and the assets, so in a folder that started empty a package.json
    // appears only once those steps have succeeded.
    if (auto written = InterruptCleanup::write([&] { return manifest->writePackageJSON(URL::fileURL(package, true)); });
        !written)
        return failure("could not write the package.json of the runnable copy: " +
                       written.error().localizedDescription());
    // The caller gets the manifest as it was written, without the development dependencies.
    return std::move(*manifest);
}

} // namespace kolvane::launcher

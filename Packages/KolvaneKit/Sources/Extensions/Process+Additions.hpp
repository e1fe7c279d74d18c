#pragma once
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Foundation/URL.hpp"

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane {

// Runs command-line tools of the system synchronously, always from an argument
// vector (never through a shell). URLs reach the tools as their file-system paths.

// What a child wrote: each stream decoded as UTF-8; absent when the stream was
// ignored, empty, or not valid UTF-8.
struct ProcessBuffer {
    std::optional<std::string> output;
    std::optional<std::string> errors;

    bool operator==(const ProcessBuffer&) const = default;
};

// Runs the executable with the arguments, unchanged and in order, with standard
// input on /dev/null and in a session of its own (no controlling terminal, so
// the child can never read the user's terminal), and blocks until it has exited and its collected streams
// are drained. An ignored stream goes to /dev/null. Fails with the platform's
// error when the child cannot be started, and with
//   "Process terminated with status: <n>, path: <path>, arguments: [<quoted list>]"
// (then ", output: <text>" and ", errors: <text>" when present) when it exits
// with another status than 0; a child killed by a signal fails the same way
// with "Process terminated with uncaught signal: <n>" in place of the status.
// Must not be called on a thread that the child's exit depends on.
Result<ProcessBuffer> syncRun(std::string_view executablePath, const std::vector<std::string>& arguments,
                              bool ignoreOutput = false, bool ignoreErrors = false);

// Unpacks the archive into the folder with /usr/bin/unzip, which makes the
// folder when only its last component is missing. Existing files are never replaced (unzip's answer to its own
// question is "none" when it has no input), which unzip reports as status 1.
Result<Unit> syncUnzip(const URL& archive, const URL& destinationURL);

// Linux keeps no quarantine attribute on downloaded files, so there is nothing
// to remove: succeeds when the item exists, fails when it does not.
Result<Unit> syncXattr(const URL& url);

// Linux has no hdiutil and cannot attach macOS disk images: both always fail
// with an error that says so.
Result<Unit> syncMountDMG(const URL& image, const URL& mountPoint);
Result<Unit> syncUnmountDMG(const URL& mountPoint);

// Runs /usr/bin/env with the texts as its arguments and the parent's standard
// streams, and returns its exit status. Never fails: a child killed by a
// signal gives 128 plus the signal's number, and 127 means that /usr/bin/env
// itself could not be started (the shells' conventions).
std::int32_t executeShellCommand(const std::vector<std::string>& arguments);

template <typename... Texts>
requires(std::convertible_to<Texts, std::string_view>&&...) std::int32_t executeShellCommand(const Texts&... texts) {
    return executeShellCommand(std::vector<std::string>{std::string(std::string_view(texts))...});
}

} // namespace kolvane

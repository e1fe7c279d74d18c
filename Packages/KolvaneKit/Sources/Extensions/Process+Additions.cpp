/*
 * Starts system tools and turns how they ended into results. syncRun is the core: it collects the
 * child's streams and folds a bad exit, the arguments and the collected text into one error;
 * syncUnzip goes through it and drops the buffer. executeShellCommand bypasses it, because its
 * child shares the parent's streams and its caller wants a plain number. The quarantine and
 * disk-image functions start no process at all.
 */
#include "KolvaneKit/Extensions/Process+Additions.hpp"

#include "Platform/Foundation/Process.hpp"
#include "Platform/Foundation/UTF8.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <sys/stat.h>

namespace kolvane {
namespace {

constexpr const char* kUnzip = "/usr/bin/unzip";
constexpr const char* kEnv = "/usr/bin/env";
constexpr std::int32_t kCouldNotStart = 127;
constexpr std::int32_t kSignalBase = 128;

// One invalid byte drops the whole stream, so text that is present can go into an error message as
// it is.
std::optional<std::string> decoded(std::string bytes) {
    if (bytes.empty() || !isValidUTF8(bytes)) return std::nullopt;
    return bytes;
}

// A text in double quotes with quotes, backslashes and control characters escaped.
std::string quotedArgument(std::string_view text) {
    std::string result = "\"";
    for (char c : text) {
        switch (c) {
        case '\0':
            result += "\\0";
            break;
        case '\t':
            result += "\\t";
            break;
        case '\n':
            result += "\\n";
            break;
        case '\r':
            result += "\\r";
            break;
        case '"':
            result += "\\\"";
            break;
        case '\'':
            result += "\\'";
            break;
        case '\\':
            result += "\\\\";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                result += fmt::format("\\u{{{:X}}}", static_cast<unsigned char>(c));
            } else {
                result += c;
            }
        }
    }
    return result + "\"";
}

// For error messages only; the child gets the raw vector. The arguments -d and "a b" read as
// ["-d", "a b"], so spaces inside an argument stay distinguishable from the gaps between
// arguments.
std::string listForm(const std::vector<std::string>& arguments) {
    std::string result = "[";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) result += ", ";
        result += quotedArgument(arguments[i]);
    }
    return result + "]";
}

// A relative path that starts with "-" would reach the tool as an option.
std::string childPath(const URL& url) {
    std::string path = url.path();
    // "-x.zip" becomes "./-x.zip", which names the same item. Absolute paths start with a slash
    // and are left alone.
    if (!path.empty() && path.front() == '-') path.insert(0, "./");
    return path;
}

Result<Unit> discardingBuffer(Result<ProcessBuffer> result) {
    if (!result) return std::unexpected(std::move(result).error());
    return Unit{};
}

// The default argument is evaluated at the call, so the error records the mount or unmount
// function as its place and not this helper.
KolvaneError missingHdiutil(std::string what, std::source_location where = std::source_location::current()) {
    return KolvaneError(fmt::format("Could not {}: Linux has no hdiutil, so macOS disk images cannot be mounted", what),
                        where);
}

} // namespace

Result<ProcessBuffer> syncRun(std::string_view executablePath, const std::vector<std::string>& arguments,
                              bool ignoreOutput, bool ignoreErrors) {
    Process::Configuration configuration;
    configuration.executablePath = std::string(executablePath);
    configuration.arguments = arguments;
    configuration.standardOutput = ignoreOutput ? Process::Stream::nullDevice : Process::Stream::pipe;
    configuration.standardError = ignoreErrors ? Process::Stream::nullDevice : Process::Stream::pipe;
    // A tool that asks a question (unzip's password) must fail, not wait on the
    // user's terminal while its prompt goes to a pipe nobody shows.
    configuration.newSession = true;

    auto termination = Process::run(configuration);
    // Covers a child that could not be run; one that ran and ended badly is handled further down,
    // where its output is available.
    if (!termination) return std::unexpected(KolvaneError::wrapping(termination.error()));

    ProcessBuffer buffer;
    buffer.output = decoded(std::move(termination->output));
    buffer.errors = decoded(std::move(termination->errors));
    if (termination->succeeded()) return buffer;

    // The status field holds the signal's number in this case and the exit code otherwise, so the
    // wording has to follow the reason.
    const bool signaled = termination->reason == Process::TerminationReason::uncaughtSignal;
    std::string message =
        fmt::format("Process terminated with {}: {}, path: {}, arguments: {}", signaled ? "uncaught signal" : "status",
                    termination->status, executablePath, listForm(arguments));
    if (buffer.output) message += ", output: " + *buffer.output;
    if (buffer.errors) message += ", errors: " + *buffer.errors;
    return std::unexpected(KolvaneError(std::move(message)));
}

Result<Unit> syncUnzip(const URL& archive, const URL& destinationURL) {
    // The listing on standard output is discarded, but standard error is collected so that a
    // failure carries unzip's own explanation.
    return discardingBuffer(syncRun(kUnzip, {childPath(archive), "-d", childPath(destinationURL)}, true, false));
}

Result<Unit> syncXattr(const URL& url) {
    struct stat status;
    const std::string path = url.path();
    // lstat looks at the link itself, so a symbolic link whose target is gone still counts as an
    // existing item.
    if (::lstat(path.c_str(), &status) != 0) {
        // Saved at once, since building the message below may allocate and overwrite errno.
        int number = errno;
        return std::unexpected(
            KolvaneError::wrapping(makePOSIXError(number, "Could not clear the quarantine attribute of " + path)));
    }
    return Unit{};
}

Result<Unit> syncMountDMG(const URL& image, const URL& mountPoint) {
    return std::unexpected(missingHdiutil(fmt::format("attach {} at {}", image.path(), mountPoint.path())));
}

Result<Unit> syncUnmountDMG(const URL& mountPoint) {
    return std::unexpected(missingHdiutil(fmt::format("detach the disk image at {}", mountPoint.path())));
}

// env looks the first text up in PATH and itself exits with 127 when it finds no such command, so
// that number does not tell a missing command from a missing env.
std::int32_t executeShellCommand(const std::vector<std::string>& arguments) {
    Process::Configuration configuration;
    configuration.executablePath = kEnv;
    configuration.arguments = arguments;
    configuration.standardInput = Process::Stream::inherit;
    configuration.standardOutput = Process::Stream::inherit;
    configuration.standardError = Process::Stream::inherit;
    auto termination = Process::run(configuration);
    if (!termination) return kCouldNotStart;
    // A child ended by SIGKILL, signal 9, gives 137. An ordinary exit with 137 looks the same to
    // the caller.
    if (termination->reason == Process::TerminationReason::uncaughtSignal) return kSignalBase + termination->status;
    return termination->status;
}

} // namespace kolvane

/*
 * Opens the catalogue, gives a session its access to the process and returns the session's exit
 * status. Opening comes first, since the lock notice and the environment both need the registry it
 * yields. The session then reaches the outside through callbacks: result lines go to the given
 * descriptor, while errors, prompts and the lock notice go to standard error. Both output
 * callbacks fall silent once an interruption is reported.
 */
#include "launcher/CatalogueProgram.hpp"

#include "KolvaneKit/Helpers/InterruptCleanup.hpp"
#include "launcher/CatalogueSession.hpp"
#include "launcher/ShellWord.hpp"
#include "launcher/TerminalText.hpp"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <termios.h>
#include <unistd.h>

namespace kolvane::launcher {

namespace {

// The process's arguments as a shell would take them back, the program by its
// file name; absent when they cannot be read (another user's process, or one
// that has ended).
std::optional<std::string> commandLineOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream read;
    // Files under /proc report a size of zero, so the text is read to its end rather than by size.
    read << file.rdbuf();
    const auto arguments = read.str();
    // A zombie or a kernel thread opens well but has an empty command line, and counts as
    // unreadable.
    if (arguments.empty()) return std::nullopt;
    std::string command;
    std::size_t start = 0;
    while (start < arguments.size()) {
        // The kernel ends each argument with a NUL byte: "/usr/bin/kolvane\0list\0" gives the two
        // words kolvane and list.
        auto stop = arguments.find('\0', start);
        if (stop == std::string::npos) stop = arguments.size();
        auto argument = std::string_view(arguments).substr(start, stop - start);
        // Only the first argument is the program, so a later one that is a path keeps its folders.
        if (const auto slash = argument.rfind('/'); start == 0 && slash != std::string_view::npos)
            argument.remove_prefix(slash + 1);
        command += (command.empty() ? "" : " ") + shellWord(argument);
        start = stop + 1;
    }
    return command;
}

} // namespace

std::string CatalogueProgram::waitingLine(std::optional<pid_t> holder) {
    std::string process;
    if (holder) {
        process = " (process " + std::to_string(*holder);
        // Another process chose this text, so it is made one terminal line first. Holder 412
        // running `kolvane list` gives " (process 412: kolvane list)".
        if (auto command = commandLineOf(*holder)) process += ": " + TerminalText::line(*command);
        process += ")";
    }
    return "kolvane: waiting for another kolvane" + process + " to finish with the catalogue\u2026";
}

Result<CatalogueProgram::Catalogue> CatalogueProgram::openCatalogue() {
    auto file = KOLVANE_TRY(SQLiteExtensionsStorage::defaultFile());
    auto storage = KOLVANE_TRY(SQLiteExtensionsStorage::open(file));
    // The registry shares the storage returned beside it, so the session can write preferences
    // straight to the storage and still work on one catalogue.
    auto registry = ExtensionRegistry::make(storage);
    return Catalogue{std::move(storage), std::move(registry)};
}

std::optional<std::string> CatalogueProgram::readSecret(const std::string& prompt) {
    termios saved{};
    // Piped input gets no prompt and no change of settings; `saved` is put back only where it was
    // read.
    const bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        // Line editing stays on, as only the echo bit is cleared. TCSAFLUSH also drops whatever
        // was typed before the prompt.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        std::fprintf(stderr, "%s", prompt.c_str());
        std::fflush(stderr);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    // Byte by byte, so that nothing after the line is taken from the input.
    std::string line;
    bool ended = false;
    // Tells an empty line from the end of the input: a lone newline returns an empty string, no
    // bytes at all return nothing. A last line without a newline still counts.
    bool any = false;
    for (char c;;) {
        const auto count = ::read(STDIN_FILENO, &c, 1);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        any = true;
        if (c == '\n') {
            ended = true;
            break;
        }
        line += c;
    }
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fprintf(stderr, "\n");
    }
    if (!any) return std::nullopt;
    // "abc\r\n" gives "abc", but a carriage return that ends the input without a newline is kept.
    if (ended && !line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

int CatalogueProgram::run(const CatalogueCommand& command, int linesDescriptor) {
    auto catalogue = openCatalogue();
    if (!catalogue) {
        std::fprintf(stderr, "kolvane: could not open the catalogue: %s\n",
                     catalogue.error().localizedDescription().c_str());
        return CatalogueSession::kFailureStatus;
    }
    // On standard error in every mode: standard output may carry JSON lines.
    catalogue->registry->setLockWaitNotice([](std::optional<pid_t> holder) {
        std::fprintf(stderr, "%s\n", waitingLine(holder).c_str());
        std::fflush(stderr);
    });
    // With an error code, current_path returns an empty path instead of throwing when the current
    // folder cannot be found.
    std::error_code error;
    // Once a signal is ending the command, its removals may be what made the
    // command fail: it says nothing more, and ends by the signal.
    CatalogueSession::Environment environment{catalogue->storage,
                                              catalogue->registry,
                                              [linesDescriptor](const std::string& line) {
                                                  if (InterruptCleanup::isInterrupted()) return;
                                                  const std::string text = line + "\n";
                                                  // A write may take fewer bytes than asked: if 4 of
                                                  // 10 go out, the next call starts at offset 4. An
                                                  // interrupted call is repeated, and another failure
                                                  // drops the rest of the line.
                                                  for (std::size_t written = 0; written < text.size();) {
                                                      const auto count = ::write(linesDescriptor, text.data() + written,
                                                                                 text.size() - written);
                                                      if (count < 0 && errno == EINTR) continue;
                                                      if (count <= 0) break;
                                                      written += static_cast<std::size_t>(count);
                                                  }
                                              },
                                              [](const std::string& line) {
                                                  if (!InterruptCleanup::isInterrupted())
                                                      std::fprintf(stderr, "%s\n", line.c_str());
                                              },
                                              readSecret,
                                              std::filesystem::current_path(error)};
    return CatalogueSession::run(command, environment);
}

} // namespace kolvane::launcher

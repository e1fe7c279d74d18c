#include "launcher/CatalogueProgram.hpp"

#include "KolvaneKit/Helpers/InterruptCleanup.hpp"
#include "support/TestSupport.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kolvane::launcher {
namespace {

TEST(CatalogueProgram, TheWaitingLineNamesTheHolderAndItsCommandWhenItCanBeRead) {
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    struct Case {
        std::optional<pid_t> holder;
        std::string line;
    };
    const Case cases[] = {
        {std::nullopt, "kolvane: waiting for another kolvane to finish with the catalogue\u2026"},
        // Its command line is gone with it; the number still says which one it was.
        {ended, "kolvane: waiting for another kolvane (process " + std::to_string(ended) +
                    ") to finish with the catalogue\u2026"},
        // The program by its file name, each argument as a shell reads it back.
        {
            ::getpid(),
            "kolvane: waiting for another kolvane (process " + std::to_string(::getpid()) + ": LauncherTests",
        },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_TRUE(CatalogueProgram::waitingLine(c.holder).starts_with(c.line))
            << CatalogueProgram::waitingLine(c.holder);
    }
}

TEST(CatalogueProgram, OnceASignalIsEndingTheCommandItSaysNothingOfItsOwn) {
    // What the interrupt removed may be what made the command fail; the signal
    // then ends it. In a child of its own: an interrupt is for good.
    test::TemporaryDirectory folder;
    const auto missing = folder.path() / "missing.zip";
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json);
        EXPECT_EXIT(
            {
                const auto errors = folder.path() / "errors.txt";
                const int errorFile = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                int lines[2];
                if (errorFile < 0 || ::pipe2(lines, O_CLOEXEC | O_NONBLOCK) != 0) ::_exit(2);
                ::dup2(errorFile, STDERR_FILENO);
                InterruptCleanup::removeAllForInterrupt();
                CatalogueCommand command;
                command.kind = CatalogueCommand::Kind::install;
                command.target = missing.string();
                command.json = json;
                if (CatalogueProgram::run(command, lines[1]) != 1) ::_exit(3);
                char byte = 0;
                if (::read(lines[0], &byte, 1) > 0) ::_exit(4);
                if (test::readFile(errors).find("kolvane:") != std::string::npos) ::_exit(5);
                ::_exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
    // Not interrupted, the same command says why it failed.
    const int saved = ::dup(STDERR_FILENO);
    const auto errors = folder.path() / "errors.txt";
    const int errorFile = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(errorFile, 0);
    ::fflush(stderr);
    ::dup2(errorFile, STDERR_FILENO);
    CatalogueCommand command;
    command.kind = CatalogueCommand::Kind::install;
    command.target = missing.string();
    const int status = CatalogueProgram::run(command, STDOUT_FILENO);
    ::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(errorFile);
    EXPECT_EQ(status, 1);
    EXPECT_NE(test::readFile(errors).find("kolvane: Could not install package"), std::string::npos)
        << test::readFile(errors);
}

} // namespace
} // namespace kolvane::launcher

#include "launcher/CatalogueProgram.hpp"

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

} // namespace
} // namespace kolvane::launcher

/*
 * Checks the texts of the two error factories: a POSIX error puts its context before the system's
 * message, and a general error also describes itself with domain, code and quoted text.
 */
#include "Platform/Foundation/Error.hpp"

#include <cerrno>
#include <gtest/gtest.h>

namespace kolvane {
namespace {

TEST(PlatformError, POSIXErrorNamesContextAndSystemText) {
    auto error = makePOSIXError(ENOENT, "Could not open /a/b");
    EXPECT_EQ(error->localizedDescription(), "Could not open /a/b: No such file or directory");
    EXPECT_EQ(error->code(), ENOENT);
    EXPECT_EQ(error->domain(), "NSPOSIXErrorDomain");
    // With an empty context the colon goes too, leaving the system's message alone.
    EXPECT_EQ(makePOSIXError(ENOENT, "")->localizedDescription(), "No such file or directory");
}

TEST(PlatformError, GenericErrorDescribesItself) {
    auto error = makeError("Test", 7, "Broken");
    EXPECT_EQ(error->localizedDescription(), "Broken");
    EXPECT_EQ(error->description(), "Error Domain=Test Code=7 \"Broken\"");
    EXPECT_EQ(error->debugDescription(), error->description());
}

} // namespace
} // namespace kolvane

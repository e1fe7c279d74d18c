/*
 * Runs real system tools through the process helpers and checks what comes back: decoded output on
 * success, or an error whose text names the status or signal, the path, the escaped arguments and
 * whatever the child printed. The unzip tests build their archives in temporary directories with
 * the zip tool and then go through syncUnzip, whose failures carry the same kind of message. The
 * quarantine and disk image tests fix the behaviour on Linux, and the last test covers the helper
 * that returns a bare exit status. The expected texts depend on the installed perl, sh, zip and
 * unzip.
 */
#include "KolvaneKit/Extensions/Process+Additions.hpp"
#include "Platform/Foundation/Process.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

namespace kolvane {
namespace {

namespace fs = std::filesystem;

// Gives a placeholder for a success, so it can be used in any assertion without reading an error
// that is not there.
std::string messageOf(const Result<ProcessBuffer>& result) {
    return result ? std::string("<no error>") : result.error().errorDescription();
}

// Builds a zip archive of a folder's contents with the system's zip tool.
void makeArchive(const fs::path& folder, const fs::path& archive) {
    Process::Configuration zip;
    zip.executablePath = "/usr/bin/zip";
    zip.arguments = {"-q", "-r", archive.string(), "."};
    // Zipping "." from inside the folder stores names relative to it, so unpacking gives
    // package.json and not a path that starts with the source folder.
    zip.currentDirectory = folder;
    auto termination = Process::run(zip);
    // A failed ASSERT returns from this function only; the calling test carries on with the
    // failure recorded.
    ASSERT_TRUE(termination) << termination.error()->localizedDescription();
    ASSERT_TRUE(termination->succeeded()) << termination->errors;
}

TEST(ProcessSyncRun, CollectsDecodedStreams) {
    auto buffer = syncRun("/usr/bin/perl", {"-e", "print 'out ✓'; print STDERR 'err'"});
    ASSERT_TRUE(buffer) << messageOf(buffer);
    EXPECT_EQ(*buffer, (ProcessBuffer{"out ✓", "err"}));

    // Nothing written, ignored, and bytes that are not UTF-8 all read as absent.
    struct Case {
        std::string script;
        bool ignoreOutput;
        bool ignoreErrors;
        ProcessBuffer expected;
    };
    // The two streams are decoded separately: in the fourth row the output is invalid while the
    // errors still read as "é". The last row is a surrogate, U+D800, encoded in three bytes; UTF-8
    // forbids it, so decoding has to be strict and not just check the shape of the bytes.
    const Case cases[] = {
        {"print 'only out'", false, false, {"only out", std::nullopt}},
        {"print 'out'; print STDERR 'err'", true, true, {std::nullopt, std::nullopt}},
        {"print 'out'; print STDERR 'err'", true, false, {std::nullopt, "err"}},
        {"print \"\\xff\\xfe\"; print STDERR \"\\xc3\\xa9\"", false, false, {std::nullopt, "é"}},
        {"print \"\\xed\\xa0\\x80\"", false, false, {std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto result = syncRun("/usr/bin/perl", {"-e", c.script}, c.ignoreOutput, c.ignoreErrors);
        ASSERT_TRUE(result) << messageOf(result);
        EXPECT_EQ(*result, c.expected);
    }
}

TEST(ProcessSyncRun, NonZeroStatusFailsWithWhatTheChildSaid) {
    auto result = syncRun("/usr/bin/perl", {"-e", "print STDERR \"bad line\\n\"; exit 3"}, true, false);
    ASSERT_FALSE(result);
    // The script holds a backslash and an n, which the argument list shows with the backslash
    // doubled. The child's own text after "errors:" is not escaped and ends in a real newline.
    // There is no output part, as output was ignored.
    EXPECT_EQ(result.error().errorDescription(), "Process terminated with status: 3, path: /usr/bin/perl, arguments: "
                                                 "[\"-e\", \"print STDERR \\\"bad line\\\\n\\\"; exit 3\"], "
                                                 "errors: bad line\n");
    // Only the file name at the start and the function at the end are compared, so edits that move
    // the code do not break the test.
    EXPECT_TRUE(result.error().location().starts_with("Process+Additions.cpp:"));
    EXPECT_TRUE(result.error().location().ends_with(" syncRun(...)"));

    // What the child wrote before failing is kept in the message. It wrote nothing to the error
    // stream, so that part is left out.
    result = syncRun("/usr/bin/perl", {"-e", "print 'partial'; exit 1"});
    ASSERT_FALSE(result);
    EXPECT_EQ(messageOf(result), "Process terminated with status: 1, path: /usr/bin/perl, arguments: "
                                 "[\"-e\", \"print \\'partial\\'; exit 1\"], output: partial");

    // A silent child leaves both parts out, and an empty argument list still shows as brackets.
    result = syncRun("/bin/false", {});
    EXPECT_EQ(messageOf(result), "Process terminated with status: 1, path: /bin/false, arguments: []");
}

TEST(ProcessSyncRun, ArgumentsReachTheChildUnchangedAndShowEscapedInErrors) {
    const std::vector<std::string> arguments = {"two words",      "say \"hi\"", "it's", "back\\slash",
                                                "tab\tnew\nline", "escape\x1b", ""};
    // The "--" ends perl's own options, so everything after it reaches @ARGV.
    auto echoed = syncRun("/usr/bin/perl", {"-e", "print join('|', @ARGV)", "--", arguments[0], arguments[1],
                                            arguments[2], arguments[3], arguments[4], arguments[5], arguments[6]});
    ASSERT_TRUE(echoed) << messageOf(echoed);
    // Seven arguments give six bars. The bar at the very end shows that the empty last argument
    // was passed on and not dropped.
    EXPECT_EQ(echoed->output, "two words|say \"hi\"|it's|back\\slash|tab\tnew\nline|escape\x1b|");

    auto failed = syncRun("/bin/false", arguments);
    EXPECT_EQ(messageOf(failed),
              "Process terminated with status: 1, path: /bin/false, arguments: [\"two words\", \"say \\\"hi\\\"\", "
              "\"it\\'s\", \"back\\\\slash\", \"tab\\tnew\\nline\", \"escape\\u{1B}\", \"\"]");
}

TEST(ProcessSyncRun, SignalDeathIsAFailure) {
    // In the shell $$ is its own process id, so it kills itself. Signal 9 cannot be caught, and
    // the message must name a signal instead of an exit status.
    auto result = syncRun("/bin/sh", {"-c", "kill -9 $$"});
    ASSERT_FALSE(result);
    EXPECT_EQ(messageOf(result),
              "Process terminated with uncaught signal: 9, path: /bin/sh, arguments: [\"-c\", \"kill -9 $$\"]");
}

TEST(ProcessSyncRun, ChildThatCannotStartFailsWithThePlatformError) {
    // No child ever ran, so there is no status to report. The message is the platform's, and the
    // POSIX error stays reachable for callers that need its number.
    auto result = syncRun("/nonexistent/tool", {"a"});
    ASSERT_FALSE(result);
    EXPECT_EQ(messageOf(result), "Could not start /nonexistent/tool: No such file or directory");
    auto posix = result.error().underlyingAs<POSIXError>();
    ASSERT_TRUE(posix);
    EXPECT_EQ(posix->number(), ENOENT);
    EXPECT_TRUE(std::holds_alternative<KolvaneError::JustError>(result.error().underlying()));
}

// Perl opens its own stat entry. Counting from zero, field 5 is the session id and field 6 the
// terminal number. A session id equal to the process id makes the child the session leader.
// Splitting on spaces works because the program name in field 1 has none.
TEST(ProcessSyncRun, TheChildCannotReachTheTerminal) {
    // Its own session (no controlling terminal: tty number 0) and /dev/null as input.
    auto result = syncRun("/usr/bin/perl", {"-e", R"(open(my $s, "<", "/proc/self/stat") or die;
        my @f = split / /, <$s>;
        print(($f[5] == $$ ? "leader" : "member"), " tty=$f[6] ", readlink("/proc/self/fd/0")))"});
    ASSERT_TRUE(result) << messageOf(result);
    EXPECT_EQ(result->output, "leader tty=0 /dev/null");
}

TEST(ProcessSyncUnzip, AnEncryptedArchiveFailsInsteadOfAskingForAPassword) {
    test::TemporaryDirectory work;
    test::writeFile(work.path() / "source" / "secret.txt", "secret");
    const auto archive = work.path() / "encrypted.zip";
    Process::Configuration zip;
    zip.executablePath = "/usr/bin/zip";
    // The password is given as an argument so that zip itself does not ask for one while the
    // archive is made.
    zip.arguments = {"-q", "-P", "password", archive.string(), "secret.txt"};
    zip.currentDirectory = work.path() / "source";
    auto made = Process::run(zip);
    ASSERT_TRUE(made && made->succeeded());

    // Unzip needs a password here and has no terminal to ask on. It has to give up with an error;
    // if it could reach a terminal, this call would wait for someone to type.
    auto result = syncUnzip(URL::fileURL(archive), URL::fileURL(work.path() / "out", true));
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().errorDescription().find("unable to get password"), std::string::npos)
        << result.error().errorDescription();
    EXPECT_FALSE(fs::exists(work.path() / "out" / "secret.txt"));
}

TEST(ProcessSyncUnzip, UnpacksAnArchive) {
    test::TemporaryDirectory work;
    const auto source = work.path() / "source";
    // The spaces in this folder and in the archive name check that each path travels as one
    // argument and is not split.
    fs::create_directories(source / "nested folder");
    test::writeFile(source / "package.json", "{\"name\": \"demo\"}");
    test::writeFile(source / "nested folder" / "index.js", "console.log('hi')\n");
    const auto archive = work.path() / "demo archive.zip";
    makeArchive(source, archive);

    // Not created here, so unpacking also has to bring the destination into being.
    const auto destination = work.path() / "unpacked";
    auto unzipped = syncUnzip(URL::fileURL(archive), URL::fileURL(destination, true));
    ASSERT_TRUE(unzipped) << unzipped.error().errorDescription();
    EXPECT_EQ(test::readFile(destination / "package.json"), "{\"name\": \"demo\"}");
    EXPECT_EQ(test::readFile(destination / "nested folder" / "index.js"), "console.log('hi')\n");

    // A second run finds every file present: unzip replaces none of them and,
    // with no one to ask, says so with status 1 instead of waiting for an answer.
    test::writeFile(destination / "package.json", "changed");
    auto again = syncUnzip(URL::fileURL(archive), URL::fileURL(destination, true));
    ASSERT_FALSE(again);
    EXPECT_TRUE(
        again.error().errorDescription().starts_with("Process terminated with status: 1, path: /usr/bin/unzip"));
    EXPECT_EQ(test::readFile(destination / "package.json"), "changed");
}

TEST(ProcessSyncUnzip, BrokenOrMissingArchivesFailWithUnzipsOwnWords) {
    test::TemporaryDirectory work;
    const auto broken = work.path() / "broken.zip";
    test::writeFile(broken, "this is not a zip archive");
    const auto destination = work.path() / "out";

    struct Case {
        URL archive;
        std::string path;
        std::string unzipSays;
    };
    // All three rows end with status 9, so only unzip's wording tells a damaged archive from a
    // missing one. In the last row the leading "./" keeps unzip from reading the name as its -o
    // option.
    const Case cases[] = {
        {URL::fileURL(broken), broken.string(), "End-of-central-directory signature not found"},
        {URL::fileURL(work.path() / "missing.zip"), (work.path() / "missing.zip").string(), "cannot find or open"},
        // A relative path that looks like an option still names a file.
        {*URL::parse("-o.zip"), "./-o.zip", "cannot find or open ./-o.zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto result = syncUnzip(c.archive, URL::fileURL(destination, true));
        ASSERT_FALSE(result);
        const auto message = result.error().errorDescription();
        // Also fixes the order of the arguments: the archive first, then -d and the destination.
        EXPECT_TRUE(message.starts_with("Process terminated with status: 9, path: /usr/bin/unzip, arguments: [\"" +
                                        c.path + "\", \"-d\", \"" + destination.string() + "\"], errors: "))
            << message;
        EXPECT_NE(message.find(c.unzipSays), std::string::npos) << message;
    }
    EXPECT_FALSE(fs::exists(destination / "this is not a zip archive"));
}

TEST(ProcessQuarantine, NothingToRemoveOnLinuxButTheItemMustExist) {
    test::TemporaryDirectory work;
    test::writeFile(work.path() / "file", "x");
    // Both a file and a folder succeed. The missing path below fails, so the call does look at the
    // item even though there is no attribute to clear.
    EXPECT_TRUE(syncXattr(URL::fileURL(work.path() / "file")));
    EXPECT_TRUE(syncXattr(URL::fileURL(work.path(), true)));

    auto missing = syncXattr(URL::fileURL(work.path() / "missing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().errorDescription(), "Could not clear the quarantine attribute of " +
                                                      (work.path() / "missing").string() +
                                                      ": No such file or directory");
}

TEST(ProcessDiskImages, FailSayingWhatLinuxLacks) {
    // Neither path is created by the test; the expected failure is about the missing tool, not
    // about the paths.
    auto mounted = syncMountDMG(URL::fileURL("/tmp/app.dmg", false), URL::fileURL("/tmp/mount", true));
    ASSERT_FALSE(mounted);
    EXPECT_EQ(mounted.error().errorDescription(),
              "Could not attach /tmp/app.dmg at /tmp/mount: Linux has no hdiutil, so macOS disk images cannot be "
              "mounted");
    // The location names the disk image helper that was called.
    EXPECT_TRUE(mounted.error().location().ends_with(" syncMountDMG(...)"));

    auto unmounted = syncUnmountDMG(URL::fileURL("/tmp/mount", true));
    // Detaching fails for the same reason and with the same closing words; only the start of the
    // message differs.
    ASSERT_FALSE(unmounted);
    EXPECT_EQ(unmounted.error().errorDescription(),
              "Could not detach the disk image at /tmp/mount: Linux has no hdiutil, so macOS disk images cannot be "
              "mounted");
}

TEST(ExecuteShellCommand, ReturnsTheExitStatus) {
    EXPECT_EQ(executeShellCommand("true"), 0);
    // A non-zero status is an ordinary return value here, whereas syncRun turns it into an error.
    EXPECT_EQ(executeShellCommand("false"), 1);
    // The command may come as one string, as a vector or, further down, as separate arguments.
    EXPECT_EQ(executeShellCommand(std::vector<std::string>{"perl", "-e", "exit 7"}), 7);
    // env's own status for a program it cannot find.
    EXPECT_EQ(executeShellCommand("/nonexistent/tool"), 127);
    // Death by a signal is folded into the status the way shells do it: 128 plus the signal
    // number, so 137 for signal 9.
    EXPECT_EQ(executeShellCommand("sh", "-c", "kill -9 $$"), 128 + 9);
}

} // namespace
} // namespace kolvane

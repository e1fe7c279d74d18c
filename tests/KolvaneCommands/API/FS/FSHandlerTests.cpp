/*
 * Runs the "fs" messages against real files: reading, writing, copying, renaming, removing,
 * describing and listing. A test prepares items in a temporary folder or in the command's own
 * folder, sends a message through the hub by way of send(), succeed() or failure(), and then
 * compares both the answer and what is left on disk. Many tests end by listing a folder
 * completely, so that a stray temporary file or a half-done change shows up as well. Failure texts
 * are compared word for word, including how each one quotes its path.
 */
#include "../HubTestSupport.hpp"
#include "KolvaneCommands/API/CommandAPI.hpp"
#include "KolvaneCommands/API/KolvaneAPI.hpp"
#include "KolvaneKit/Helpers/AppURLs.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "support/ScopedMainBundle.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kolvane::test {
namespace {

namespace fs = std::filesystem;

using Answer = Result<std::optional<Value>>;

// Names of one level only, hidden ones included. Links appear under their own name, and the set
// makes the comparison independent of the order in which the system lists them.
std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// How the handlers quote a path under the home folder.
std::string tilde(const fs::path& path) {
    // Cuts off as many characters as the home path has, so the path must lie under testHome().
    // With a home of /h/u, /h/u/a.txt becomes ~/a.txt.
    return "~" + path.string().substr(testHome().string().size());
}

class FSHandlers : public HubTest {
  protected:
    // Loading comes after the base set-up and before any message, since dispatchMessage()
    // addresses the command by its id.
    void SetUp() override {
        HubTest::SetUp();
        hub->loadCommand(package, nullptr, [](Result<ExtensionPackage>) {});
    }

    // Sends to the fixture's command unless another package is given. The answer is taken as soon
    // as dispatchMessage() returns, so the handlers have to answer within that call, and exactly
    // once.
    Answer send(std::string_view method, ValueMap arguments, const ExtensionPackage* to = nullptr) {
        std::optional<Answer> answer;
        int calls = 0;
        hub->dispatchMessage((to ? *to : package).launchCommand->id.rawValue(), "fs", method, std::move(arguments),
                             nullptr, {}, [&](Answer result) {
                                 ++calls;
                                 answer = std::move(result);
                             });
        EXPECT_EQ(calls, 1);
        return std::move(*answer);
    }
    // The answer's value; a failure fails the test.
    Value succeed(std::string_view method, ValueMap arguments) {
        auto answer = send(method, std::move(arguments));
        // The message is built only when the expectation fails, so error() isn't read from a
        // successful answer.
        EXPECT_TRUE(answer) << method << ": " << answer.error().localizedDescription();
        // After a failure, or for an answer without a value, the caller gets a default Value and
        // the test goes on to its own comparison.
        return answer && *answer ? **answer : Value();
    }
    std::string failure(std::string_view method, ValueMap arguments) {
        // The counterpart of succeed(): it expects a failure and returns its text. Should the call
        // succeed, the empty string returned makes the caller's comparison fail too.
        auto answer = send(method, std::move(arguments));
        EXPECT_FALSE(answer) << method << " answered " << (answer && *answer ? (*answer)->description() : "nothing");
        return answer ? std::string() : answer.error().localizedDescription();
    }

    fs::path path(std::string_view name) const { return root.path() / name; }
    // Gives the full path, so the handlers don't resolve it against the command's own folder.
    Value at(std::string_view name) const { return Value(path(name).string()); }

    // Where relative paths are expected to end up. It needs an application-support folder, so it
    // can't be used while the main bundle has no identifier.
    static fs::path ownFolder(std::string_view tail) {
        return AppURLs::applicationSupportDirectory()->filePath() / "extensions" / tail;
    }

    const ExtensionPackage package = makePackage("cmd");
    // Each test gets a new fixture and with it a folder of its own, which is why tests can list
    // the root completely.
    TemporaryDirectory root;
};

TEST_F(FSHandlers, RelativePathsLiveInTheCommandsOwnFolder) {
    // Without a UUID the command's folder is named after the extension, here "ext", and not after
    // the command.
    const auto development = makePackage("dev-cmd", "view", std::nullopt);
    hub->loadCommand(development, nullptr, [](Result<ExtensionPackage>) {});
    struct Case {
        const ExtensionPackage* package;
        std::string path;
        fs::path file;
    };
    const Case cases[] = {
        {&package, "notes/today.txt", ownFolder("UUID-1") / "notes/today.txt"},
        {&development, "notes/today.txt", ownFolder("ext") / "notes/today.txt"},
        // Not resolved further: the command acts with the user's rights.
        {&package, "../UUID-1-shared/a.txt", ownFolder("UUID-1-shared") / "a.txt"},
        {&package, "~/from-home.txt", testHome() / "from-home.txt"},
        {&package, "~", testHome()},
        {&package, path("absolute.txt").string(), path("absolute.txt")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The path "~" is the home folder itself and can't be written as a file; that case only
        // goes through stat and expects isFile to be false.
        if (c.file != testHome()) {
            auto written = send("writeTextFile", {{"path", Value(c.path)}, {"data", Value("text")}}, c.package);
            ASSERT_TRUE(written) << written.error().localizedDescription();
            EXPECT_EQ(readFile(c.file), "text");
        }
        auto info = send("stat", {{"path", Value(c.path)}}, c.package);
        ASSERT_TRUE(info && *info) << info.error().localizedDescription();
        EXPECT_EQ(*(*info)->find("isFile"), Value(c.file != testHome()));
    }
    // An empty path is the command's own folder, which is never the package's code.
    auto listing = send("readDirectory", {{"path", Value("")}});
    ASSERT_TRUE(listing && *listing);
    // Only "notes" is listed: the path starting with ../ was written to a folder beside this one,
    // and the others went elsewhere too.
    EXPECT_EQ(**listing, Value(ValueList{Value("notes")}));
    EXPECT_FALSE(fs::exists(package.url.filePath() / "notes"));
}

// Without an application-support folder (no bundle identifier) a relative path
// is taken from the current folder.
TEST_F(FSHandlers, WithoutTheApplicationSupportFolderARelativePathIsFromTheCurrentFolder) {
    auto api = hub->api(package.launchCommand->id);
    // Holds for the rest of the test, so all three lookups below run without an identifier.
    ScopedMainBundle noIdentifier(std::nullopt);
    EXPECT_EQ(api->fileURL("notes/a.txt"), URL::fileURL(fs::current_path() / "notes/a.txt"));
    // An absolute path doesn't depend on the missing folder and resolves as usual.
    EXPECT_EQ(api->fileURL(path("a.txt").string()), URL::fileURL(path("a.txt")));
    // No path gives no URL. That differs from an empty path, which stands for the command's own
    // folder.
    EXPECT_EQ(api->fileURL(std::nullopt), std::nullopt);
}

TEST_F(FSHandlers, MissingOrMistypedArgumentsFailWithTheirOwnMessage) {
    struct Case {
        std::string method;
        ValueMap arguments;
        std::string message;
    };
    // Arguments are checked in order: copy without any names fromPath first, and writeTextFile
    // names the path before the data. Keys match exactly, so "Path" counts as missing. The text
    // with a zero byte in the middle is refused because system calls would end the path there and
    // act on "a" instead.
    const Case cases[] = {
        {"readTextFile", {}, "Missing or invalid path"},
        {"readTextFile", {{"path", Value(3)}}, "Missing or invalid path"},
        {"readTextFile", {{"path", Value(std::string("a\0b", 3))}}, "Missing or invalid path"},
        {"writeTextFile", {}, "Missing or invalid path"},
        {"writeTextFile", {{"data", Value("x")}}, "Missing or invalid path"},
        {"writeTextFile", {{"path", Value("a.txt")}}, "Missing data"},
        {"writeTextFile", {{"path", Value("a.txt")}, {"data", Value(ValueList{})}}, "Missing data"},
        {"exists", {{"path", Value(nullptr)}}, "Missing or invalid path"},
        {"remove", {{"path", Value(true)}}, "Missing or invalid path"},
        {"stat", {{"Path", Value("a")}}, "Missing or invalid path"},
        {"makeDirectory", {}, "Missing or invalid path"},
        {"readDirectory", {{"path", Value(ValueMap{})}}, "Missing or invalid path"},
        {"copy", {}, "Missing or invalid fromPath"},
        {"copy", {{"toPath", Value("b")}}, "Missing or invalid fromPath"},
        {"copy", {{"fromPath", Value("a")}}, "Missing or invalid toPath"},
        {"copy", {{"fromPath", Value("a")}, {"toPath", Value(1)}}, "Missing or invalid toPath"},
        {"rename", {{"path", Value("a")}}, "Missing or invalid oldPath"},
        {"rename", {{"oldPath", Value("a")}}, "Missing or invalid newPath"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + Value(c.arguments).description());
        EXPECT_EQ(failure(c.method, c.arguments), c.message);
    }
    // Two of the writes had a valid path but no usable data; they must fail before the file is
    // created.
    EXPECT_FALSE(fs::exists(ownFolder("UUID-1") / "a.txt"));
}

TEST_F(FSHandlers, ReadsTheWholeTextOfARegularFile) {
    // Mixes characters of one to four bytes in UTF-8: plain letters take one, the accented e two,
    // the dash three and the emoji four. The answer has to match byte for byte, line break
    // included.
    const std::string text = "h\u00e9llo \u2013 \u65e5\u672c \U0001F389\nsecond line";
    writeFile(path("text.txt"), text);
    writeFile(path("empty.txt"), "");
    fs::create_symlink(path("text.txt"), path("link.txt"));
    EXPECT_EQ(succeed("readTextFile", {{"path", at("text.txt")}}), Value(text));
    EXPECT_EQ(succeed("readTextFile", {{"path", at("link.txt")}}), Value(text));
    // An empty file is a valid text of length zero and not a failure.
    EXPECT_EQ(succeed("readTextFile", {{"path", at("empty.txt")}}), Value(""));
}

// Anything but a regular file fails at once: a pipe or a device never blocks the connection.
TEST_F(FSHandlers, ReadingFailsForMissingItemsInvalidTextAndAnythingButAFile) {
    // In UTF-8 the byte E9 opens a sequence of three bytes. Here the text ends right after it, so
    // it can't be decoded.
    writeFile(path("latin1.txt"), "caf\xe9");
    fs::create_directories(path("folder"));
    // No process has the other end open, so an ordinary open for reading would wait here without
    // end.
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    fs::create_symlink(path("missing"), path("dangling"));
    struct Case {
        std::string path;
        std::string message;
    };
    // A dangling link is reported like a missing item, under the link's own path. Items that exist
    // but can't be read as text share the other message. The path /dev/zero lies outside the home
    // folder and is quoted without the tilde; reading it to its end would never finish.
    const Case cases[] = {
        {path("missing").string(), "File doesn't exist at path: " + tilde(path("missing"))},
        {path("dangling").string(), "File doesn't exist at path: " + tilde(path("dangling"))},
        {path("latin1.txt").string(), "Cannot decode file at path: " + tilde(path("latin1.txt"))},
        {path("folder").string(), "Cannot decode file at path: " + tilde(path("folder"))},
        {path("pipe").string(), "Cannot decode file at path: " + tilde(path("pipe"))},
        {"/dev/zero", "Cannot decode file at path: /dev/zero"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(failure("readTextFile", {{"path", Value(c.path)}}), c.message);
    }
}

TEST_F(FSHandlers, WritingReplacesOrAppendsAndMakesTheFolders) {
    struct Case {
        std::string name;
        std::optional<std::string> before;
        std::optional<Value> options;
        std::string after;
    };
    // Only a boolean true under "append" appends. The text "yes" and options that aren't a map are
    // ignored and the file is replaced. Appending to a file that isn't there creates it, and
    // missing parent folders are made on the way.
    const Case cases[] = {
        {"new.txt", std::nullopt, std::nullopt, "data"},
        {"replaced.txt", "old ", std::nullopt, "data"},
        {"explicit.txt", "old ", Value(ValueMap{{"append", Value(false)}}), "data"},
        {"appended.txt", "old ", Value(ValueMap{{"append", Value(true)}}), "old data"},
        {"created.txt", std::nullopt, Value(ValueMap{{"append", Value(true)}}), "data"},
        {"not-a-bool.txt", "old ", Value(ValueMap{{"append", Value("yes")}}), "data"},
        {"not-a-map.txt", "old ", Value(true), "data"},
        {"deep/er/folders/new.txt", std::nullopt, std::nullopt, "data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases without a previous content start with no file at all, not with an empty one.
        if (c.before) writeFile(path(c.name), *c.before);
        ValueMap arguments{{"path", at(c.name)}, {"data", Value("data")}};
        if (c.options) arguments["options"] = *c.options;
        EXPECT_EQ(succeed("writeTextFile", arguments), Value(true));
        EXPECT_EQ(readFile(path(c.name)), c.after);
    }
    // Replacing leaves nothing of its own behind.
    EXPECT_EQ(entries(root.path()),
              (std::set<std::string>{"appended.txt", "created.txt", "deep", "explicit.txt", "new.txt", "not-a-bool.txt",
                                     "not-a-map.txt", "replaced.txt"}));

    const std::string text = "\u00fcber \u2014 \U0001F600";
    // Written and read back through the handlers, so both directions must agree on the encoding of
    // multi-byte characters.
    EXPECT_EQ(succeed("writeTextFile", {{"path", at("unicode.txt")}, {"data", Value(text)}}), Value(true));
    EXPECT_EQ(succeed("readTextFile", {{"path", at("unicode.txt")}}), Value(text));
}

TEST_F(FSHandlers, AReplacingWriteRemovesWhatKilledWritersLeftInItsFolder) {
    // A reaped child's identifier belongs to no process.
    const pid_t child = ::fork();
    // The child leaves through _exit, so it runs none of the test's clean-up and doesn't flush
    // output buffers copied from the parent.
    if (child == 0) ::_exit(0);
    int status = 0;
    // Until it is reaped, the ended child still occupies its process identifier. Only after this
    // call does the number belong to no process.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const auto uuid = UUID().uuidString();
    const auto ended = std::to_string(child);
    // A temporary name is a dot, the file's name, ".tmp-", the writer's process identifier, a dash
    // and a UUID. Both names fit that pattern and their writer has ended, so both go, even the one
    // made for another file.
    const std::set<std::string> leftovers = {
        ".notes.txt.tmp-" + ended + "-" + uuid, // the file's own, of an ended writer
        ".other.md.tmp-" + ended + "-" + uuid,  // another file's, of an ended writer
    };
    // Each name misses one condition for removal: the first has a living writer, this very
    // process, the second has no UUID at its end, the third lacks the leading dot, and the last is
    // the file to be written.
    const std::set<std::string> kept = {
        ".notes.txt.tmp-" + std::to_string(::getpid()) + "-" + uuid, // of a writer still at work
        ".notes.txt.tmp-" + ended + "-not-a-uuid",                   // not our name
        "notes.txt.tmp-" + ended + "-" + uuid,                       // not hidden: not ours
        "notes.txt",
    };
    for (const auto& name : leftovers)
        writeFile(path("folder") / name, "half");
    for (const auto& name : kept)
        writeFile(path("folder") / name, "kept");
    // The same name in a neighbouring folder shows how far the clean-up reaches. The set is
    // sorted, so begin() is the leftover of notes.txt.
    writeFile(path("elsewhere") / *leftovers.begin(), "half");

    EXPECT_EQ(succeed("writeTextFile", {{"path", at("folder/notes.txt")}, {"data", Value("new")}}), Value(true));
    // Compares the whole folder: both leftovers are gone, every kept name is still there, and the
    // write has added no temporary file of its own.
    EXPECT_EQ(entries(path("folder")), kept);
    EXPECT_EQ(readFile(path("folder/notes.txt")), "new");
    EXPECT_EQ(entries(path("elsewhere")), std::set<std::string>{*leftovers.begin()}) << "only the written folder";

    // Appending replaces nothing and leaves the folder's other files alone.
    writeFile(path("folder") / *leftovers.begin(), "half");
    ValueMap append{
        {"path", at("folder/notes.txt")}, {"data", Value("+")}, {"options", Value(ValueMap{{"append", Value(true)}})}};
    EXPECT_EQ(succeed("writeTextFile", append), Value(true));
    // The same leftover that the replacing write removed survives here, because appending does no
    // clean-up.
    EXPECT_TRUE(fs::exists(path("folder") / *leftovers.begin()));
}

TEST_F(FSHandlers, AFailedWriteIsAFailureAndLeavesWhatWasThere) {
    writeFile(path("file.txt"), "a file");
    writeFile(path("folder/kept.txt"), "kept");
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    // A relative target is resolved from the link's folder, so this leads to the pipe beside it.
    fs::create_symlink("pipe", path("pipe-link"));
    // This link leads to itself, so following it can never arrive at a file.
    fs::create_symlink("loop", path("loop"));
    const ValueMap append{{"append", Value(true)}};
    struct Case {
        std::string name;
        std::string path;
        std::string data;
        std::optional<ValueMap> options;
        std::string message;
    };
    // Replacing and appending fail with the same text for a folder and for a pipe, so the kind of
    // item is checked in both modes. The failures quote the path that was asked for, even where a
    // link leads elsewhere.
    const Case cases[] = {
        {"invalid text", path("new.txt").string(), "caf\xe9", std::nullopt, "Cannot encode data"},
        {"under a file", path("file.txt/inner.txt").string(), "x", std::nullopt,
         "Cannot create intermediate directories for path: " + tilde(path("file.txt/inner.txt"))},
        {"onto a folder", path("folder").string(), "x", std::nullopt,
         "Not a regular file at path: " + tilde(path("folder"))},
        {"appending to a folder", path("folder").string(), "x", append,
         "Not a regular file at path: " + tilde(path("folder"))},
        // A pipe (or a device) is neither opened nor renamed over.
        {"replacing a pipe", path("pipe").string(), "x", std::nullopt,
         "Not a regular file at path: " + tilde(path("pipe"))},
        {"appending to a pipe", path("pipe").string(), "x", append,
         "Not a regular file at path: " + tilde(path("pipe"))},
        {"through a link to a pipe", path("pipe-link").string(), "x", std::nullopt,
         "Not a regular file at path: " + tilde(path("pipe-link"))},
        {"through a loop of links", path("loop").string(), "x", std::nullopt,
         "Cannot create file at path: " + tilde(path("loop"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ValueMap arguments{{"path", Value(c.path)}, {"data", Value(c.data)}};
        if (c.options) arguments["options"] = Value(*c.options);
        EXPECT_EQ(failure("writeTextFile", arguments), c.message);
    }
    EXPECT_EQ(readFile(path("file.txt")), "a file");
    EXPECT_EQ(readFile(path("folder/kept.txt")), "kept");
    // No new.txt and no temporary names: the refused text was turned down without leaving a file
    // behind.
    EXPECT_EQ(entries(root.path()), (std::set<std::string>{"file.txt", "folder", "loop", "pipe", "pipe-link"}));
    EXPECT_EQ(entries(path("folder")), (std::set<std::string>{"kept.txt"}));
    // symlink_status() looks at the item itself, so a pipe renamed over by a regular file would be
    // noticed here.
    EXPECT_EQ(fs::symlink_status(path("pipe")).type(), fs::file_type::fifo);
    EXPECT_EQ(fs::symlink_status(path("pipe-link")).type(), fs::file_type::symlink);
}

// A link (a dotfile manager's, say) stays a link: the file it leads to gets the text,
// replaced beside itself.
TEST_F(FSHandlers, WritesThroughALinkToTheFileItLeadsTo) {
    writeFile(path("real/notes.txt"), "old");
    fs::create_symlink("real/notes.txt", path("notes"));
    fs::create_symlink("notes", path("second-link"));
    // Leads to a file that doesn't exist yet, in a folder that does. Writing through it must
    // create real/new.txt and not replace the link.
    fs::create_symlink(path("real/new.txt"), path("dangling"));
    const ValueMap append{{"append", Value(true)}};
    struct Case {
        std::string name;
        std::string link;
        std::optional<ValueMap> options;
        std::string file;
        std::string after;
    };
    // The first three cases share one file and depend on their order: replacing leaves "data",
    // appending makes it "datadata", and the write through two links replaces that with "data"
    // again.
    const Case cases[] = {
        {"replacing", "notes", std::nullopt, "real/notes.txt", "data"},
        {"appending", "notes", append, "real/notes.txt", "datadata"},
        {"through two links", "second-link", std::nullopt, "real/notes.txt", "data"},
        {"a link to nothing yet", "dangling", std::nullopt, "real/new.txt", "data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ValueMap arguments{{"path", at(c.link)}, {"data", Value("data")}};
        if (c.options) arguments["options"] = Value(*c.options);
        EXPECT_EQ(succeed("writeTextFile", arguments), Value(true));
        // Had the write renamed its new file over the link, the text would read the same; only the
        // type of the item itself reveals it.
        EXPECT_EQ(fs::symlink_status(path(c.link)).type(), fs::file_type::symlink);
        EXPECT_EQ(readFile(path(c.file)), c.after);
    }
    EXPECT_EQ(entries(path("real")), (std::set<std::string>{"new.txt", "notes.txt"})) << "nothing left beside";
}

TEST_F(FSHandlers, ExistsFollowsLinks) {
    writeFile(path("file.txt"), "x");
    fs::create_directories(path("folder"));
    fs::create_symlink(path("file.txt"), path("link"));
    fs::create_symlink(path("missing"), path("dangling"));
    // The dangling link is present in the folder but answers false, since what counts is the item
    // it leads to.
    const std::pair<std::string, bool> cases[] = {
        {"file.txt", true}, {"folder", true}, {"link", true}, {"missing", false}, {"dangling", false},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(succeed("exists", {{"path", at(name)}}), Value(expected));
    }
}

TEST_F(FSHandlers, CopyPutsACopyInPlaceAndReplacesOnlyWhenAllowed) {
    writeFile(path("source.txt"), "new");
    writeFile(path("folder/inner/deep.txt"), "deep");
    struct Case {
        std::string name;
        std::string source;
        std::optional<std::string> existing; // the destination's content before
        std::optional<Value> options;
    };
    // Replacing is the default. A number such as 0 isn't a boolean and therefore doesn't forbid
    // it, so not-a-bool.txt is overwritten like the others.
    const Case cases[] = {
        {"free.txt", "source.txt", std::nullopt, std::nullopt},
        {"replaced.txt", "source.txt", "old", std::nullopt},
        {"allowed.txt", "source.txt", "old", Value(ValueMap{{"overwrite", Value(true)}})},
        {"not-a-bool.txt", "source.txt", "old", Value(ValueMap{{"overwrite", Value(0)}})},
        {"folder-copy", "folder", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.existing) writeFile(path(c.name), *c.existing);
        ValueMap arguments{{"fromPath", at(c.source)}, {"toPath", at(c.name)}};
        if (c.options) arguments["options"] = *c.options;
        EXPECT_EQ(succeed("copy", arguments), Value(true));
    }
    // The source is in this list as well: a copy must leave it in place with its content.
    for (auto name : {"free.txt", "replaced.txt", "allowed.txt", "not-a-bool.txt", "source.txt"})
        EXPECT_EQ(readFile(path(name)), "new") << name;
    // A folder is copied with everything below it, and the original tree stays complete.
    EXPECT_EQ(readFile(path("folder-copy/inner/deep.txt")), "deep");
    EXPECT_EQ(readFile(path("folder/inner/deep.txt")), "deep");
    EXPECT_EQ(entries(root.path()), (std::set<std::string>{"allowed.txt", "folder", "folder-copy", "free.txt",
                                                           "not-a-bool.txt", "replaced.txt", "source.txt"}));
}

TEST_F(FSHandlers, AFailedCopyLeavesBothItemsAsTheyWere) {
    writeFile(path("source.txt"), "source");
    writeFile(path("target.txt"), "target");
    writeFile(path("folder/inner.txt"), "inner");
    fs::create_symlink(path("target.txt"), path("link"));
    struct Case {
        std::string from;
        std::string to;
        std::optional<Value> options;
        std::string message;
    };
    // Only a boolean false under "overwrite" protects an existing target. With a missing source
    // the target has to survive, so it can't be cleared away before the copy has worked. Unlike a
    // write, a copy doesn't make missing parent folders. A folder copied into itself would keep
    // meeting its own copy.
    const Case cases[] = {
        {"source.txt", "target.txt", Value(ValueMap{{"overwrite", Value(false)}}),
         "Item already exists and overwrite option is disabled at path: " + tilde(path("target.txt"))},
        {"missing", "target.txt", std::nullopt,
         "Could not copy " + path("missing").string() + " to " + path("target.txt").string() +
             ": No such file or directory"},
        {"source.txt", "no-folder/copy.txt", std::nullopt,
         "Could not copy " + path("source.txt").string() + " to " + path("no-folder/copy.txt").string() +
             ": No such file or directory"},
        {"target.txt", "target.txt", std::nullopt, "Cannot copy an item onto itself: " + path("target.txt").string()},
        // The link's copy over its own target would leave a link that leads to itself.
        {"link", "target.txt", std::nullopt, "Cannot copy an item onto itself: " + path("target.txt").string()},
        {"folder", "folder/copy", std::nullopt, "Cannot copy a folder into itself: " + path("folder/copy").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        ValueMap arguments{{"fromPath", at(c.from)}, {"toPath", at(c.to)}};
        if (c.options) arguments["options"] = *c.options;
        EXPECT_EQ(failure("copy", arguments), c.message);
    }
    EXPECT_EQ(readFile(path("source.txt")), "source");
    EXPECT_EQ(readFile(path("target.txt")), "target");
    EXPECT_TRUE(fs::is_symlink(path("link")));
    // Neither a partial copy nor a temporary item may remain after the failures.
    EXPECT_EQ(entries(root.path()), (std::set<std::string>{"folder", "link", "source.txt", "target.txt"}));
    EXPECT_EQ(entries(path("folder")), (std::set<std::string>{"inner.txt"}));
}

TEST_F(FSHandlers, RenameMovesAndAlwaysReplaces) {
    writeFile(path("a.txt"), "a");
    writeFile(path("b.txt"), "b");
    writeFile(path("folder/new.txt"), "new");
    writeFile(path("target/old.txt"), "old");
    // The steps build on each other: a.txt becomes moved.txt, which then replaces b.txt, so b.txt
    // must end up with "a".
    EXPECT_EQ(succeed("rename", {{"oldPath", at("a.txt")}, {"newPath", at("moved.txt")}}), Value(true));
    EXPECT_EQ(succeed("rename", {{"oldPath", at("moved.txt")}, {"newPath", at("b.txt")}}), Value(true));
    EXPECT_EQ(succeed("rename", {{"oldPath", at("folder")}, {"newPath", at("target")}}), Value(true));
    EXPECT_EQ(readFile(path("b.txt")), "a");
    // The target folder is replaced whole and not merged, so old.txt is gone.
    EXPECT_EQ(entries(path("target")), (std::set<std::string>{"new.txt"}));
    EXPECT_EQ(entries(root.path()), (std::set<std::string>{"b.txt", "target"}));
}

// Nothing is removed before the move has succeeded.
TEST_F(FSHandlers, AFailedRenameLeavesTheItemThatWasThere) {
    writeFile(path("target.txt"), "target");
    writeFile(path("folder/inner.txt"), "inner");
    struct Case {
        std::string from;
        std::string to;
        std::string message;
    };
    // Moving an item onto itself and moving a folder below itself have their own messages. The
    // last case names an existing file inside the folder as the destination, and that file must
    // survive.
    const Case cases[] = {
        {"missing", "target.txt",
         "Could not move " + path("missing").string() + " to " + path("target.txt").string() +
             ": No such file or directory"},
        {"target.txt", "target.txt", "Cannot move an item onto itself: " + path("target.txt").string()},
        {"folder", "folder/inner.txt", "Cannot move a folder into itself: " + path("folder/inner.txt").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        EXPECT_EQ(failure("rename", {{"oldPath", at(c.from)}, {"newPath", at(c.to)}}), c.message);
    }
    EXPECT_EQ(readFile(path("target.txt")), "target");
    EXPECT_EQ(readFile(path("folder/inner.txt")), "inner");
    EXPECT_EQ(entries(root.path()), (std::set<std::string>{"folder", "target.txt"}));
}

TEST_F(FSHandlers, RemoveTakesFoldersWholeAndLinksButNotTheirTargets) {
    writeFile(path("file.txt"), "x");
    writeFile(path("folder/inner/deep.txt"), "deep");
    writeFile(path("kept/inside.txt"), "inside");
    fs::create_symlink(path("kept"), path("link-to-folder"));
    fs::create_symlink(path("missing"), path("dangling"));
    // Removing something that was never there also answers true, so a command can repeat a removal
    // without handling a failure.
    for (auto name : {"file.txt", "folder", "link-to-folder", "dangling", "never-there"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(succeed("remove", {{"path", at(name)}}), Value(true));
    }
    // The link to the folder is gone but the folder remains; following the link would have emptied
    // it.
    EXPECT_EQ(entries(root.path()), (std::set<std::string>{"kept"}));
    EXPECT_EQ(readFile(path("kept/inside.txt")), "inside");
}

TEST_F(FSHandlers, StatDescribesTheItemItself) {
    writeFile(path("file.txt"), "12345");
    fs::create_directories(path("folder"));
    fs::create_symlink(path("file.txt"), path("link"));
    fs::create_symlink(path("missing"), path("dangling"));
    // A modification time with a fraction of a millisecond.
    const timespec times[2] = {{1700000000, 0}, {1700000000, 123456000}};
    // The second entry is the modification time: 1700000000 seconds and 123456000 nanoseconds make
    // 1700000000123.456 milliseconds. The first entry sets the access time, which isn't checked.
    ASSERT_EQ(::utimensat(AT_FDCWD, path("file.txt").c_str(), times, 0), 0);

    struct Case {
        std::string name;
        std::string fileType;
        bool isFile, isDirectory, isSymlink;
    };
    // Exactly one of the three flags is true for each item. The link leads to a regular file and
    // still isn't reported as one.
    const Case cases[] = {
        {"file.txt", "File", true, false, false},
        {"folder", "Directory", false, true, false},
        {"link", "Symlink", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = succeed("stat", {{"path", at(c.name)}});
        ASSERT_TRUE(info.isMap());
        EXPECT_EQ(*info.find("fileType"), Value(c.fileType));
        EXPECT_EQ(*info.find("isFile"), Value(c.isFile));
        EXPECT_EQ(*info.find("isDirectory"), Value(c.isDirectory));
        EXPECT_EQ(*info.find("isSymlink"), Value(c.isSymlink));
        ASSERT_TRUE(info.find("modificationDate") && info.find("modificationDate")->isDouble());
        // A creation date isn't available everywhere, so it is checked only where it is given.
        if (const auto* created = info.find("creationDate")) {
            EXPECT_TRUE(created->isDouble());
        }
        std::set<std::string> keys;
        for (const auto& [key, value] : *info.asMap())
            keys.insert(key);
        // Taken out before the comparison for the same reason; the remaining six keys have to be
        // there for every kind of item.
        keys.erase("creationDate");
        EXPECT_EQ(keys, (std::set<std::string>{"fileType", "isDirectory", "isFile", "isSymlink", "modificationDate",
                                               "size"}));
    }
    auto file = succeed("stat", {{"path", at("file.txt")}});
    EXPECT_EQ(*file.find("size"), Value(5));
    // Doubles near 1.7e12 lie about 0.00024 apart, so the fraction can't be exact. The tolerance
    // of 0.001 allows for that and still notices a time cut to whole milliseconds.
    EXPECT_NEAR(*file.find("modificationDate")->asDouble(), 1700000000123.456, 1e-3);
    // The size of a link is the length of the path it stores, not the 5 bytes of the file behind
    // it.
    EXPECT_EQ(*succeed("stat", {{"path", at("link")}}).find("size"),
              Value(static_cast<std::int64_t>(path("file.txt").string().size())));

    // A link is described as itself, but only if it leads somewhere: a dangling one fails like a
    // missing item.
    EXPECT_EQ(failure("stat", {{"path", at("dangling")}}), "File doesn't exist at path: " + tilde(path("dangling")));
    EXPECT_EQ(failure("stat", {{"path", at("missing")}}), "File doesn't exist at path: " + tilde(path("missing")));
}

TEST_F(FSHandlers, FileInfoDictionaryLeavesOutUnknownDates) {
    // The creation date is left empty and has to be absent from the dictionary instead of
    // appearing as null. The modification date of 1500 milliseconds comes out as the number
    // 1500.0.
    const CommandAPI::FileInfo info{CommandAPI::FileType::directory, 4096, std::nullopt,
                                    CommandAPI::FileInfo::Date(std::chrono::milliseconds(1500))};
    EXPECT_EQ(info.dictionary(), (ValueMap{{"fileType", Value("Directory")},
                                           {"size", Value(4096)},
                                           {"modificationDate", Value(1500.0)},
                                           {"isFile", Value(false)},
                                           {"isDirectory", Value(true)},
                                           {"isSymlink", Value(false)}}));
    for (auto type : {CommandAPI::FileType::file, CommandAPI::FileType::directory, CommandAPI::FileType::symlink})
        EXPECT_EQ(CommandAPI::fileTypeFromRawValue(CommandAPI::rawValue(type)), type);
    // The names are matched exactly, so "file" in small letters gives no type.
    EXPECT_EQ(CommandAPI::fileTypeFromRawValue("file"), std::nullopt);
    EXPECT_EQ(CommandAPI::fileTypeFromRawValue("Symbolic link"), std::nullopt);
}

TEST_F(FSHandlers, MakeDirectoryMakesEveryMissingFolderAndKeepsWhatIsThere) {
    writeFile(path("file.txt"), "x");
    writeFile(path("folder/kept.txt"), "kept");
    // "a/b/c" needs three new folders. The other two names exist already and still answer true,
    // even file.txt, which stays a regular file.
    for (auto name : {"a/b/c", "folder", "file.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(succeed("makeDirectory", {{"path", at(name)}}), Value(true));
    }
    EXPECT_TRUE(fs::is_directory(path("a/b/c")));
    EXPECT_EQ(readFile(path("file.txt")), "x");
    EXPECT_EQ(readFile(path("folder/kept.txt")), "kept");
    // Here the file stands in the middle of the path, where a folder is needed, so the call fails.
    EXPECT_EQ(failure("makeDirectory", {{"path", at("file.txt/inner")}}),
              "Could not create folder at " + path("file.txt/inner").string() + ": Not a directory");
}

TEST_F(FSHandlers, ReadDirectoryListsNamesOneLevelDeep) {
    writeFile(path("folder/a.txt"), "a");
    writeFile(path("folder/.hidden"), "h");
    writeFile(path("folder/sub/deeper.txt"), "d");
    fs::create_directories(path("empty"));
    auto listing = succeed("readDirectory", {{"path", at("folder")}});
    ASSERT_TRUE(listing.isList());
    std::set<std::string> names;
    // The listing promises no order, so the names are gathered in a set before they are compared.
    for (const auto& name : *listing.asList())
        names.insert(*name.asString());
    // The set would hide a name listed twice; the length of the list doesn't.
    EXPECT_EQ(listing.asList()->size(), 3u);
    // Hidden names are listed, while deeper.txt inside "sub" is not.
    EXPECT_EQ(names, (std::set<std::string>{".hidden", "a.txt", "sub"}));
    EXPECT_EQ(succeed("readDirectory", {{"path", at("empty")}}), Value(ValueList{}));

    // The listing failures quote the full path, unlike those for reading text, which shorten the
    // home folder to a tilde.
    EXPECT_EQ(failure("readDirectory", {{"path", at("missing")}}),
              "Could not list folder " + path("missing").string() + ": No such file or directory");
    EXPECT_EQ(failure("readDirectory", {{"path", at("folder/a.txt")}}),
              "Could not list folder " + path("folder/a.txt").string() + ": Not a directory");
}

} // namespace
} // namespace kolvane::test

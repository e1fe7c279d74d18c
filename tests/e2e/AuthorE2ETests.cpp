// An extension author's first steps through the real `kolvane`: a new extension
// from a template, the steps that `new` prints followed as printed, and errors
// that say where they are.
#include "KolvaneCommands/XPC/CommandHostSettings.hpp"
#include "LauncherProcess.hpp"
#include "support/ScopedUserDefault.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <unistd.h>

namespace kolvane::test {
namespace {

namespace fs = std::filesystem;

// Follows an extension author through the built launcher: creates an extension from a template,
// edits its source, builds and runs it, and compares what is printed with what the author should
// see. Printed command lines are split into words again and run as they stand, so the instructions
// themselves are tested along with the commands. With --json the tests look at the parsed output
// lines, otherwise at the plain text of both streams. Each test works in a temporary directory of
// its own, and the type checks depend on a tsc found on PATH.
std::string allText(const LauncherResult& result) {
    return result.termination.output + result.termination.errors;
}

// The words of a command line as a POSIX shell splits them (plain words and
// single-quoted parts, the forms the launcher prints).
std::vector<std::string> shellWords(std::string_view line) {
    std::vector<std::string> words;
    // Absent means that no word has begun, which differs from an empty one: '' between quotes is a
    // word, while several spaces in a row produce none.
    std::optional<std::string> word;
    for (std::size_t index = 0; index < line.size(); ++index) {
        const char c = line[index];
        if (c == ' ') {
            if (word) words.push_back(std::move(*word));
            word.reset();
        } else if (c == '\'') {
            // What stands between the quotes is taken as it is, spaces included, and joined to the
            // word already begun. So build '/tmp/My Links' gives the two words "build" and
            // "/tmp/My Links".
            const auto end = line.find('\'', index + 1);
            word = word.value_or("") + std::string(line.substr(index + 1, end - index - 1));
            index = end;
        } else if (c == '\\' && index + 1 < line.size()) {
            // Takes the next character literally. This is how a quote inside a quoted word is
            // read: 'it'\''s' collects "it", then the quote, then "s", and ends as "it's".
            word = word.value_or("") + line[++index];
        } else {
            word = word.value_or("") + c;
        }
    }
    // A line seldom ends in a space, so its last word is still being collected when the loop ends.
    if (word) words.push_back(std::move(*word));
    return words;
}

// Goes through the folders in order and gives the first that has an executable entry of that name,
// as a shell would. An unset PATH counts as empty and finds nothing.
std::optional<fs::path> onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "";
    while (!folders.empty()) {
        const auto colon = folders.find(':');
        // With no colon left, substr takes the whole rest, and the view is emptied afterwards,
        // which ends the loop after the last folder.
        const auto candidate = fs::path(folders.substr(0, colon)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
    }
    return std::nullopt;
}

// Runs one printed step: `kolvane ...` with the built launcher, anything else from PATH.
Process::Termination runStep(const std::vector<std::string>& words, std::string input = {}) {
    // The words need at least one entry, as at() throws on an empty list. The printed name
    // "kolvane" stands for the launcher built with the tests, not for one that happens to be
    // installed.
    if (words.at(0) == "kolvane")
        return runLauncher(std::vector<std::string>(words.begin() + 1, words.end()), std::move(input)).termination;
    auto program = onPath(words.at(0));
    EXPECT_TRUE(program) << words.at(0);
    if (!program) return {};
    auto ran = Process::run({.executablePath = program->string(), .arguments = {words.begin() + 1, words.end()}});
    EXPECT_TRUE(ran);
    return ran ? *ran : Process::Termination{};
}

TEST(AuthorE2E, ANewExtensionBuildsChecksAndRunsByThePrintedSteps) {
    TemporaryDirectory work;
    // The folder keeps the title with its space while the extension is called "my-links". The
    // space is what makes the printed paths need quotes and the splitting worth testing.
    const auto development = work.path() / "My Links";
    auto created = runLauncher({"new", "list", "My Links", "--location", work.path().string()});
    ASSERT_EQ(created.termination.status, 0) << allText(created);

    // The steps: indented lines that start with a command.
    std::vector<std::vector<std::string>> steps;
    std::istringstream lines(created.termination.output);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("  kolvane ") || line.starts_with("  tsc ")) steps.push_back(shellWords(line.substr(2)));
    // Three exactly: the steps are used by position below, and a further printed command should
    // not go untested.
    ASSERT_EQ(steps.size(), 3u) << created.termination.output;
    EXPECT_EQ(steps[0], (std::vector<std::string>{"kolvane", "run", "my-links"}));
    // The path is one word here although it holds a space, so the launcher must have quoted it in
    // the printed line.
    EXPECT_EQ(steps[1], (std::vector<std::string>{"kolvane", "build", development.string()}));
    EXPECT_EQ(steps[2], (std::vector<std::string>{"tsc", "-p", development.string()}));

    // The types come from a copy inside the folder, so moving the build breaks nothing.
    const auto manifest = nlohmann::json::parse(readFile(development / "package.json"));
    // The path is relative to the extension's own folder, where the next line finds the copied
    // declarations.
    EXPECT_EQ(manifest["devDependencies"]["@types/kolvane-commands"], "file:types/kolvane-commands");
    EXPECT_TRUE(fs::is_regular_file(development / "types" / "kolvane-commands" / "index.d.ts"));

    // The development folder holds only sources: running it says how to go on, in one line.
    auto unbuilt = runLauncher({"run", development.string()});
    EXPECT_EQ(unbuilt.termination.status, 2) << allText(unbuilt);
    EXPECT_EQ(unbuilt.termination.output, "");
    // Compared as a whole, so a second line or a stray prefix would fail. The path in the
    // suggested command stands in quotes because of its space.
    EXPECT_EQ(unbuilt.termination.errors,
              "kolvane: the command 'index' of '" + development.string() +
                  "' cannot run from its development folder: it has no script here. Build the installed copy with "
                  "`kolvane build '" +
                  development.string() + "'` and run it with `kolvane run my-links`\n");

    // An edit, then the printed steps as printed.
    auto source = readFile(development / "src" / "index.ts");
    // The edit relies on this text in the template. Checking for it first gives a clear failure
    // when the template changes, instead of an exception from replace().
    const auto at = source.find("\"Documentation\"");
    ASSERT_NE(at, std::string::npos);
    source.replace(at, std::string_view("\"Documentation\"").size(), "\"Handbook\"");
    writeFile(development / "src" / "index.ts", source);
    // The build comes before the first printed step, because `run my-links` uses the installed
    // copy and the edit reaches that copy through a build.
    auto built = runStep(steps[1]);
    ASSERT_EQ(built.status, 0) << built.output << built.errors;
    EXPECT_NE(built.output.find("run it with: kolvane run my-links"), std::string::npos) << built.output;
    if (onPath("tsc")) {
        auto checked = runStep(steps[2]);
        EXPECT_EQ(checked.status, 0) << checked.output << checked.errors;
    } else {
        std::cout << "tsc is not installed (Debian's node-typescript): the type-check step is not run\n";
    }
    auto ran = runStep(steps[0]);
    EXPECT_EQ(ran.status, 0) << ran.output << ran.errors;
    // The word exists just in the edited source, so its appearance proves that the new build was
    // run and not the copy that `new` had installed.
    EXPECT_NE(ran.output.find("Handbook"), std::string::npos) << ran.output;
    // The installed copy got the new script; the development folder still holds none.
    EXPECT_FALSE(fs::exists(development / "index.js"));

    // A script built into the folder by hand and then outdated by an edit of a source.
    writeFile(development / "index.js", "exports.default = () => {};\n");
    // The script's time is set 10 seconds before that of the source, rather than left to the order
    // of writing, because two files written in quick succession may carry the same time.
    fs::last_write_time(development / "index.js",
                        fs::last_write_time(development / "src" / "index.ts") - std::chrono::seconds(10));
    auto outdated = runLauncher({"run", development.string()});
    EXPECT_EQ(outdated.termination.status, 2) << allText(outdated);
    // A script exists this time, so the reason differs from that of the unbuilt folder above,
    // while the advice is the same command.
    EXPECT_NE(outdated.termination.errors.find("'index.js' is older than its sources in 'src'. Build the installed "
                                               "copy with `kolvane build '"),
              std::string::npos)
        << outdated.termination.errors;
}

// The timer idioms that authors use everywhere type-check in a folder that `new`
// made, and misuses still fail (the fixture marks each with @ts-expect-error,
// which tsc itself fails on when the error does not occur).
TEST(AuthorE2E, TheUsualTimerIdiomsTypeCheck) {
    if (!onPath("tsc")) GTEST_SKIP() << "tsc is not installed (Debian's node-typescript)";
    TemporaryDirectory work;
    const auto development = work.path() / "Sleepy";
    auto created = runLauncher({"new", "no-view", "Sleepy", "--location", work.path().string()});
    ASSERT_EQ(created.termination.status, 0) << allText(created);
    // Placed beside the template's own source, so that it is checked with the settings and the
    // type declarations that `new` gives an author.
    fs::copy_file(fs::path(KOLVANE_TEST_SOURCE_DIR) / "tests/e2e/fixtures/timer-typings/timers.ts",
                  development / "src" / "timers.ts");
    auto checked = runStep({"tsc", "-p", development.string()});
    EXPECT_EQ(checked.status, 0) << checked.output << checked.errors;
}

// esbuild writes a name index into the map wherever it renames an identifier, as
// it does for the template's inner `view`: the map is read all the same.
TEST(AuthorE2E, AnExceptionOfABuiltTemplatePointsAtTheTypeScript) {
    TemporaryDirectory work;
    const auto development = work.path() / "Thrown Links";
    auto created = runLauncher({"new", "list", "Thrown Links", "--location", work.path().string()});
    ASSERT_EQ(created.termination.status, 0) << allText(created);

    auto source = readFile(development / "src" / "index.ts");
    // Has to match the template letter by letter. If the template changes, the assertion below
    // stops the test and prints the source.
    const std::string counting = "onAction: () => showToast({ title: `${found.length} links` })";
    const auto at = source.find(counting);
    ASSERT_NE(at, std::string::npos) << source;
    // Stays on one line like the text it replaces, so the line number worked out below holds for
    // the file as written.
    const std::string throwing = "onAction: () => { throw new RangeError(`${found.length} links`); }";
    source.replace(at, counting.size(), throwing);
    writeFile(development / "src" / "index.ts", source);
    // Where the error is made, lines and columns from 1: the engine points at the
    // "(" of the construction, which the map takes to the constructor's name
    // (not to its argument, the template literal, that starts after it).
    const auto lineStart = source.rfind('\n', at) + 1;
    const auto line = std::count(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
    // The offset of the edit in its line, plus that of "RangeError" within the new text, plus 1.
    // The word starts at offset 28, so an edit at offset 12 of its line gives column 41.
    const auto column = at - lineStart + throwing.find("RangeError") + 1;

    auto built = runLauncher({"build", development.string()});
    ASSERT_EQ(built.termination.status, 0) << allText(built);
    // The input holds one JSON event per line. The action has to wait for the render, since before
    // it there is no "Count" to trigger and the exception would not be thrown.
    auto ran =
        runLauncher({"run", "thrown-links", "--json"},
                    "{\"event\": \"wait\", \"for\": \"render\"}\n{\"event\": \"action\", \"title\": \"Count\"}\n");
    const auto exceptions = ran.linesOf("exception");
    ASSERT_EQ(exceptions.size(), 1u) << allText(ran);
    // Values are compared in their JSON form, which is why the expected strings carry quotes and
    // the numbers are plain digits.
    auto field = [&](const std::string& key) { return exceptions[0].at(key).toJSON(); };
    EXPECT_EQ(field("file"), "\"src/index.ts\"") << ran.termination.output;
    EXPECT_EQ(field("line"), std::to_string(line)) << ran.termination.output;
    EXPECT_EQ(field("column"), std::to_string(column)) << ran.termination.output;
    EXPECT_EQ(field("message"), "\"4 links\"");
    // Without its first letter the text matches both "Source map" and "source map", so a complaint
    // about the map is found wherever it stands in a sentence.
    EXPECT_EQ(ran.termination.errors.find("ource map"), std::string::npos) << ran.termination.errors;
}

TEST(AuthorE2E, BuildSaysWhatIsMissingOrWrong) {
    TemporaryDirectory work;
    // The command is called "main", which is what makes the build look for src/main.ts. That file
    // is missing at first.
    writeFile(work.path() / "package.json", R"({"name": "bare", "title": "Bare", "description": "", "icon": "",
        "commands": [{"name": "main", "title": "Main", "description": "", "mode": "no-view"}]})");
    auto missing = runLauncher({"build", work.path().string()});
    EXPECT_EQ(missing.termination.status, 1) << allText(missing);
    EXPECT_EQ(missing.termination.errors, "kolvane: the command 'main' has no source: '" +
                                              (work.path() / "src" / "main.ts").string() + "' is missing\n");

    writeFile(work.path() / "src" / "main.ts", "export default function main( {\n");
    auto broken = runLauncher({"build", work.path().string()});
    EXPECT_EQ(broken.termination.status, 1) << allText(broken);
    EXPECT_NE(broken.termination.errors.find("esbuild could not build 'src/main.ts'"), std::string::npos)
        << broken.termination.errors;
    EXPECT_NE(broken.termination.errors.find("src/main.ts:2:0"), std::string::npos) << broken.termination.errors;

    // esbuild's messages keep their lines; what a terminal would act on is escaped.
    writeFile(work.path() / "src" / "main.ts", "const a = 1;\nconst s = \"red\x1b[31m \u202Eevil\n");
    // The source now holds a raw escape character and a right-to-left override inside a string
    // that is not closed, so esbuild quotes both in its report.
    auto unterminated = runLauncher({"build", work.path().string()});
    EXPECT_EQ(unterminated.termination.status, 1) << allText(unterminated);
    const auto& errors = unterminated.termination.errors;
    // The later searches start at this position, so they match within the report and not in
    // something printed before it.
    const auto report = errors.find("kolvane: esbuild could not build 'src/main.ts' (exit status 1):\n");
    ASSERT_NE(report, std::string::npos) << errors;
    EXPECT_NE(errors.find("\n\u2718 [ERROR] Unterminated string literal\n\n    src/main.ts:2:", report),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("const s = \"red\\x1b[31m \\u202eevil\n", report), std::string::npos) << errors;
    EXPECT_EQ(errors.find('\x1b'), std::string::npos) << errors;
    EXPECT_EQ(errors.find("\u202E"), std::string::npos) << errors;
    // A backslash followed by n would mean that the newlines had been escaped along with the
    // control characters, leaving the report on one long line.
    EXPECT_EQ(errors.find("\\n"), std::string::npos) << errors;
    // The report ends with the caret that marks the column and a single newline, without blank
    // lines from esbuild after it.
    EXPECT_TRUE(errors.ends_with("^\n")) << errors;
    auto asJSON = runLauncher({"build", work.path().string(), "--json"});
    const auto errorLines = asJSON.linesOf("error");
    ASSERT_EQ(errorLines.size(), 1u) << allText(asJSON);
    const auto* message = errorLines[0].at("message").asString();
    ASSERT_TRUE(message);
    // In JSON the message has no "kolvane: " in front, and its line breaks come back as real ones
    // once the line is parsed.
    EXPECT_TRUE(message->starts_with("esbuild could not build 'src/main.ts' (exit status 1):\n\u2718 [ERROR] "
                                     "Unterminated string literal\n"))
        << *message;

    // A folder that does not exist gives status 2, unlike the failed builds above, which give 1.
    auto nowhere = runLauncher({"build", (work.path() / "nowhere").string()});
    EXPECT_EQ(nowhere.termination.status, 2) << allText(nowhere);
}

TEST(AuthorE2E, ASyntaxErrorShowsItsFileAndLineAndNothingAfterIt) {
    TemporaryDirectory work;
    writeFile(work.path() / "package.json", R"({"name": "typo", "title": "Typo", "description": "", "icon": "",
        "commands": [{"name": "index", "title": "Index", "description": "", "mode": "no-view"}]})");
    writeFile(work.path() / "index.js", "const a = 1;\nlet = = 3;\nexports.default = () => {};\n");
    auto result = runLauncher({"run", work.path().string(), "--json"});
    EXPECT_EQ(result.termination.status, 1) << allText(result);
    // The launcher reports the resolved path, so the expected address is built from the canonical
    // one. The temporary directory may be reached through a symbolic link.
    const auto script = URL::fileURL(fs::canonical(work.path()) / "index.js").absoluteString();
    ASSERT_EQ(result.lines.size(), 3u) << result.termination.output;
    // The exception's report and the load's answer are two messages of the
    // service, which may arrive in either order.
    const std::vector<ValueMap> shown(result.lines.begin(), result.lines.begin() + 2);
    // The fault is in the second line of the script, and the location appears twice: inside the
    // description and as separate fields. The whole map is compared, so an additional field would
    // fail too.
    const ValueMap exception{{"type", "exception"},
                             {"title", "Exception"},
                             {"description", "SyntaxError: Unexpected token '=' [" + script + " 2:1]"},
                             {"name", "SyntaxError"},
                             {"message", "Unexpected token '='"},
                             {"file", script},
                             {"line", 2},
                             {"column", 1}};
    EXPECT_NE(std::ranges::find(shown, exception), shown.end()) << result.termination.output;
    // The load fails with the same error, not with a second, misleading one.
    const ValueMap loadError{{"type", "error"}, {"source", "load"}, {"message", "SyntaxError: Unexpected token '='"}};
    EXPECT_NE(std::ranges::find(shown, loadError), shown.end()) << result.termination.output;
    // The exit line has a fixed place, after both reports, whichever of those came first.
    EXPECT_EQ(result.lines[2], (ValueMap{{"type", "exit"}, {"status", 1}, {"reason", "finished"}}));

    auto text = runLauncher({"run", work.path().string()});
    // Plain text must not show a missing location as "[undefined]", nor go on to complain about a
    // default export that the script could not provide because it did not parse.
    EXPECT_EQ(text.termination.output.find("[undefined]"), std::string::npos) << text.termination.output;
    EXPECT_EQ(text.termination.output.find("default export"), std::string::npos) << text.termination.output;
}

TEST(AuthorE2E, AScriptStoppedAtItsTimeLimitIsReportedOnce) {
    // Set before the launcher starts, so that both endless loops below end after a quarter of a
    // second. The message repeats the value in seconds.
    ScopedUserDefault limit(CommandHostSettings::kScriptTimeLimitKey, Value(0.25));
    const std::string stopped = "Script stopped: it ran for longer than 0.25 seconds";
    TemporaryDirectory work;
    writeFile(work.path() / "package.json", R"({"name": "spin", "title": "Spin", "description": "", "icon": "",
        "commands": [{"name": "start", "title": "Start", "description": "", "mode": "no-view"},
                     {"name": "top", "title": "Top", "description": "", "mode": "no-view"}]})");
    // While its start is awaited, and while its script itself is evaluated.
    writeFile(work.path() / "start.js", "exports.default = () => { for (;;) {} };\n");
    writeFile(work.path() / "top.js", "for (;;) {}\n");
    for (const std::string command : {"start", "top"}) {
        SCOPED_TRACE(command);
        auto result = runLauncher({"run", work.path().string(), "--command", command, "--json"});
        EXPECT_EQ(result.termination.status, 1) << allText(result);
        // Two lines are the error and the exit. A further exception line for the same stop would
        // make three.
        ASSERT_EQ(result.lines.size(), 2u) << result.termination.output;
        EXPECT_EQ(result.lines[0], (ValueMap{{"type", "error"}, {"source", "load"}, {"message", stopped}}));
        EXPECT_EQ(result.lines[1].at("type"), Value("exit"));
    }
}

TEST(AuthorE2E, AnInvalidManifestGivesTheLineAndColumnOfTheFault) {
    TemporaryDirectory work;
    // The fault is the closing brace where a value should be. In the third line two spaces,
    // "title" in quotes, a colon and a space fill 11 columns, which puts the brace at column 12.
    writeFile(work.path() / "package.json", "{\n  \"name\": \"x\",\n  \"title\": }\n");
    auto result = runLauncher({"run", work.path().string()});
    EXPECT_EQ(result.termination.status, 2) << allText(result);
    const std::string expected = "kolvane: could not read '" + (fs::canonical(work.path()) / "package.json").string() +
                                 "': The given data was not valid JSON at line 3, column 12: syntax error";
    // Just the beginning is compared, as the parser's own explanation follows and its wording is
    // not fixed here.
    EXPECT_TRUE(result.termination.errors.starts_with(expected)) << result.termination.errors;
}

TEST(AuthorE2E, TemplatesListWhatEachIsForAndAnUnknownOneIsBadUsage) {
    auto listed = runLauncher({"templates", "--json"});
    ASSERT_EQ(listed.termination.status, 0) << allText(listed);
    const auto templates = listed.linesOf("template");
    ASSERT_FALSE(templates.empty());
    // Collects the identifiers in the order listed, joined by commas, to be compared with the
    // error for an unknown template at the end.
    std::string names;
    for (const auto& line : templates) {
        const auto* id = line.at("id").asString();
        ASSERT_TRUE(id);
        names += (names.empty() ? "" : ", ") + *id;
        // The description is the template's own.
        const auto manifest = nlohmann::json::parse(readFile(
            fs::path(KOLVANE_TEST_SOURCE_DIR) / "Packages/KolvaneCommands/resources/templates" / *id / "package.json"));
        EXPECT_EQ(line.at("description"), Value(manifest["description"].get<std::string>())) << *id;
    }
    auto text = runLauncher({"templates"});
    // The spaces after "list" are part of the expectation: they align the descriptions in a
    // column.
    EXPECT_NE(text.termination.output.find("list     A command that shows a searchable list\n"), std::string::npos)
        << text.termination.output;

    TemporaryDirectory work;
    auto unknown = runLauncher({"new", "nosuch", "X", "--location", work.path().string()});
    EXPECT_EQ(unknown.termination.status, 2) << allText(unknown);
    // The identifiers must come in the same order as in the listing, and the message has to name
    // each of them, so an author can correct the command at once.
    EXPECT_EQ(unknown.termination.errors, "kolvane: There is no template with identifier 'nosuch': `kolvane "
                                          "templates` lists them with what each is for (" +
                                              names + ")\n");
    // The template is looked up before anything is written, so a mistyped name leaves no half-made
    // folder.
    EXPECT_TRUE(fs::is_empty(work.path()));
}

} // namespace
} // namespace kolvane::test

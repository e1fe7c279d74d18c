#include "KolvaneCommands/JavaScript/SourceMap/SourceMapTable.hpp"
#include "Platform/Foundation/Process.hpp"
#include "Platform/Foundation/URL.hpp"
#include "Platform/JavaScriptCore/JSContext.hpp"
#include "SourceMapFixtures.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

namespace kolvane {
namespace {

using Location = JSException::Location;

const std::filesystem::path kFixtures =
    std::filesystem::path(KOLVANE_TEST_SOURCE_DIR) / "tests/KolvaneCommands/JavaScript/fixtures";

// Bundles the fixture's index.ts into one script with its map inline, as commands are shipped.
std::string bundled(std::string_view fixture, const std::filesystem::path& output) {
    auto built = Process::run({.executablePath = "/usr/bin/esbuild",
                               .arguments = {(kFixtures / fixture / "index.ts").string(), "--bundle", "--format=iife",
                                             "--sourcemap=inline", "--outfile=" + output.string()}});
    EXPECT_TRUE(built) << built.error()->localizedDescription();
    if (!built) return {};
    EXPECT_TRUE(built->succeeded()) << built->statusDescription() << "\n" << built->errors;
    return test::readFile(output);
}

// The committed TypeScript fixture bundled by esbuild with its map inline, as
// commands are shipped; then run in a real context whose uncaught exceptions
// are translated back into the TypeScript files.
class SourceMapBundleTest : public testing::Test {
  protected:
    void SetUp() override {
        auto output = folder.path() / "index.js";
        bundle = bundled("bundle", output);
        ASSERT_FALSE(bundle.empty());
        entryURL = URL::fileURL(output, false).absoluteString();
    }

    // Runs the bundle in a fresh context with the fixture's mode; the translated exceptions.
    std::vector<JSException> run(std::string_view mode) { return run(mode, bundle, entryURL); }
    std::vector<JSException> run(std::string_view mode, const std::string& script, const std::string& url) {
        auto context = JSContext::make("SourceMapBundleTest");
        EXPECT_TRUE(context);
        if (!context) return {};
        std::vector<JSException> exceptions;
        context->setExceptionHandler([&](JSContext&, const JSValue& value) {
            if (auto exception = JSException::fromExceptionValue(value))
                exceptions.push_back(table.translated(std::move(*exception)));
        });
        context->globalObject().setProperty("fixtureMode", Value(mode));
        context->evaluateScript(script, url);
        return exceptions;
    }

    test::TemporaryDirectory folder;
    std::string bundle;
    std::string entryURL;
    SourceMapTable table;
};

TEST_F(SourceMapBundleTest, ReadsTheMapThatTheBundlerWrote) {
    auto map = SourceMap::make(bundle);
    ASSERT_TRUE(map) << map.error().debugDescription();
    std::vector<std::string> files;
    for (const auto& original : map->originalCode()) {
        files.push_back(original.url.lastPathComponent());
        ASSERT_TRUE(original.code);
        EXPECT_EQ(*original.code,
                  test::readFile(kFixtures / "bundle" / (files.back() == "index.ts" ? "" : "lib") / files.back()));
    }
    EXPECT_EQ(files, (std::vector<std::string>{"format.ts", "basket.ts", "index.ts"}));
    EXPECT_TRUE(bundle.starts_with(map->generatedCode()));
    EXPECT_TRUE(map->generatedCode().ends_with("})();\n"));
}

// Where the bundler renames an identifier (two modules' `value` in one scope) it
// writes a fifth field, a name index, on the segments of the renamed name.
TEST_F(SourceMapBundleTest, TranslatesThroughAMapWithNameIndexes) {
    auto renamedPath = folder.path() / "renamed.js";
    auto renamed = bundled("renamed", renamedPath);
    ASSERT_NE(renamed.find("value2"), std::string::npos) << renamed;
    auto map = SourceMap::make(renamed);
    ASSERT_TRUE(map) << map.error().debugDescription();

    auto renamedURL = URL::fileURL(renamedPath, false).absoluteString();
    table.setGeneratedCode(renamedURL, renamed);
    // `throw new RangeError(value + count)` in label (label.ts line 4), from the
    // `label(value2)` of index.ts.
    auto thrown = run("limit", renamed, renamedURL);
    ASSERT_EQ(thrown.size(), 1u);
    EXPECT_EQ(thrown[0].message, "item 2");
    ASSERT_TRUE(thrown[0].location);
    EXPECT_EQ(thrown[0].location->source,
              std::filesystem::relative(kFixtures / "renamed/label.ts", folder.path()).string());
    EXPECT_EQ(thrown[0].location->line, 4) << thrown[0].debugDescription();
    EXPECT_TRUE(table.hasSourceMap(renamedURL));
    EXPECT_TRUE(run("none", renamed, renamedURL).empty());
}

TEST_F(SourceMapBundleTest, TranslatesExceptionsIntoTheTypeScriptFiles) {
    table.setGeneratedCode(entryURL, bundle);

    // JavaScriptCore reports columns from 1, the map counts them from 0: the
    // position is looked up at the character that the engine names, the "(" of
    // `throw new RangeError(`Too many ${name}...`)` in Basket.add (basket.ts line
    // 11), whose mapping starts at the constructor's name; not at the template
    // literal after it. The column counts from 1 again, and there is no end.
    auto thrown = run("limit");
    ASSERT_EQ(thrown.size(), 1u);
    EXPECT_EQ(thrown[0].name, "RangeError");
    EXPECT_EQ(thrown[0].message, "Too many plum: 100");
    // The file as the map gives it: esbuild writes it relative to the bundle.
    const auto source = [&](std::string_view file) {
        return std::filesystem::relative(kFixtures / "bundle" / file, folder.path()).string();
    };
    EXPECT_EQ(thrown[0].location, (Location{source("lib/basket.ts"), 11, 17, {}})) << thrown[0].debugDescription();
    EXPECT_TRUE(table.hasSourceMap(entryURL));

    // `basket.total()` on undefined in describeTotal (format.ts line 4): at
    // `basket`, the undefined value whose member is read.
    thrown = run("missing");
    ASSERT_EQ(thrown.size(), 1u);
    EXPECT_EQ(thrown[0].name, "TypeError");
    EXPECT_EQ(thrown[0].location, (Location{source("lib/format.ts"), 4, 25, {}})) << thrown[0].debugDescription();

    EXPECT_TRUE(run("none").empty());
}

} // namespace
} // namespace kolvane

/*
 * Checks the bundle of script sources given to a command: whether its API script is the shipped
 * one, and how its environment data turns into variables. The first test ties three things
 * together, the compiled-in digest, the script staged by the build and the script in the source
 * tree, and then shows that changed scripts are rejected. The second feeds raw bytes to envVars()
 * and checks both the map and the log output.
 */
#include "KolvaneCommands/Commands/CommandSources.hpp"
#include "KolvaneCommands/Commands/ExtensionPackage.hpp"
#include "KolvaneCommands/KolvaneAPISha.hpp"
#include "KolvaneKit/Extensions/String+Additions.hpp"
#include "support/StandardOutputCapture.hpp"
#include "support/TestSupport.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace kolvane {
namespace {

using test::captureStandardOutput;

Bytes bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

TEST(CommandSources, APIDigestIsTheShippedScripts) {
    const std::string digest = kolvaneAPISha;
    // A SHA-256 digest is 32 bytes, written as 64 lowercase hexadecimal digits.
    ASSERT_EQ(digest.size(), 64u);
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos) << digest;

    // The build computed the digest from the script it staged into the bundle.
    const auto staged = test::readFile(ExtensionPackage::apiFile().url.filePath());
    const auto source = test::readFile(KOLVANE_TEST_SOURCE_DIR "/Packages/KolvaneCommands/resources/api/index.js");
    EXPECT_EQ(staged, source);
    EXPECT_EQ(sha256(staged), digest);

    const std::string entry = "console.log(1)";
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_TRUE((CommandSources{staged, entry, std::nullopt}.hasValidAPI()));
    struct Case {
        std::string_view what;
        std::string api;
    };
    const Case changed[] = {
        {"trailing newline", staged + "\n"},
        {"one byte less", staged.substr(0, staged.size() - 1)},
        {"empty", ""},
        {"the digest itself", digest},
    };
    for (const auto& c : changed) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE((CommandSources{c.api, entry, std::nullopt}.hasValidAPI()));
    }
}

TEST(CommandSources, EnvironmentVariables) {
    struct Case {
        std::string_view what;
        std::optional<Bytes> data;
        ValueMap vars;
        bool logged;
    };
    // Only text that fails to parse is logged. Valid JSON that is not an object, such as 42 or [1,
    // 2], gives an empty map silently, and values inside an object keep their types, null
    // included.
    const Case cases[] = {
        {"absent", std::nullopt, {}, false},
        {"empty", Bytes{}, {}, false},
        {"object", bytes(R"({"TOKEN": "abc", "RETRIES": 3})"), {{"TOKEN", Value("abc")}, {"RETRIES", Value(3)}}, false},
        {"nested values stay",
         bytes(R"({"list": [1, "a"], "none": null})"),
         {{"list", Value(ValueList{Value(1), Value("a")})}, {"none", Value()}},
         false},
        {"array", bytes("[1, 2]"), {}, false},
        {"bare number", bytes("42"), {}, false},
        {"bare text", bytes(R"("text")"), {}, false},
        {"not JSON", bytes("{TOKEN"), {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ValueMap vars;
        const CommandSources sources{"api", "entry", c.data};
        auto output = captureStandardOutput([&] { vars = sources.envVars(); });
        EXPECT_EQ(vars, c.vars);
        if (c.logged) {
            // One newline means one log entry, so a failure is reported once and on a single line.
            EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
            EXPECT_NE(output.find("[🔥 Error] ➕ Commands [CommandSources:"), std::string::npos) << output;
            EXPECT_NE(output.find(": Failed parsing env vars { error: "), std::string::npos) << output;
            EXPECT_TRUE(output.ends_with(" }\n")) << output;
        } else {
            EXPECT_EQ(output, "");
        }
    }
}

} // namespace
} // namespace kolvane

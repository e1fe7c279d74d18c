/*
 * Checks the helpers that read an application's names, versions and URL scheme from a bundle, and
 * those that judge where it runs from. Most tests build a bundle in memory from a path and a map
 * of info keys, so nothing has to exist at that path. Where a result depends on the running
 * application, a scoped object replaces the main bundle and has to stay alive until the last
 * expectation that relies on it.
 */
#include "KolvaneKit/Extensions/Bundle+Additions.hpp"
#include "KolvaneKit/Helpers/ErrorReporting.hpp"
#include "support/ScopedMainBundle.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace kolvane;

TEST(BundleAdditions, InfoKeysReadTextsOnly) {
    const Bundle full(URL::fileURL("/opt/app", true), {
                                                          {"CFBundleDisplayName", Value("Kolvane Display")},
                                                          {"CFBundleName", Value("Kolvane")},
                                                          {"CFBundleShortVersionString", Value("1.2.3")},
                                                          {"CFBundleVersion", Value("42")},
                                                          {"DTSDKName", Value("linux")},
                                                      });
    EXPECT_EQ(displayName(full), "Kolvane Display");
    EXPECT_EQ(bundleName(full), "Kolvane");
    EXPECT_EQ(shortVersion(full), "1.2.3");
    EXPECT_EQ(buildNumber(full), "42");
    EXPECT_EQ(sdkName(full), "linux");

    // Numbers and booleans under these keys count as absent instead of being turned into text. The
    // build number and SDK name are left out altogether and give the same empty result.
    const Bundle mistyped(URL::fileURL("/opt/app", true), {
                                                              {"CFBundleDisplayName", Value(1)},
                                                              {"CFBundleName", Value(true)},
                                                              {"CFBundleShortVersionString", Value(1.5)},
                                                          });
    EXPECT_EQ(displayName(mistyped), std::nullopt);
    // The one name with a fallback, so this expectation is tied to the name of the test executable
    // and changes with it.
    EXPECT_EQ(bundleName(mistyped), "KolvaneKitTests") << "the process name stands in";
    EXPECT_EQ(shortVersion(mistyped), std::nullopt);
    EXPECT_EQ(buildNumber(mistyped), std::nullopt);
    EXPECT_EQ(sdkName(mistyped), std::nullopt);
}

TEST(BundleAdditions, URLSchemeFollowsTheRunningFlavourOnly) {
    // Carries the internal identifier without being the running bundle. It still gets "kolvane"
    // below, which shows that the main bundle decides and not the argument.
    const Bundle other(URL::fileURL("/opt/app", true), {{"CFBundleIdentifier", Value("com.kolvane.macos.internal")}});
    {
        // The inner block ends this replacement before the next one is made.
        test::ScopedMainBundle main("com.kolvane.macos.debug");
        EXPECT_EQ(urlScheme(*Bundle::main()), "kolvane");
        EXPECT_EQ(urlScheme(other), "kolvane");
    }
    test::ScopedMainBundle main("com.kolvane.macos.internal");
    EXPECT_EQ(urlScheme(*Bundle::main()), "kolvaneinternal");
}

TEST(BundleAdditions, TranslocationNeedsAWholeComponent) {
    struct Case {
        const char* path;
        bool translocated;
    };
    // The third and fourth rows add text after or before the component name. A plain substring
    // search would wrongly accept both.
    const Case cases[] = {
        {"/private/var/folders/xy/AppTranslocation/1234/d/Kolvane.app", true},
        {"/AppTranslocation", true},
        {"/private/var/AppTranslocationX/Kolvane.app", false},
        {"/private/var/MyAppTranslocation/Kolvane.app", false},
        {"/opt/kolvane/bin", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(isRunningTranslocated(Bundle(URL::fileURL(c.path, true), {})), c.translocated);
    }
}

TEST(BundleAdditions, ReadOnlyVolume) {
    test::TemporaryDirectory folder;
    EXPECT_FALSE(isRunningOnReadOnlyVolume(Bundle(URL::fileURL(folder.path(), true), {})));
    // A path that doesn't exist answers false and raises no error.
    EXPECT_FALSE(isRunningOnReadOnlyVolume(Bundle(URL::fileURL(folder.path() / "missing", true), {})));

    // A read-only mount, when the machine has one.
    std::ifstream mounts("/proc/self/mounts");
    std::string line;
    while (std::getline(mounts, line)) {
        // Fields are separated by blanks; the first four are device, mount point, type and
        // options.
        std::istringstream fields(line);
        std::string device, mountPoint, type, options;
        fields >> device >> mountPoint >> type >> options;
        // Commas at both ends let "ro" match as a whole option: "ro,relatime" becomes
        // ",ro,relatime," and matches, while "rw,errors=remount-ro" does not. Mount points with a
        // backslash are skipped because the file escapes blanks that way, so the text is not the
        // real path.
        if (("," + options + ",").find(",ro,") == std::string::npos || mountPoint.find('\\') != std::string::npos)
            continue;
        EXPECT_TRUE(isRunningOnReadOnlyVolume(Bundle(URL::fileURL(mountPoint, true), {}))) << mountPoint;
        // One such mount is enough. Without any, or when the file can't be opened, the loop ends
        // and the test is skipped.
        return;
    }
    GTEST_SKIP() << "no read-only mount on this machine";
}

TEST(BundleAdditions, VersionOfTheBuild) {
    const auto generated = test::readFile(std::filesystem::path(KOLVANE_TEST_BINARY_DIR) / "generated/BundleInfo.json");
    const auto expected = Version::fromString(*shortVersion(*Bundle::main()));
    ASSERT_TRUE(expected);
    // The quotes are part of the search, so "1.2.3" can't be found inside a longer version such as
    // "11.2.3".
    EXPECT_NE(generated.find("\"" + expected->description() + "\""), std::string::npos);
    EXPECT_EQ(version(*Bundle::main()), *expected);
    EXPECT_EQ(Version::versionFromBundle(), *expected);
}

TEST(BundleAdditions, ForceUpdateVersionKeepsOnlyTheIdentifiers) {
    test::ScopedMainBundle main("com.kolvane.macos", {{"CFBundleShortVersionString", Value("1.4.2-beta.3+77")}});
    EXPECT_EQ(Version::versionFromBundle(), Version(1, 4, 2, {"beta", "3"}, {"77"}));
    // The three numbers become zero, while the prerelease and build identifiers are those of the
    // running version.
    EXPECT_EQ(Version::versionForceUpdate(), Version(0, 0, 0, {"beta", "3"}, {"77"}));
}

TEST(BundleAdditionsDeathTest, MissingOrInvalidVersionIsReportedAndStops) {
    // An empty map covers the missing version; "1.2" covers text with too few numbers.
    const ValueMap infos[] = {{}, {{"CFBundleShortVersionString", Value("1.2")}}};
    for (const auto& info : infos) {
        const Bundle bundle(URL::fileURL("/opt/app", true), info);
        // The statement runs in a child process, so the handler set there never reaches the other
        // tests. It prints to stderr because that is the output the pattern is matched against,
        // and the pattern also demands that the report comes before the fatal error.
        EXPECT_DEATH(
            {
                Reporting::setHandler([](const Reporting::Kind& report) {
                    if (auto error = std::get_if<Reporting::ErrorReport>(&report))
                        std::fprintf(stderr, "reported <%s>\n", error->error.errorDescription().c_str());
                });
                (void)version(bundle);
            },
            "reported <Cannot read version for bundle>\nFatal error: Cannot read version for bundle");
    }
}

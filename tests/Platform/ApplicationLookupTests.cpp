/*
 * Checks content type and application lookup, first against the system's database and then against
 * a fake that answers from what a test registers. The system cases put desktop files and a
 * mimeapps.list below the XDG folders, then wait for the lookup to show them, since a change on
 * disk need not be visible at once. The fake cases register everything first and compare straight
 * away. The last case swaps the process-wide shared lookup and must put it back.
 */
#include "Platform/AppKit/ApplicationLookup.hpp"
#include "Platform/AppKit/FakeApplicationLookup.hpp"

#include "support/RecordingApplication.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace kolvane {
namespace {

// std::getenv returns null for an unset variable and a path cannot be built from null, hence the
// fallback to an empty string. With XDG_DATA_HOME=/tmp/d the result is /tmp/d/applications.
std::filesystem::path userApplicationsFolder() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    return std::filesystem::path(dataHome ? dataHome : "") / "applications";
}

// A desktop file whose program exists, so the database accepts it.
void installDesktopFile(const std::filesystem::path& file, std::string_view name, std::string_view mimeTypes) {
    // MimeType is a semicolon-separated list, so callers end each type with a semicolon. An
    // x-scheme-handler/ entry in the same list claims a URL scheme.
    test::replaceFile(file, "[Desktop Entry]\nType=Application\nName=" + std::string(name) +
                                "\nExec=/bin/true %f\nMimeType=" + std::string(mimeTypes) + "\n");
}

// Matches on the path alone, so other applications installed on the machine do not disturb the
// result.
bool lists(const std::vector<Application>& applications, const std::filesystem::path& desktopFile) {
    return std::ranges::any_of(applications, [&](const Application& a) { return a.path == desktopFile; });
}

TEST(SystemApplicationLookup, TypesItemsByKindContentAndName) {
    auto lookup = ApplicationLookup::system();
    test::TemporaryDirectory folder;
    test::writeFile(folder.path() / "notes.txt", "plain words\n");
    test::writeFile(folder.path() / "data.json", "{\"a\": 1}\n");

    EXPECT_EQ(lookup->contentType(folder.path()), "inode/directory");
    EXPECT_EQ(lookup->contentType(folder.path() / "notes.txt"), "text/plain");
    EXPECT_EQ(lookup->contentType(folder.path() / "data.json"), "application/json");
    // Nothing there: guessed from the name alone.
    EXPECT_EQ(lookup->contentType(folder.path() / "missing.png"), "image/png");
    // With neither a file to read nor an extension to go by, the generic binary type is the
    // answer, not an empty one.
    EXPECT_EQ(lookup->contentType(folder.path() / "missing-without-extension"), "application/octet-stream");
}

TEST(SystemApplicationLookup, AnswersEmptyForATypeNoApplicationOpens) {
    auto lookup = ApplicationLookup::system();
    EXPECT_TRUE(lookup->applications("application/x-kolvane-nothing-opens-this").empty());
    EXPECT_EQ(lookup->defaultApplication("application/x-kolvane-nothing-opens-this"), std::nullopt);
    EXPECT_EQ(lookup->defaultApplicationForURLScheme("x-kolvane-no-scheme"), std::nullopt);
    // Machines without desktop applications may find none here; the answer must still come.
    for (const auto& application : lookup->applications("text/plain")) {
        // An empty list skips these checks, so the loop only constrains the applications that are
        // found.
        EXPECT_FALSE(application.identifier.empty());
        EXPECT_TRUE(application.path.is_absolute()) << application.path;
    }
}

TEST(SystemApplicationLookup, FindsADesktopFileInstalledForTheUser) {
    auto lookup = ApplicationLookup::system();
    // Ask once first, so the database is loaded before the file arrives and must notice it.
    EXPECT_TRUE(lookup->applications("application/x-kolvane-test-document").empty());

    const auto desktopFile = userApplicationsFolder() / "org.kolvane.TestEditor.desktop";
    // Set up before the file is written, so the guard is already in place if an ASSERT below
    // leaves the test early.
    test::RemovedAtEnd removed(desktopFile);
    installDesktopFile(desktopFile, "Kolvane Test Editor",
                       "application/x-kolvane-test-document;text/plain;x-scheme-handler/x-kolvane-editor;");

    // Allows up to 30 seconds for the lookup to pick up the new file; the checks after it depend
    // on that having happened.
    ASSERT_TRUE(
        test::waitFor([&] { return lists(lookup->applications("application/x-kolvane-test-document"), desktopFile); },
                      std::chrono::seconds(30)));
    const auto applications = lookup->applications("application/x-kolvane-test-document");
    // Fatal on purpose: applications[0] below would be out of bounds on an empty list.
    ASSERT_EQ(applications.size(), 1u);
    EXPECT_EQ(applications[0].identifier, "org.kolvane.TestEditor.desktop");
    EXPECT_EQ(applications[0].name, "Kolvane Test Editor");
    EXPECT_EQ(applications[0].path, desktopFile);
    // This test writes no preference for the type, so its only application is the default.
    EXPECT_EQ(lookup->defaultApplication("application/x-kolvane-test-document"), applications[0]);
    EXPECT_TRUE(lists(lookup->applications("text/plain"), desktopFile));
    // C sources are a kind of plain text, so a text editor opens them too.
    EXPECT_TRUE(lists(lookup->applications("text/x-csrc"), desktopFile));
    EXPECT_FALSE(lists(lookup->applications("image/png"), desktopFile));
    // Found through the x-scheme-handler/x-kolvane-editor entry of the installed file.
    EXPECT_EQ(lookup->defaultApplicationForURLScheme("x-kolvane-editor"), applications[0]);
}

TEST(SystemApplicationLookup, TheUsersChosenDefaultComesFirst) {
    auto lookup = ApplicationLookup::system();
    const auto first = userApplicationsFolder() / "org.kolvane.First.desktop";
    const auto chosen = userApplicationsFolder() / "org.kolvane.Chosen.desktop";
    test::RemovedAtEnd removedFirst(first);
    test::RemovedAtEnd removedChosen(chosen);
    installDesktopFile(first, "First", "application/x-kolvane-choice;");
    installDesktopFile(chosen, "Chosen", "application/x-kolvane-choice;");
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // The default is named by the desktop file's identifier, its file name, and not by its path.
    test::replaceFile(std::filesystem::path(configHome ? configHome : "") / "mimeapps.list",
                      "[Default Applications]\napplication/x-kolvane-choice=org.kolvane.Chosen.desktop;\n");

    // Waits for both facts. If only the default were awaited, First might not be loaded yet, and
    // the order check below would pass on a list that holds nothing but Chosen.
    ASSERT_TRUE(test::waitFor(
        [&] {
            auto found = lookup->defaultApplication("application/x-kolvane-choice");
            return found && found->path == chosen && lists(lookup->applications("application/x-kolvane-choice"), first);
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(lookup->applications("application/x-kolvane-choice").front().path, chosen);
}

TEST(FakeApplicationLookup, ListsRegisteredApplicationsWithTheFirstOrChosenDefault) {
    FakeApplicationLookup lookup;
    const Application viewer{"viewer.desktop", "Viewer", "/apps/viewer.desktop"};
    const Application editor{"editor.desktop", "Editor", "/apps/editor.desktop"};
    const Application painter{"painter.desktop", "Painter", "/apps/painter.desktop"};
    // The order of registration matters: viewer is the default for text/plain because it comes
    // first, while painter comes second for image/png and wins through the true flag.
    lookup.addApplication("text/plain", viewer);
    lookup.addApplication("text/plain", editor);
    lookup.addApplication("image/png", viewer);
    lookup.addApplication("image/png", painter, true);

    EXPECT_EQ(lookup.applications("text/plain"), (std::vector<Application>{viewer, editor}));
    EXPECT_EQ(lookup.defaultApplication("text/plain"), viewer);
    EXPECT_EQ(lookup.defaultApplication("image/png"), painter);
    EXPECT_TRUE(lookup.applications("image/gif").empty());
    EXPECT_EQ(lookup.defaultApplication("image/gif"), std::nullopt);
    // Both kinds of query are recorded in call order with repeats kept: two for text/plain, one
    // for image/png and two for image/gif.
    EXPECT_EQ(lookup.queriedContentTypes(),
              (std::vector<std::string>{"text/plain", "text/plain", "image/png", "image/gif", "image/gif"}));

    lookup.setURLSchemeHandler("https", viewer);
    EXPECT_EQ(lookup.defaultApplicationForURLScheme("https"), viewer);
    EXPECT_EQ(lookup.defaultApplicationForURLScheme("mailto"), std::nullopt);
}

TEST(FakeApplicationLookup, TypesItemsByRegistrationThenKindThenExtension) {
    FakeApplicationLookup lookup;
    test::TemporaryDirectory folder;
    test::writeFile(folder.path() / "a.txt", "x");
    // A registered type needs no file on disk: special.bin is never written.
    lookup.setContentType(folder.path() / "special.bin", "application/x-special");

    EXPECT_EQ(lookup.contentType(folder.path()), "inode/directory");
    EXPECT_EQ(lookup.contentType(folder.path() / "a.txt"), "text/plain");
    // b.PNG does not exist either; its type comes from the extension, whatever its case.
    EXPECT_EQ(lookup.contentType(folder.path() / "b.PNG"), "image/png");
    EXPECT_EQ(lookup.contentType(folder.path() / "special.bin"), "application/x-special");
    EXPECT_EQ(lookup.contentType(folder.path() / "c.unknownext"), "application/octet-stream");
}

TEST(ApplicationLookup, SharedIsTheSystemOneUnlessReplaced) {
    // Holds only if system() hands out the same object on each call.
    EXPECT_EQ(ApplicationLookup::shared(), ApplicationLookup::system());
    auto fake = std::make_shared<FakeApplicationLookup>();
    ApplicationLookup::setShared(fake);
    EXPECT_EQ(ApplicationLookup::shared(), fake);
    // Null brings the system lookup back. Without this step the fake would stay shared for later
    // tests in the same process.
    ApplicationLookup::setShared(nullptr);
    EXPECT_EQ(ApplicationLookup::shared(), ApplicationLookup::system());
}

} // namespace
} // namespace kolvane

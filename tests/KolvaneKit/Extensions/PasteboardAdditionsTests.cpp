/*
 * Checks the clipboard helpers by writing through them and reading the result back from an
 * in-memory pasteboard. The fixture installs its own pasteboard as the general one, so
 * copyToClipboard, which is given no target, lands in the object that the test inspects. The
 * backend under it gives a second view, the plain text. Tests that expect a source entry first set
 * the bundle identifier, because the helpers read it while they write.
 */
#include "KolvaneKit/Extensions/Pasteboard+Additions.hpp"
#include "Platform/AppKit/InMemoryPasteboardBackend.hpp"
#include "support/ScopedMainBundle.hpp"

#include <gtest/gtest.h>

namespace kolvane {
namespace {

// Copies the characters without a terminator. A literal passed here ends at its first zero byte,
// so test data must not contain one.
Bytes bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The general pasteboard is an in-memory one for each test.
class PasteboardAdditions : public testing::Test {
  protected:
    void SetUp() override { Pasteboard::setGeneral(pasteboard); }
    void TearDown() override { Pasteboard::setGeneral(nullptr); }

    // Declared before the pasteboard because members are initialised in order and the next line
    // needs it. It is kept so that tests can read the plain text directly.
    std::shared_ptr<InMemoryPasteboardBackend> backend = std::make_shared<InMemoryPasteboardBackend>();
    std::shared_ptr<Pasteboard> pasteboard = Pasteboard::make(backend);
};

TEST_F(PasteboardAdditions, CopyingATextReplacesTheContentsAndNamesTheSource) {
    test::ScopedMainBundle bundle("com.kolvane.tests");
    // An entry of another type, which would still show up in the list of types if the copy only
    // added to the contents.
    pasteboard->setString("old", "old-type");
    copyToClipboard("copied text");
    // Vector equality also fixes the order: the text first, then the source marker.
    EXPECT_EQ(pasteboard->types(), (std::vector<std::string>{"public.utf8-plain-text", "org.nspasteboard.source"}));
    EXPECT_EQ(pasteboard->string(PasteboardType::string), "copied text");
    EXPECT_EQ(pasteboard->string(PasteboardType::source), "com.kolvane.tests");
    EXPECT_EQ(backend->plainText(), "copied text");
}

TEST_F(PasteboardAdditions, WithoutABundleIdentifierTheCopyHoldsOnlyTheText) {
    test::ScopedMainBundle bundle(std::nullopt);
    copyToClipboard("copied text");
    EXPECT_EQ(pasteboard->types(), std::vector<std::string>{"public.utf8-plain-text"});
}

TEST_F(PasteboardAdditions, CopiesURLsAndImagesAsOneItemWithTheSource) {
    test::ScopedMainBundle bundle("com.kolvane.tests");
    const auto file = URL::fileURL("/tmp/report.pdf", false);
    copyToClipboard(file);
    // A copied file URL can be read both as a URL and, through the backend, as its plain path.
    EXPECT_EQ(fileURL(*pasteboard), file);
    EXPECT_EQ(backend->plainText(), "/tmp/report.pdf");
    EXPECT_EQ(pasteboard->string(PasteboardType::source), "com.kolvane.tests");

    // This copy follows the file URL with no clearing in between, so the single item and the two
    // absent values below show that nothing of the earlier copy remains.
    copyToClipboard(Image(bytes("png bytes"), "public.png"));
    ASSERT_EQ(pasteboard->pasteboardItems().size(), 1u);
    EXPECT_EQ(pasteboard->data(PasteboardType::png), bytes("png bytes"));
    EXPECT_EQ(pasteboard->string(PasteboardType::source), "com.kolvane.tests");
    EXPECT_EQ(fileURL(*pasteboard), std::nullopt);
    EXPECT_EQ(backend->plainText(), std::nullopt);
}

TEST_F(PasteboardAdditions, WithClearsRunsTheBodyMarksTheSourceAndReturnsItsResult) {
    test::ScopedMainBundle bundle("com.kolvane.tests");
    pasteboard->setString("old", "old-type");
    const int result = with(*pasteboard, [](Pasteboard& p) {
        // Checked inside the body, since only there can it be seen that the clearing comes first.
        // The source marker is added after the body has run, which is why it follows new-type in
        // the list below.
        EXPECT_TRUE(p.types().empty());
        p.setString("new", "new-type");
        return 42;
    });
    EXPECT_EQ(result, 42);
    EXPECT_EQ(pasteboard->types(), (std::vector<std::string>{"new-type", "org.nspasteboard.source"}));
}

TEST_F(PasteboardAdditions, MarkWritesEmptyDataOnlyForATypeNotThere) {
    pasteboard->setString("kept", "present");
    // A type already present counts as success and keeps its value; writing empty data over it
    // would lose "kept".
    EXPECT_TRUE(mark(*pasteboard, "present"));
    EXPECT_EQ(pasteboard->string("present"), "kept");
    EXPECT_TRUE(mark(*pasteboard, PasteboardType::transient));
    EXPECT_EQ(pasteboard->data(PasteboardType::transient), Bytes{});
    EXPECT_FALSE(mark(*pasteboard, ""));
}

TEST_F(PasteboardAdditions, SavedItemsComeBackMarkedAsRestored) {
    PasteboardItem first, second;
    first.setString("text", PasteboardType::string);
    // Empty data is still an entry, and it has to survive saving and restoring like the others.
    first.setData({}, PasteboardType::concealed);
    second.setString("https://example.com", PasteboardType::url);
    second.setData(bytes("\x01\x02"), "custom");
    pasteboard->writeObjects({first, second});

    const auto saved = saveItems(*pasteboard);
    EXPECT_EQ(saved, (std::vector<PasteboardItem>{first, second}));
    // Overwrites the pasteboard to show that the saved items hold their own data and do not depend
    // on its current contents.
    copyToClipboard("something else in between");

    ASSERT_TRUE(restoreItems(*pasteboard, saved));
    // Only the first item gains the restored marker; the second must come back exactly as saved.
    auto expectedFirst = first;
    expectedFirst.setData({}, PasteboardType::restored);
    EXPECT_EQ(pasteboard->pasteboardItems(), (std::vector<PasteboardItem>{expectedFirst, second}));
    EXPECT_EQ(backend->plainText(), "text");
}

TEST_F(PasteboardAdditions, RestoringNothingLeavesAnEmptyUnmarkedPasteboard) {
    copyToClipboard("text");
    // With no items there is nothing to carry the marker, so the call succeeds and only clears.
    EXPECT_TRUE(restoreItems(*pasteboard, {}));
    EXPECT_TRUE(pasteboard->types().empty());
    EXPECT_TRUE(saveItems(*pasteboard).empty());
}

TEST_F(PasteboardAdditions, RestoringAnItemWithoutDataFailsAndLeavesThePasteboardEmpty) {
    PasteboardItem full;
    full.setString("a", "t");
    // The first item is valid, so an empty pasteboard afterwards shows that a failure leaves no
    // partial restore.
    EXPECT_FALSE(restoreItems(*pasteboard, {full, PasteboardItem()}));
    EXPECT_TRUE(pasteboard->types().empty());
}

TEST_F(PasteboardAdditions, FileURLIsTheLastFileURL) {
    EXPECT_EQ(fileURL(*pasteboard), std::nullopt);
    pasteboard->writeObjects({PasteboardItem::withURL(*URL::parse("https://example.com/a"))});
    EXPECT_EQ(fileURL(*pasteboard), std::nullopt);
    // The web address comes last but is skipped, so the answer is the second item, not the third
    // or the first.
    pasteboard->writeObjects({PasteboardItem::withURL(URL::fileURL("/a", false)),
                              PasteboardItem::withURL(URL::fileURL("/b c", false)),
                              PasteboardItem::withURL(*URL::parse("https://example.com/b"))});
    EXPECT_EQ(fileURL(*pasteboard), URL::fileURL("/b c", false));
}

TEST(PasteboardTypes, OnlyTheTransientConcealedGeneratedAndRestoredMarkersAreIgnored) {
    struct Case {
        std::string_view type;
        bool ignored;
    };
    // The last row differs from the concealed marker only in case, so matching must be
    // case-sensitive.
    const Case cases[] = {
        {"org.nspasteboard.TransientType", true},
        {"org.nspasteboard.ConcealedType", true},
        {"org.nspasteboard.AutoGeneratedType", true},
        {"com.kolvane.RestoredType", true},
        {"org.nspasteboard.source", false},
        {"public.url-name", false},
        {"public.utf8-plain-text", false},
        {"org.nspasteboard.concealedtype", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(isIgnored(c.type), c.ignored);
    }
    // The table can only test the names it lists; the count catches an extra ignored type missing
    // from it.
    EXPECT_EQ(ignoredTypes().size(), 4u);
}

} // namespace
} // namespace kolvane

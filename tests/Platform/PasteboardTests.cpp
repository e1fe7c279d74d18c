/*
 * Checks pasteboard items, the pasteboard that holds them, and the plain text it passes on to a
 * back end. An item maps type names to data and remembers the order in which the types were first
 * set. The pasteboard reads across its items in order, sets single values on the first one, and
 * tells the back end only about changes of its plain text. Most tests make their own pasteboard,
 * so they share nothing; the last one swaps the process-wide general pasteboard and resets it.
 */
#include "Platform/AppKit/InMemoryPasteboardBackend.hpp"
#include "Platform/AppKit/Pasteboard.hpp"
#include "Platform/AppKit/PasteboardType.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kolvane {
namespace {

Bytes bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

TEST(PasteboardItem, KeepsEachTypeOnceInTheOrderFirstSet) {
    PasteboardItem item;
    EXPECT_TRUE(item.setString("a", "t1"));
    EXPECT_TRUE(item.setData(bytes("b"), "t2"));
    // Setting a type again replaces its data but keeps its place: "t1" still comes before "t2" and
    // now holds "c".
    EXPECT_TRUE(item.setString("c", "t1"));
    // An empty type name is refused and leaves the item as it was.
    EXPECT_FALSE(item.setString("d", ""));
    EXPECT_EQ(item.types(), (std::vector<std::string>{"t1", "t2"}));
    EXPECT_EQ(item.string("t1"), "c");
    EXPECT_EQ(item.data("t2"), bytes("b"));
    EXPECT_EQ(item.data("t3"), std::nullopt);
}

TEST(PasteboardItem, URLsCarryTheirTextsAndFileURLsTheirPath) {
    auto file = PasteboardItem::withURL(URL::fileURL("/tmp/a b.txt", false));
    EXPECT_EQ(file.types(), (std::vector<std::string>{"public.url", "public.file-url", "public.utf8-plain-text"}));
    // The URL types carry the escaped form, with the space as %20, while the plain text is the
    // bare path with a real space, ready to paste into a terminal or an editor.
    EXPECT_EQ(file.string(PasteboardType::fileURL), "file:///tmp/a%20b.txt");
    EXPECT_EQ(file.string(PasteboardType::string), "/tmp/a b.txt");

    auto web = PasteboardItem::withURL(*URL::parse("https://example.com/x?y=1"));
    // A web URL gets no file type, so readers can tell it from a file by the types alone.
    EXPECT_EQ(web.types(), (std::vector<std::string>{"public.url", "public.utf8-plain-text"}));
    EXPECT_EQ(web.string(PasteboardType::string), "https://example.com/x?y=1");

    auto image = PasteboardItem::withImage(Image(bytes("\x89PNG"), "public.png"));
    EXPECT_EQ(image.types(), std::vector<std::string>{"public.png"});
}

TEST(Pasteboard, SetsOnTheFirstItemAndListsTypesOfEveryItem) {
    auto pasteboard = Pasteboard::make();
    EXPECT_TRUE(pasteboard->types().empty());
    EXPECT_TRUE(pasteboard->setString("text", PasteboardType::string));
    // Empty data is still a value: the type is listed and reads back as empty bytes, not as
    // missing.
    EXPECT_TRUE(pasteboard->setData({}, "marker"));
    PasteboardItem second;
    second.setString("other", "marker");
    second.setString("x", "only-second");
    EXPECT_TRUE(pasteboard->writeObjects({second}));

    // "marker" is in both items but is listed once, at its first place; the second item adds only
    // "only-second".
    EXPECT_EQ(pasteboard->types(), (std::vector<std::string>{"public.utf8-plain-text", "marker", "only-second"}));
    ASSERT_EQ(pasteboard->pasteboardItems().size(), 2u);
    // The first item that has the type wins, so the empty bytes are returned and not the second
    // item's "other".
    EXPECT_EQ(pasteboard->data("marker"), Bytes{});
    // Not in the first item, so the search goes on to the second.
    EXPECT_EQ(pasteboard->string("only-second"), "x");
    EXPECT_FALSE(pasteboard->setString("y", ""));
}

TEST(Pasteboard, ClearingEmptiesItAndCountsTheChange) {
    auto pasteboard = Pasteboard::make();
    pasteboard->setString("text", PasteboardType::string);
    const auto before = pasteboard->changeCount();
    // clearContents returns the new count, the same number changeCount gives afterwards.
    EXPECT_EQ(pasteboard->clearContents(), before + 1);
    EXPECT_EQ(pasteboard->changeCount(), before + 1);
    EXPECT_TRUE(pasteboard->pasteboardItems().empty());
    EXPECT_EQ(pasteboard->string(PasteboardType::string), std::nullopt);
}

TEST(Pasteboard, WritingAnItemWithoutDataWritesNothing) {
    auto pasteboard = Pasteboard::make();
    PasteboardItem full;
    full.setString("a", "t");
    // The write is all or nothing: one item without data makes it fail, and the valid item before
    // it is not kept either.
    EXPECT_FALSE(pasteboard->writeObjects({full, PasteboardItem()}));
    EXPECT_TRUE(pasteboard->pasteboardItems().empty());
    // An empty list has no faulty item, so it succeeds.
    EXPECT_TRUE(pasteboard->writeObjects({}));
}

TEST(Pasteboard, ReadsURLsInOrderWithOrWithoutWebURLs) {
    auto pasteboard = Pasteboard::make();
    // Has the URL type but text that is no URL. Reading skips it and goes on, so "/b" behind it is
    // still found.
    PasteboardItem notAURL;
    notAURL.setString("not a url", PasteboardType::url);
    pasteboard->writeObjects({PasteboardItem::withURL(URL::fileURL("/a", false)),
                              PasteboardItem::withURL(*URL::parse("https://example.com")), notAURL,
                              PasteboardItem::withURL(URL::fileURL("/b", false))});
    // With true only file URLs are returned; with false the web URL appears too, in its written
    // place.
    EXPECT_EQ(pasteboard->readURLs(true), (std::vector<URL>{URL::fileURL("/a", false), URL::fileURL("/b", false)}));
    EXPECT_EQ(
        pasteboard->readURLs(false),
        (std::vector<URL>{URL::fileURL("/a", false), *URL::parse("https://example.com"), URL::fileURL("/b", false)}));
}

TEST(Pasteboard, TellsTheBackEndOnlyWhenThePlainTextChanges) {
    auto backend = std::make_shared<InMemoryPasteboardBackend>();
    auto pasteboard = Pasteboard::make(backend);

    // Counted as a change even though the pasteboard was already empty.
    pasteboard->clearContents();
    EXPECT_EQ(backend->changes(), 1u);
    EXPECT_EQ(backend->plainText(), std::nullopt);

    pasteboard->setString("secret", PasteboardType::string);
    pasteboard->setString("com.example", "org.nspasteboard.source");
    pasteboard->setData({}, "org.nspasteboard.ConcealedType");
    // Only the string call added to the count. The two marker types leave the plain text alone, so
    // the back end hears nothing of them.
    EXPECT_EQ(backend->changes(), 2u);
    EXPECT_EQ(backend->plainText(), "secret");

    // The same text copied again after a clear is a change each time.
    pasteboard->clearContents();
    pasteboard->setString("secret", PasteboardType::string);
    // The clear is change 3 and the new text change 4, although the text equals the earlier one.
    EXPECT_EQ(backend->changes(), 4u);
    EXPECT_EQ(backend->plainText(), "secret");

    pasteboard->writeObjects({PasteboardItem::withURL(*URL::parse("https://example.com"))});
    EXPECT_EQ(backend->changes(), 4u); // the first item's text still leads
    pasteboard->clearContents();
    // After the clear this item is the first, so its text is now the one the back end receives.
    pasteboard->writeObjects({PasteboardItem::withURL(*URL::parse("https://example.com"))});
    EXPECT_EQ(backend->plainText(), "https://example.com");
}

TEST(Pasteboard, TheBackEndKeepsTheNewestOfChangesFromManyThreads) {
    auto backend = std::make_shared<InMemoryPasteboardBackend>();
    auto pasteboard = Pasteboard::make(backend);
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 200; ++i) {
                pasteboard->clearContents();
                // Texts differ between writers, since 200 rounds stay below the step of 1000:
                // writer 3 uses 3000 to 3199. A stale text in the back end can therefore not match
                // by chance.
                pasteboard->setString(std::to_string(w * 1000 + i), PasteboardType::string);
            }
        });
    for (auto& writer : writers)
        writer.join();
    // Which writer comes last is left to the scheduler, so the two sides are compared with each
    // other and not with a fixed text.
    EXPECT_EQ(backend->plainText(), pasteboard->string(PasteboardType::string));
}

TEST(Pasteboard, TheGeneralPasteboardCanBeReplacedAndRestored) {
    auto mine = Pasteboard::make();
    auto original = Pasteboard::general();
    Pasteboard::setGeneral(mine);
    EXPECT_EQ(Pasteboard::general(), mine);
    // Null drops the replacement, and later calls must then agree on one general pasteboard
    // instead of making a new one each time.
    Pasteboard::setGeneral(nullptr);
    EXPECT_NE(Pasteboard::general(), mine);
    EXPECT_EQ(Pasteboard::general(), Pasteboard::general());
}

} // namespace
} // namespace kolvane

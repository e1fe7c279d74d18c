#include "KeyboardTestSupport.hpp"

#include "KolvaneKit/Keyboard/Character.hpp"
#include "KolvaneKit/Keyboard/InputSource.hpp"
#include "KolvaneKit/Keyboard/InputSourceChangeObserver.hpp"
#include "KolvaneKit/Keyboard/KeyboardLayoutObservation.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "support/ScopedEnvironment.hpp"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace kolvane {
namespace {

using Layouts = test::FixedLayoutTest;

std::optional<std::string> typed(std::uint16_t code, bool remap = false, bool deadKeys = false) {
    auto character = Character::fromVirtualKeyCode(code, remap, deadKeys);
    if (!character) return std::nullopt;
    return character->text();
}

TEST_F(Layouts, SpecialKeysTypeTheirGlyphsOnEveryLayout) {
    struct Case {
        std::uint16_t code;
        std::string_view text;
    };
    const Case cases[] = {
        {36, "\r"}, {76, "↵"},  {51, "⌫"},  {117, "⌦"},      {48, "⇥"},       {53, "⎋"},
        {49, " "},  {126, "↑"}, {125, "↓"}, {123, "←"},      {124, "→"},      {116, "⇞"},
        {121, "⇟"}, {115, "↖"}, {119, "↘"}, {122, "\uF704"}, {111, "\uF70F"}, {90, "\uF717"},
    };
    for (auto layout : {"us", "de", "fr"}) {
        useLayout(layout);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(layout) + " " + std::to_string(c.code));
            EXPECT_EQ(typed(c.code), c.text);
            EXPECT_EQ(typed(c.code, true, true), c.text);
        }
    }
}

TEST_F(Layouts, KeysTypeWhatTheLayoutPutsThere) {
    struct Case {
        std::string_view layout;
        std::uint16_t code;
        bool remap;
        std::optional<std::string_view> text;
    };
    const Case cases[] = {
        // The letter keys move between layouts.
        {"us", 0, false, "a"},
        {"de", 0, false, "a"},
        {"fr", 0, false, "q"},
        {"us", 6, false, "z"},
        {"de", 6, false, "y"},
        {"fr", 6, false, "w"},
        {"de", 41, false, "ö"},
        {"fr", 46, false, ","},
        // The top row types digits on us and de, and other characters on fr unless remapped.
        {"us", 29, false, "0"},
        {"de", 18, false, "1"},
        {"fr", 29, false, "à"},
        {"fr", 18, false, "&"},
        {"fr", 29, true, "0"},
        {"fr", 25, true, "9"},
        // The keypad types digits; a key that no PC keyboard has types nothing.
        {"fr", 83, false, "1"},
        {"us", 52, false, std::nullopt},
        {"us", 200, false, std::nullopt},
        {"de", 27, false, "ß"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + std::to_string(c.code));
        useLayout(std::string(c.layout));
        EXPECT_EQ(typed(c.code, c.remap), c.text ? std::optional<std::string>(*c.text) : std::nullopt);
    }
}

TEST_F(Layouts, DeadKeysGiveTheirSpacingCharacterOnlyWithoutDeadKeyProcessing) {
    struct Case {
        std::string_view layout;
        std::uint16_t code;
        std::string_view spacing;
    };
    const Case cases[] = {
        {"de", 24, "´"}, // the key left of Backspace
        {"de", 50, "^"}, // the key left of 1
        {"fr", 33, "^"}, // the key right of P
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + std::to_string(c.code));
        useLayout(std::string(c.layout));
        EXPECT_EQ(typed(c.code, false, false), c.spacing);
        EXPECT_EQ(typed(c.code, false, true), std::nullopt);
    }
    // Without dead keys the same key types plainly either way.
    useLayout("de(nodeadkeys)");
    EXPECT_EQ(typed(50, false, true), "^");
}

// Every dead key has a character, from the compose table: the accent alone, a
// combining mark where Unicode has no spacing form (hook above, dot below).
TEST_F(Layouts, DeadKeysOfAnyAccentGiveTheCharacterOfTheComposeTable) {
    struct Case {
        std::string_view layout;
        std::uint16_t code;
        std::string_view spacing;
    };
    const Case cases[] = {
        {"vn(us)", 47, "\u0323"}, // dead_belowdot on the "." key
        {"vn(us)", 44, "\u0309"}, // dead_hook on the "/" key
        {"vn(us)", 50, "`"},      // dead_grave left of 1
        {"vn(us)", 39, "´"},      // dead_acute on the quote key
        {"vn(fr)", 46, "\u0309"}, // dead_hook on the key right of N
        {"vn(fr)", 43, "\u0323"}, // dead_belowdot on the key right of that
        {"vn(fr)", 19, "~"},      // dead_tilde on the key of 2
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + std::to_string(c.code));
        useLayout(std::string(c.layout));
        EXPECT_EQ(typed(c.code, false, false), c.spacing);
        EXPECT_EQ(typed(c.code, false, true), std::nullopt);
    }
}

TEST_F(Layouts, ReverseLookUpFindsTheLowestCodeThatTypesTheCharacterExactly) {
    struct Case {
        std::string_view layout;
        std::string_view text;
        std::optional<std::uint16_t> code;
    };
    const Case cases[] = {
        {"us", " ", 49},           {"us", "\r", 36},      {"us", "⌫", 51}, {"us", "a", 0},
        {"us", "A", std::nullopt}, {"us", "1", 18}, // the top row, not the keypad (83)
        {"fr", "1", 83},                            // fr types "&" there: only the keypad types "1"
        {"fr", "a", 12},           {"de", "z", 16},       {"de", "y", 6},  {"de", "ß", 27},
        {"us", "ß", std::nullopt}, {"us", "\uF704", 122}, {"de", "´", 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + std::string(c.text));
        useLayout(std::string(c.layout));
        EXPECT_EQ(Character(std::string(c.text)).virtualKeyCode(), c.code);
    }
    // Canonically equal texts find the same key.
    useLayout("de");
    EXPECT_EQ(Character("o\u0308").virtualKeyCode(), Character("ö").virtualKeyCode());
}

TEST_F(Layouts, FunctionKeysAreTheTwentyGlyphs) {
    for (int number = 1; number <= 20; ++number)
        EXPECT_TRUE(Character::functionKey(number).isFunctionKey());
    EXPECT_EQ(Character::f1, *Character::fromVirtualKeyCode(122, false, false));
    EXPECT_FALSE(Character("a").isFunctionKey());
    EXPECT_FALSE(Character("\uF703").isFunctionKey());
    EXPECT_FALSE(Character("\uF718").isFunctionKey());
}

TEST_F(Layouts, AnObservedLayoutChangeRebuildsTheMapAndIsAnnounced) {
    std::atomic<int> announced{0};
    auto announcement = NotificationCenter::defaultCenter()->addObserver(keyboardLayoutDidChangeNotification(), nullptr,
                                                                         [&](const Notification& notification) {
                                                                             EXPECT_EQ(notification.object, nullptr);
                                                                             ++announced;
                                                                         });
    EXPECT_EQ(Character("z").virtualKeyCode(), 6);

    auto observation = startObservingKeyboardLayoutChanges();
    ASSERT_NE(observation, nullptr);
    InputSource::setCurrentInputSource("de");
    EXPECT_EQ(announced.load(), 1);
    EXPECT_EQ(Character("z").virtualKeyCode(), 16);
    InputSource::setCurrentInputSource("fr");
    EXPECT_EQ(announced.load(), 2);
    EXPECT_EQ(Character("z").virtualKeyCode(), 13);

    // Without an observation the map keeps the layout it was built for.
    observation.reset();
    InputSource::setCurrentInputSource("us");
    EXPECT_EQ(announced.load(), 2);
    EXPECT_EQ(Character("z").virtualKeyCode(), 13);
}

TEST_F(Layouts, LookUpsNeverRaceALayoutChangeOnAnotherThread) {
    auto observation = startObservingKeyboardLayoutChanges();
    std::atomic<bool> done{false};
    std::thread switcher([&] {
        for (int round = 0; round < 50; ++round)
            InputSource::setCurrentInputSource(round % 2 ? "us" : "de");
        done = true;
    });
    int lookUps = 0;
    while (!done) {
        // "a" sits at code 0 on both layouts; "y" moves between 16 and 6.
        EXPECT_EQ(Character("a").virtualKeyCode(), 0);
        auto y = Character("y").virtualKeyCode();
        EXPECT_TRUE(y == 16 || y == 6);
        ++lookUps;
    }
    switcher.join();
    EXPECT_GT(lookUps, 0);
}

class InputSources : public test::FixedLayoutTest {};

TEST_F(InputSources, ListTheInstalledLayoutsWithAnASCIIFilter) {
    const auto all = InputSource::availableInputSources(false);
    const auto ascii = InputSource::availableInputSources(true);
    auto find = [](const std::vector<InputSource>& list, std::string_view id) {
        return std::find_if(list.begin(), list.end(), [&](const InputSource& s) { return s.id == id; });
    };
    ASSERT_NE(find(all, "us"), all.end());
    EXPECT_EQ(find(all, "us")->localizedName, "English (US)");
    EXPECT_EQ(find(all, "de")->localizedName, "German");
    EXPECT_NE(find(all, "ru"), all.end());
    EXPECT_NE(find(all, "de(nodeadkeys)"), all.end());
    EXPECT_NE(find(ascii, "fr"), ascii.end());
    EXPECT_EQ(find(ascii, "ru"), ascii.end());
    EXPECT_LT(ascii.size(), all.size());
    // The filtered list is the full one without some entries, in the same order.
    auto next = all.begin();
    for (const auto& source : ascii) {
        next = std::find(next, all.end(), source);
        ASSERT_NE(next, all.end()) << source.id;
    }
}

// Telling which layouts type a to z compiles each one, but keeps none of them:
// all compiled together held about 100 MB for the life of the process.
TEST_F(InputSources, TheASCIIFilterKeepsNoCompiledLayout) {
    const auto all = InputSource::availableInputSources(false);
    const auto heapBefore = mallinfo2().uordblks;
    const auto ascii = InputSource::availableInputSources(true);
    const auto heapAfter = mallinfo2().uordblks;
    EXPECT_LT(heapAfter, heapBefore + 16 * 1024 * 1024)
        << "heap in use grew from " << heapBefore << " to " << heapAfter;

    // The answers are kept: asking again compiles nothing.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(InputSource::availableInputSources(true), ascii);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_LT(ascii.size(), all.size());
}

TEST_F(InputSources, SelectingAnnouncesOnlyRealChanges) {
    std::atomic<int> changes{0};
    {
        InputSourceChangeObserver observer([&] { ++changes; });
        EXPECT_EQ(InputSource::currentInputSource(), (InputSource{"us", "English (US)"}));

        InputSource::setCurrentInputSource("us");
        InputSource::setCurrentInputSource("no-such-layout");
        InputSource::setCurrentInputSource("");
        EXPECT_EQ(changes.load(), 0);
        EXPECT_EQ(InputSource::currentInputSource()->id, "us");

        InputSource::setCurrentInputSource("de");
        EXPECT_EQ(changes.load(), 1);
        EXPECT_EQ(InputSource::currentInputSource(), (InputSource{"de", "German"}));
    }
    InputSource::setCurrentInputSource("fr");
    EXPECT_EQ(changes.load(), 1);
}

TEST_F(InputSources, ANonLatinLayoutTypesThroughTheUSLayout) {
    useLayout("ru");
    EXPECT_EQ(InputSource::currentInputSource()->id, "ru");
    EXPECT_EQ(typed(0), "a");
    // A stored identifier that is no layout has no source, and types like us.
    useLayout("xx(nothing)");
    EXPECT_EQ(InputSource::currentInputSource(), std::nullopt);
    EXPECT_EQ(typed(6), "z");
}

TEST(InputSource, NeedsBothIdentifierAndName) {
    EXPECT_EQ(InputSource::make({"us", "English (US)"}), (InputSource{"us", "English (US)"}));
    EXPECT_EQ(InputSource::make({"", "Nameless"}), std::nullopt);
    EXPECT_EQ(InputSource::make({"us", ""}), std::nullopt);
}

TEST(InputSource, TheFirstLayoutComesFromTheEnvironment) {
    // The store seeded from the system reads XKB_DEFAULT_LAYOUT when it is set.
    test::ScopedEnvironment environment;
    environment.set("XKB_DEFAULT_LAYOUT", "fr,us");
    environment.set("XKB_DEFAULT_VARIANT", "azerty,");
    TextInputSources::setDefaultsForTesting(nullptr);
    EXPECT_EQ(TextInputSources::defaults()->string(TextInputSources::currentLayoutKey()), "fr(azerty)");
    TextInputSources::setDefaultsForTesting(nullptr);
}

} // namespace
} // namespace kolvane

/*
 * Checks how key equivalents and modifier sets are read from events, typed text and stored names,
 * and how they turn back into display strings, key codes and flag bits. Event tests select a
 * keyboard layout first, because the same key code gives different keys on different layouts.
 * Modifier sets are converted between three bit encodings, their own, the event flags and the
 * Carbon flags, and bits that stand for none of the four modifiers are dropped on the way. Text
 * has two readers with different rules: stored names are case-sensitive and unknown ones are
 * skipped, while typed names ignore case and unknown ones are errors.
 */
#include "KeyboardTestSupport.hpp"

#include "KolvaneKit/Keyboard/KeyEquivalent.hpp"
#include "KolvaneKit/Keyboard/ModifierKeys.hpp"

namespace kolvane {
namespace {

TEST(KeyEquivalent, DisplayStrings) {
    struct Case {
        KeyEquivalent key;
        std::string_view display;
    };
    // Printable characters are shown in upper case, so the result can be longer than the key's own
    // text: "ß" becomes "SS". Named keys get a label or glyph instead, and different characters
    // may share one, as both kinds of space do.
    const Case cases[] = {
        {KeyEquivalent::a, "A"},
        {KeyEquivalent::escape, "Esc"},
        {KeyEquivalent::space, "Space"},
        {KeyEquivalent::nonBreakingSpace, "Space"},
        {KeyEquivalent::return_, "↵"},
        {KeyEquivalent(Character("↵")), "↵"},
        {KeyEquivalent::delete_, "⌫"},
        {KeyEquivalent::tab, "Tab"},
        {KeyEquivalent::arrowLeft, "←"},
        {KeyEquivalent::pageUp, "Page Up"},
        {KeyEquivalent::pageDown, "Page Down"},
        {KeyEquivalent::home, "Home"},
        {KeyEquivalent::end, "End"},
        {KeyEquivalent::f1, "F1"},
        {KeyEquivalent::f12, "F12"},
        {KeyEquivalent::f20, "F20"},
        {KeyEquivalent::sectionSign, "§"},
        {KeyEquivalent::deleteForward, "⌦"},
        {KeyEquivalent::doubleQuoteMarkLeft, "«"},
        {KeyEquivalent(Character("ß")), "SS"},
        {KeyEquivalent(Character("é")), "É"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.rawValue().text());
        EXPECT_EQ(c.key.displayString(), c.display);
    }
}

TEST(KeyEquivalent, ConstantsHoldTheirCharacters) {
    EXPECT_EQ(KeyEquivalent::return_.rawValue(), Character::return_);
    // delete_ is the backward delete; the forward one is the separate deleteForward constant.
    EXPECT_EQ(KeyEquivalent::delete_.rawValue(), Character::backspace);
    EXPECT_EQ(KeyEquivalent::f5.rawValue(), Character::f5);
    EXPECT_EQ(KeyEquivalent::backslash.rawValue().text(), "\\");
    EXPECT_EQ(KeyEquivalent::nonBreakingSpace.rawValue().text(), "\u00A0");
    EXPECT_EQ(KeyEquivalent::seven.rawValue(), Character::seven);
    // Canonically equal characters make equal keys that hash alike.
    const KeyEquivalent composed(Character("é")), decomposed(Character("e\u0301"));
    EXPECT_EQ(composed, decomposed);
    // Unordered containers need equal keys to have equal hashes, so the hash cannot be taken from
    // the raw bytes, which differ between the two spellings.
    EXPECT_EQ(std::hash<KeyEquivalent>()(composed), std::hash<KeyEquivalent>()(decomposed));
}

TEST(KeyEquivalent, ReadsOneCharacterOfText) {
    struct Case {
        std::string_view text;
        std::optional<KeyEquivalent> key;
    };
    // Length is counted in characters as a reader sees them, not in code points: "e" plus a
    // combining accent is two code points but one key, while "ab" is two characters and gives
    // none.
    const Case cases[] = {
        {"↵", KeyEquivalent::return_},
        {"⌫", KeyEquivalent::delete_},
        {"K", KeyEquivalent(Character("K"))}, // no case folding
        {"k", KeyEquivalent::k},
        {"e\u0301", KeyEquivalent(Character("é"))},
        {"ab", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(KeyEquivalent::fromText(c.text), c.key);
    }
}

using KeyEvents = test::FixedLayoutTest;

// Puts the same string in both of the event's text fields. With the default there is no text at
// all, so a key can come from the key code and layout alone.
Event keyDown(std::uint16_t code, EventModifierFlags flags, std::optional<std::string> ignoringModifiers = {}) {
    return Event{Event::Type::keyDown, code, flags, ignoringModifiers, ignoringModifiers};
}

TEST_F(KeyEvents, ReadTheKeyAsTheLayoutTypesIt) {
    const auto command = EventModifierFlags::command();
    const auto shift = EventModifierFlags::shift();
    struct Case {
        std::string_view layout;
        Event event;
        std::optional<KeyEquivalent> key;
    };
    // Shift does not change the character read, as code 18 on us gives "1" with or without it, but
    // it does switch off the digit rule for Command: on fr the same code gives "1" with Command
    // and "&" with Command and Shift. Caps Lock leaves the rule on. Codes 36 and 76 both become
    // the return key. Fallback text must be a single character, so "xy" gives none, and mouse
    // events give none even when they carry text.
    const Case cases[] = {
        // Command alone reads the top row as digits on every layout.
        {"us", keyDown(18, command), KeyEquivalent::one},
        {"fr", keyDown(18, command), KeyEquivalent::one},
        {"fr", keyDown(18, command | EventModifierFlags::capsLock()), KeyEquivalent::one},
        {"fr", keyDown(18, command | shift), KeyEquivalent(Character("&"))},
        {"us", keyDown(18, command | shift), KeyEquivalent::one},
        {"fr", keyDown(18, {}), KeyEquivalent(Character("&"))},
        {"de", keyDown(6, shift), KeyEquivalent::y},
        {"fr", Event{Event::Type::keyUp, 0, {}, "Q", "Q"}, KeyEquivalent::q},
        {"us", keyDown(76, {}), KeyEquivalent::return_},
        {"us", keyDown(36, command), KeyEquivalent::return_},
        // A key that no layout knows falls back on the event's own text, lower-cased.
        {"us", keyDown(52, {}, "X"), KeyEquivalent::x},
        {"us", keyDown(52, {}, "xy"), std::nullopt},
        {"us", keyDown(52, {}), std::nullopt},
        {"us", Event{Event::Type::keyDown, 52, {}, "Ä", std::nullopt}, KeyEquivalent(Character("ä"))},
        {"us", Event{Event::Type::leftMouseDown, 0, {}, "a", "a"}, std::nullopt},
        {"us", Event{Event::Type::flagsChanged, 56, shift, std::nullopt, std::nullopt}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + std::to_string(c.event.keyCode));
        // Must come before fromEvent, which reads the key through the layout selected at that
        // moment.
        useLayout(std::string(c.layout));
        EXPECT_EQ(KeyEquivalent::fromEvent(c.event), c.key);
    }
}

TEST_F(KeyEvents, KeyEquivalentsFindTheirKeyCode) {
    useLayout("de");
    // On the German layout z sits at code 16, where a US keyboard has y.
    EXPECT_EQ(KeyEquivalent::z.virtualKeyCode(), 16);
    EXPECT_EQ(KeyEquivalent::return_.virtualKeyCode(), 36);
    EXPECT_EQ(KeyEquivalent::f12.virtualKeyCode(), 111);
    // The look-up matches the unshifted character exactly, so a capital letter finds no code.
    EXPECT_EQ(KeyEquivalent(Character("Z")).virtualKeyCode(), std::nullopt);
}

TEST(ModifierKeys, ConvertToAndFromEventFlags) {
    const auto all = ModifierKeys::command() | ModifierKeys::control() | ModifierKeys::option() | ModifierKeys::shift();
    struct Case {
        ModifierKeys keys;
        std::uint64_t flags;
    };
    // Combined masks are the sums of the single bits: 0x100000 + 0x80000 + 0x40000 = 0x1C0000, and
    // adding Shift's 0x20000 gives 0x1E0000.
    const Case cases[] = {
        {ModifierKeys{}, 0},
        {ModifierKeys::control(), 0x40000},
        {ModifierKeys::option(), 0x80000},
        {ModifierKeys::shift(), 0x20000},
        {ModifierKeys::command(), 0x100000},
        {ModifierKeys::command() | ModifierKeys::option() | ModifierKeys::control(), 0x1C0000},
        {all, 0x1E0000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(c.keys.asMask().rawValue, c.flags);
        // The same table is read backwards, so each row also proves the round trip from flags to
        // keys.
        EXPECT_EQ(ModifierKeys::fromEventFlags(EventModifierFlags{c.flags}), c.keys);
    }
    // Flags outside the four are ignored both ways.
    EXPECT_EQ(ModifierKeys::fromEventFlags(EventModifierFlags{0x100000 | 0x10000 | 0x800000}), ModifierKeys::command());
    // Just one of these two raw bits names a modifier, so the mask holds Command's bit and nothing
    // else.
    EXPECT_EQ(ModifierKeys{0x10 | 8}.asMask().rawValue, 0x100000u);
}

TEST(ModifierKeys, ConvertFromCarbonModifiersAndToGlyphs) {
    // 0x1900 is 0x100 for Command plus 0x1800 for Option and Control together; 0x1B00 further down
    // adds 0x200 for Shift.
    const auto keys = ModifierKeys::fromCarbonModifiers(0x1900);
    EXPECT_EQ(keys, ModifierKeys::command() | ModifierKeys::option() | ModifierKeys::control());
    EXPECT_EQ(keys.asMask().rawValue, 0x1C0000u);
    // Glyphs come out in a fixed order, Command, Control, Option, Shift, regardless of how the set
    // was put together.
    EXPECT_EQ(keys.displayString("+"), "⌘+⌃+⌥");
    EXPECT_EQ(keys.components(), (std::vector<std::string>{"⌘", "⌃", "⌥"}));
    // 0x400 and 0x1 match none of the four modifiers and disappear, leaving Shift from 0x200.
    EXPECT_EQ(ModifierKeys::fromCarbonModifiers(0x200 | 0x400 | 0x1), ModifierKeys::shift());

    const auto all = ModifierKeys::fromCarbonModifiers(0x1B00);
    EXPECT_EQ(all.displayString(""), "⌘⌃⌥⇧");
    ASSERT_EQ(all.asCharacters().size(), 4u);
    EXPECT_EQ(all.asCharacters()[3], Character("⇧"));
    EXPECT_EQ(ModifierKeys{}.displayString("+"), "");
}

TEST(ModifierKeys, StoredNamesAreWrittenInOrderAndReadCaseSensitively) {
    // Stored order differs from display order: Shift comes first and Command last. Changing it
    // would alter the lists that get written.
    EXPECT_EQ((ModifierKeys::command() | ModifierKeys::shift()).asPersistentComponents(),
              (std::vector<std::string>{"Shift", "Command"}));
    const auto all = ModifierKeys::command() | ModifierKeys::control() | ModifierKeys::option() | ModifierKeys::shift();
    EXPECT_EQ(all.asPersistentComponents(), (std::vector<std::string>{"Shift", "Control", "Option", "Command"}));
    EXPECT_EQ(ModifierKeys::fromPersistentComponents(all.asPersistentComponents()), all);
    // A name that does not match exactly is skipped without an error, and the names around it
    // still count.
    EXPECT_EQ(ModifierKeys::fromPersistentComponents({"shift", "Command"}), ModifierKeys::command());
    EXPECT_EQ(ModifierKeys::fromPersistentComponents({"Hyper", "Option"}), ModifierKeys::option());
    EXPECT_EQ(ModifierKeys::fromPersistentComponents({}), ModifierKeys{});
}

TEST(ModifierKeys, ReadsTypedNamesInAnyCase) {
    struct Case {
        std::string_view text;
        std::optional<ModifierKeys> keys;
    };
    // Short and long names are both accepted, but "alt" is not a synonym for Option, and
    // surrounding spaces are not trimmed.
    const Case cases[] = {
        {"CMD", ModifierKeys::command()},
        {"Command", ModifierKeys::command()},
        {"ctrl", ModifierKeys::control()},
        {"Control", ModifierKeys::control()},
        {"opt", ModifierKeys::option()},
        {"OPTION", ModifierKeys::option()},
        {"Shift", ModifierKeys::shift()},
        {"alt", std::nullopt},
        {"", std::nullopt},
        {" cmd", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto keys = ModifierKeys::fromString(c.text);
        // Has to be fatal: the branch below dereferences both optionals after testing one of them.
        ASSERT_EQ(keys.has_value(), c.keys.has_value());
        if (keys)
            EXPECT_EQ(*keys, *c.keys);
        else
            EXPECT_EQ(keys.error().localizedDescription(),
                      "Cannot convert " + std::string(c.text) + " to modifier key");
    }
}

TEST(ModifierKeys, ReadsListsOfTypedNamesUpToTheFirstFailure) {
    auto keys = ModifierKeys::fromStrings({"ctrl", "Cmd", "shift"});
    ASSERT_TRUE(keys.has_value());
    EXPECT_EQ(*keys, ModifierKeys::control() | ModifierKeys::command() | ModifierKeys::shift());
    // An empty list is a success with no modifiers, not an error.
    EXPECT_EQ(ModifierKeys::fromStrings({}).value(), ModifierKeys{});
    // The error names "Hyper", not "Meta", so reading stops at the first bad name, and the "ctrl"
    // already read is not returned.
    auto failed = ModifierKeys::fromStrings({"ctrl", "Hyper", "Meta"});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().localizedDescription(), "Cannot convert Hyper to modifier key");
}

TEST(EventModifierFlags, CarbonBitsCarryTheFourModifiersOnly) {
    const auto commandShift = EventModifierFlags::command() | EventModifierFlags::shift();
    // 0x100 for Command plus 0x200 for Shift.
    EXPECT_EQ(commandShift.carbonFlags(), 0x300u);
    EXPECT_EQ(EventModifierFlags::fromCarbonFlags(0x1800),
              EventModifierFlags::option() | EventModifierFlags::control());
    // Caps Lock contributes no Carbon bit, so the result is the same as without it.
    EXPECT_EQ((commandShift | EventModifierFlags::capsLock()).carbonFlags(), 0x300u);
    EXPECT_EQ(EventModifierFlags::fromCarbonFlags(0x300 | 0x400 | 0x1), commandShift);
    // The union of the four modifier bits, equal to the mask of a full ModifierKeys set.
    EXPECT_EQ(EventModifierFlags::standardFlags().rawValue, 0x1E0000u);
}

TEST(Event, KnowsKeyEventsAndStandardFlags) {
    Event event{Event::Type::keyDown, 0, EventModifierFlags::command() | EventModifierFlags::capsLock(), "a", "a"};
    EXPECT_TRUE(event.isKeyEvent());
    // Caps Lock is set on the event but is not one of the standard flags, so it is masked out.
    EXPECT_EQ(event.standardFlags(), EventModifierFlags::command());
    EXPECT_EQ(ModifierKeys::fromEventFlags(event.modifierFlags), ModifierKeys::command());
    // One event is reused with its type changed, which shows that the answer depends on the type
    // and not on the text it still carries.
    event.type = Event::Type::keyUp;
    EXPECT_TRUE(event.isKeyEvent());
    event.type = Event::Type::flagsChanged;
    EXPECT_FALSE(event.isKeyEvent());
    event.type = Event::Type::leftMouseDown;
    EXPECT_FALSE(event.isKeyEvent());
}

} // namespace
} // namespace kolvane

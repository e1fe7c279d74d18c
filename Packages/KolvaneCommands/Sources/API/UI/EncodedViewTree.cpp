/*
 * Builds a list view's models in one forward pass over its CBOR bytes, with no tree of values in
 * between. `TreeCursor` steps through the items and checks bounds, while `ListTreeReader` matches
 * keys to fields, going from the list down to its sections, items and action panel. Its methods
 * share one cursor, so a method that succeeds must have consumed exactly one value, or the next
 * key is read from the wrong place. A false from any of them travels up through `members` and ends
 * the build with none.
 */
#include "KolvaneCommands/API/UI/EncodedViewTree.hpp"

#include "Platform/Foundation/UTF8.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace kolvane {

namespace {

// The items of a tree's bytes, one after the other. Every read checks its
// bounds; a read that fails leaves the cursor where it stopped, and the whole
// build is given up.
class TreeCursor {
  public:
    // Keeps bare pointers into `bytes`, which must outlive the cursor and the texts it hands out.
    explicit TreeCursor(const Bytes& bytes) : at_(bytes.data()), end_(bytes.data() + bytes.size()) {}

    bool atEnd() const { return at_ == end_; }
    // The top three bits of an item's first byte are its major type: 0xa2 >> 5 is 5, a map. This
    // only peeks, so a caller can still skip the item.
    bool next(std::uint8_t major) const { return at_ < end_ && *at_ >> 5 == major; }
    bool nextIsTrue() const { return at_ < end_ && *at_ == 0xf5; }

    // A head of this major type: its argument.
    bool head(std::uint8_t major, std::uint64_t& argument) {
        if (!next(major)) return false;
        // `next` has just proved that a byte is left, which `anyHead` relies on.
        return anyHead(argument);
    }
    // A list or map head: its count, which the bytes left can hold.
    bool list(std::size_t& count) { return container(4, 1, count); }
    // An entry takes at least two bytes, one for its key and one for its value, hence the 2.
    bool map(std::size_t& count) { return container(5, 2, count); }

    // The text stays in the bytes.
    bool text(std::string_view& text) {
        std::uint64_t length = 0;
        // The length is compared with the bytes left before the pointer moves, so `at_` can't pass
        // `end_`.
        if (!head(3, length) || length > left()) return false;
        text = std::string_view(reinterpret_cast<const char*>(at_), static_cast<std::size_t>(length));
        at_ += length;
        return isValidUTF8(text);
    }

    bool integer(std::int64_t& value) {
        // Must be asked before `anyHead` moves the cursor off the byte that holds the sign.
        const bool negative = next(1);
        std::uint64_t argument = 0;
        if (!(negative || next(0)) || !anyHead(argument) || argument > std::uint64_t(INT64_MAX)) return false;
        // CBOR stores a negative number n as -1 - n: the byte 0x24 has major type 1 and argument
        // 4, which gives -5. With the argument capped at INT64_MAX, the lowest result is
        // INT64_MIN, so neither branch overflows.
        value = negative ? -1 - static_cast<std::int64_t>(argument) : static_cast<std::int64_t>(argument);
        return true;
    }

    // One item, whatever it holds, without recursion: a deep one costs no stack.
    bool skip() {
        // `pending` counts the items still to be passed. For 0x82 0x01 0x02, a list of two, it
        // starts at 1, the list head raises it to 3, the loop step lowers it to 2, and the two
        // integers bring it to 0.
        for (std::uint64_t pending = 1; pending > 0; --pending) {
            if (at_ >= end_) return false;
            const std::uint8_t major = *at_ >> 5;
            if (major == 7) {
                const std::uint8_t additional = *at_++ & 0x1f;
                // Additional values 25, 26 and 27 are floats with 2, 4 and 8 bytes to follow; 20
                // to 22 are false, true and null with none. Other simple values fail.
                const std::size_t size = additional == 25 ? 2 : additional == 26 ? 4 : additional == 27 ? 8 : 0;
                if ((size == 0 && (additional < 20 || additional > 22)) || size > left()) return false;
                at_ += size;
                continue;
            }
            std::uint64_t argument = 0;
            if (!anyHead(argument)) return false;
            if ((major == 2 || major == 3) && argument > left()) return false;
            // A list element takes at least one byte and a map entry two, so a count the remaining
            // bytes can't hold is refused before it is added to `pending`.
            if ((major == 4 && argument > left()) || (major == 5 && argument > left() / 2)) return false;
            if (major == 2 || major == 3) at_ += argument;
            if (major == 4) pending += argument;
            if (major == 5) pending += 2 * argument;
            // A tag wraps exactly one further item.
            if (major == 6) pending += 1;
        }
        return true;
    }

  private:
    std::size_t left() const { return static_cast<std::size_t>(end_ - at_); }

    // Reads without a check that a first byte is there, so callers must test that. An additional
    // value below 24 is the argument itself; 24 to 27 announce 1, 2, 4 or 8 big-endian bytes. For
    // 0x19 0x01 0x00, the additional value is 25, the size 2 and the argument 256. Higher values,
    // among them indefinite lengths, fail.
    bool anyHead(std::uint64_t& argument) {
        const std::uint8_t additional = *at_++ & 0x1f;
        if (additional < 24) {
            argument = additional;
            return true;
        }
        if (additional > 27) return false;
        const std::size_t size = std::size_t{1} << (additional - 24);
        if (size > left()) return false;
        argument = 0;
        for (std::size_t index = 0; index < size; ++index)
            argument = (argument << 8) | *at_++;
        return true;
    }

    bool container(std::uint8_t major, std::size_t bytesPerElement, std::size_t& count) {
        std::uint64_t argument = 0;
        // Dividing the bytes left, instead of multiplying the count, can't overflow. The limit
        // also bounds what callers reserve for the count.
        if (!head(major, argument) || argument > left() / bytesPerElement) return false;
        count = static_cast<std::size_t>(argument);
        return true;
    }

    const std::uint8_t* at_;
    const std::uint8_t* end_;
};

// What a node's dictionary must hold; each required key once found.
struct Required {
    bool kind = false;
    bool nodeId = false;
    bool path = false;
};

// Reads the nodes of a list tree as the factory's builders read their
// dictionaries, giving up wherever a builder would fail or read otherwise.
class ListTreeReader {
  public:
    // The asset location and callback are kept as references, so both must outlive the reader.
    ListTreeReader(const Bytes& bytes, const std::optional<URL>& assetURL, const ViewCallback& callback)
        : cursor_(bytes), assetURL_(assetURL), callback_(callback) {}

    std::optional<ListViewModel> list() {
        ListViewModel list{ViewModelNode{ViewModelKind::listView, {}, {}, std::nullopt, assetURL_}};
        Required required;
        std::optional<std::string> searchIdentifier, selectIdentifier, binding;
        const bool read = members([&](std::string_view key) {
            // The test asks whether the key was a header key, not whether it read well; `*header`
            // carries that second answer. A header key with a bad value thus ends the build and
            // doesn't fall through to the keys below.
            if (auto header = nodeMember(key, ViewModelKind::listView, list.node, required)) return *header;
            if (key == "navigationTitle") return lenientText(list.navigationTitle);
            if (key == "isLoading") return flag(list.isLoading);
            if (key == "searchBarHidden") return flag(list.searchBarHidden);
            if (key == "searchBarPlaceholder") return lenientText(list.searchBarPlaceholder);
            if (key == "throttlingEnabled") return flag(list.throttlingEnabled);
            if (key == "onSearchTextChange") return lenientText(searchIdentifier);
            if (key == "onSelectItem") return lenientText(selectIdentifier);
            if (key == "actions") {
                // Actions that are no map read as absent, but a map that fails as a panel fails
                // the whole list.
                if (!cursor_.next(5)) return cursor_.skip();
                return panel(list.actions.emplace());
            }
            if (key == "sections") return children(list.sections, &ListTreeReader::section);
            if (key == "selectedItemId") return selection(list.selectedItemId, binding);
            return cursor_.skip();
        });
        // Bytes left over after the root map also give none.
        if (!read || !cursor_.atEnd() || !complete(required)) return std::nullopt;
        if (searchIdentifier) list.onSearchTextChange = callback_.textHandler(std::move(*searchIdentifier));
        // Made after the map is read: the handler needs the binding from "selectedItemId", which
        // sorts after "onSelectItem".
        if (selectIdentifier)
            list.onSelectItem =
                ListViewModel::selectionHandler(callback_, std::move(binding), std::move(*selectIdentifier));
        return list;
    }

  private:
    // Calls `member` with each key of the next map, in byte order, to read its value.
    template <typename Member> bool members(Member&& member) {
        std::size_t count = 0;
        if (!cursor_.map(count)) return false;
        std::string_view previous;
        for (std::size_t index = 0; index < count; ++index) {
            std::string_view key;
            // Keys must rise strictly, so "a" then "b" passes, while "b" then "a" or a second "a"
            // fails. Without duplicates no field is read twice, which the vectors rely on, as they
            // are appended to.
            if (!cursor_.text(key) || (index > 0 && key <= previous)) return false;
            previous = key;
            if (!member(key)) return false;
        }
        return true;
    }

    // The header keys of a node ("kind", "nodeId", "path", "tag"; "assetURL" is the
    // parent's, whatever the node says); none for any other key.
    std::optional<bool> nodeMember(std::string_view key, ViewModelKind kind, ViewModelNode& node, Required& required) {
        if (key == "kind") {
            std::string_view text;
            // Another kind of node returns false here, which gives up the whole tree and doesn't
            // just drop the node.
            required.kind = cursor_.text(text) && text == rawValue(kind);
            return required.kind;
        }
        // The assignment records that the key was found and also passes on whether its value could
        // be read.
        if (key == "nodeId") return required.nodeId = requiredText(node.id);
        if (key == "path") return required.path = requiredText(node.path);
        if (key == "tag") return lenientText(node.tag);
        if (key == "assetURL") return cursor_.skip();
        return std::nullopt;
    }
    static bool complete(const Required& required) { return required.kind && required.nodeId && required.path; }

    // A list whose every element is a map, each read by `read` into a new model;
    // anything but a list is no list of children (skipped).
    template <typename Model> bool children(std::vector<Model>& models, bool (ListTreeReader::*read)(Model&)) {
        // The readers passed in descend a fixed set of levels, so their recursion stays shallow;
        // values nested to an unknown depth go to `skip`, which doesn't recurse.
        if (!cursor_.next(4)) return cursor_.skip();
        std::size_t count = 0;
        if (!cursor_.list(count)) return false;
        models.reserve(count);
        for (std::size_t index = 0; index < count; ++index)
            if (!cursor_.next(5) || !(this->*read)(models.emplace_back())) return false;
        return true;
    }

    // The id and header keys are checked once the map has ended. Without "items" the section is
    // built empty.
    bool section(ListSectionViewModel& section) {
        section.node = ViewModelNode{ViewModelKind::listViewSection, {}, {}, std::nullopt, assetURL_};
        Required required;
        bool hasId = false;
        return members([&](std::string_view key) {
                   if (auto header = nodeMember(key, ViewModelKind::listViewSection, section.node, required))
                       return *header;
                   if (key == "id") return hasId = convertedId(section.id);
                   if (key == "title") return lenientText(section.title);
                   if (key == "subtitle") return lenientText(section.subtitle);
                   if (key == "items") return children(section.items, &ListTreeReader::item);
                   // An unknown key still has to have its value consumed, or that value would be
                   // taken for the next key.
                   return cursor_.skip();
               }) &&
               hasId && complete(required);
    }

    bool item(ListViewItemModel& item) {
        item.node = ViewModelNode{ViewModelKind::listViewItem, {}, {}, std::nullopt, assetURL_};
        Required required;
        bool hasId = false, hasTitle = false;
        std::optional<std::string> actions;
        const bool read = members([&](std::string_view key) {
            if (auto header = nodeMember(key, ViewModelKind::listViewItem, item.node, required)) return *header;
            if (key == "id") return hasId = convertedId(item.id);
            if (key == "title") return hasTitle = requiredText(item.title);
            if (key == "subtitle") return lenientText(item.subtitle);
            if (key == "accessoryTitle") return lenientText(item.accessoryTitle);
            if (key == "index") return lenientText(item.index);
            if (key == "icon") return image(item.icon);
            if (key == "accessoryIcon") return image(item.accessoryIcon);
            if (key == "actions") return lenientText(actions);
            return cursor_.skip();
        });
        // An item needs a title as well as an id, unlike a section, whose title may be absent.
        if (!read || !hasId || !hasTitle || !complete(required)) return false;
        if (actions) item.actions = ListViewItemModel::actionsRequest(callback_, std::move(*actions), assetURL_);
        return true;
    }

    // A map without a text "id" fails the list, while a missing "value" just means that nothing is
    // selected.
    bool selection(std::optional<std::string>& value, std::optional<std::string>& binding) {
        if (!cursor_.next(5)) return cursor_.skip();
        std::string id;
        bool hasId = false;
        return members([&](std::string_view key) {
                   if (key == "id") return hasId = requiredText(id);
                   if (key == "value") return lenientText(value);
                   return cursor_.skip();
               }) &&
               hasId && (binding = std::move(id), true);
    }

    // Unlike the list's own "sections", a panel's must be there and be a list.
    bool panel(ActionPanelViewModel& panel) {
        bool hasSections = false;
        return members([&](std::string_view key) {
                   if (key == "title") return lenientText(panel.title);
                   if (key == "sections") return hasSections = mapList(panel.sections, &ListTreeReader::actionSection);
                   return cursor_.skip();
               }) &&
               hasSections;
    }

    bool actionSection(ActionSectionViewModel& section) {
        bool hasItems = false;
        return members([&](std::string_view key) {
                   if (key == "title") return lenientText(section.title);
                   if (key == "items") return hasItems = mapList(section.items, &ListTreeReader::action);
                   return cursor_.skip();
               }) &&
               hasItems;
    }

    // The identifiers are collected first and become handlers after the loop, when the title is
    // known to be present.
    bool action(ActionItemViewModel& item) {
        bool hasTitle = false;
        std::optional<std::string> onAction, submenu, filter;
        const bool read = members([&](std::string_view key) {
            if (key == "id") return optionalConvertedId(item.id);
            if (key == "title") return hasTitle = requiredText(item.title);
            if (key == "icon") return image(item.icon);
            if (key == "shortcut") return shortcut(item.shortcut);
            if (key == "onAction") return lenientText(onAction);
            if (key == "submenu") return lenientText(submenu);
            if (key == "submenuFilterType") return lenientText(filter);
            return cursor_.skip();
        });
        if (!read || !hasTitle) return false;
        if (onAction) item.onAction = callback_.textHandler(std::move(*onAction));
        item.assetURL = assetURL_;
        if (submenu) item.submenu = ActionItemViewModel::submenuRequest(callback_, std::move(*submenu), assetURL_);
        // Runs without a filter too, so that an absent "submenuFilterType" gets its behaviour from
        // the same function.
        item.submenuFilterBehaviour =
            menuFilterBehaviour(filter ? std::optional<std::string_view>(*filter) : std::nullopt);
        return true;
    }

    // A required list whose every element is a map.
    template <typename Model> bool mapList(std::vector<Model>& models, bool (ListTreeReader::*read)(Model&)) {
        // `children` would skip a value that is no list and report success; testing the type first
        // turns that into a failure.
        return cursor_.next(4) && children(models, read);
    }

    // A shortcut that is no map reads as absent, but a map lacking "key" or "modifiers" fails the
    // build.
    bool shortcut(std::optional<KeyboardShortcut>& shortcut) {
        if (!cursor_.next(5)) return cursor_.skip();
        std::vector<std::string> modifiers;
        std::string key;
        bool hasModifiers = false, hasKey = false;
        return members([&](std::string_view name) {
                   if (name == "key") return hasKey = requiredText(key);
                   if (name == "modifiers") return hasModifiers = texts(modifiers);
                   return cursor_.skip();
               }) &&
               hasModifiers && hasKey && (shortcut.emplace(std::move(modifiers), std::move(key)), true);
    }

    bool texts(std::vector<std::string>& texts) {
        std::size_t count = 0;
        if (!cursor_.list(count)) return false;
        texts.reserve(count);
        for (std::size_t index = 0; index < count; ++index)
            if (!requiredText(texts.emplace_back())) return false;
        return true;
    }

    // Any other value is no image.
    bool image(std::optional<CommandImage>& image) {
        if (!cursor_.next(5)) return cursor_.skip();
        // Made before its members are read, so even an empty map gives an image, with no data in
        // it.
        auto& made = image.emplace();
        return members([&](std::string_view key) {
            if (key == "imageData") return lenientText(made.imageData);
            if (key == "darkImageData") return lenientText(made.darkImageData);
            if (key == "options") return imageOptions(made.options);
            return cursor_.skip();
        });
    }

    bool imageOptions(std::optional<CommandImage::Options>& options) {
        if (!cursor_.next(5)) return cursor_.skip();
        std::optional<std::string> mask;
        if (!members([&](std::string_view key) { return key == "mask" ? lenientText(mask) : cursor_.skip(); }))
            return false;
        using Mask = CommandImage::Options::Mask;
        // A missing mask and an unknown one both become `undefined`; the options themselves are
        // still set.
        options = CommandImage::Options{mask ? maskFromRawValue(*mask).value_or(Mask::undefined) : Mask::undefined};
        return true;
    }

    bool requiredText(std::string& into) {
        std::string_view text;
        if (!cursor_.text(text)) return false;
        // Copies the text, as the view points into the encoded bytes and the model must not depend
        // on them.
        into.assign(text);
        return true;
    }

    // Any other value reads as absent.
    bool lenientText(std::optional<std::string>& into) {
        // Leniency covers the type only: a text that is cut short or is not valid UTF-8 still
        // fails.
        if (!cursor_.next(3)) return cursor_.skip();
        return requiredText(into.emplace());
    }

    // Only true is true.
    bool flag(bool& into) {
        // `nextIsTrue` just peeks, so the value still has to be skipped, whatever its type.
        into = cursor_.nextIsTrue();
        return cursor_.skip();
    }

    // An integer becomes its decimal text; anything but an integer or a text fails.
    bool convertedId(std::string& into) {
        if (cursor_.next(3)) return requiredText(into);
        std::int64_t number = 0;
        if (!cursor_.integer(number)) return false;
        // The integer 7 becomes "7" and -5 becomes "-5", so numeric and text ids end up in one
        // form.
        into = std::to_string(number);
        return true;
    }

    // The same, reading any other value as absent.
    bool optionalConvertedId(std::optional<std::string>& into) {
        // Integers and texts go on to the strict reading, so an integer beyond the 64-bit signed
        // range fails and is not read as absent.
        if (!cursor_.next(0) && !cursor_.next(1) && !cursor_.next(3)) return cursor_.skip();
        return convertedId(into.emplace());
    }

    TreeCursor cursor_;
    const std::optional<URL>& assetURL_;
    const ViewCallback& callback_;
};

} // namespace

std::optional<ViewModel> EncodedViewTree::build(const Value::Encoded& tree, const std::optional<URL>& assetURL,
                                                const ViewCallback& callback) {
    // The reader expects a map at the root, so other kinds are turned away before any byte is
    // read.
    if (tree.kind != Value::Kind::map) return std::nullopt;
    auto list = ListTreeReader(tree.cbor, assetURL, callback).list();
    if (!list) return std::nullopt;
    return ViewModel(std::move(*list));
}

} // namespace kolvane

/*
 * Turns JSON text held as UTF-16 into a Value, reading with one cursor that only moves forward.
 * The outermost list or map becomes real elements, while a list or map inside it is written
 * straight to CBOR bytes by functions that call each other for deeper levels. Each reading step
 * leaves the cursor just after what it read, so the next step can check what follows. No step
 * skips white space, so the text must be compact. Failure at a step gives up the whole text;
 * nothing partial is returned.
 */
#include "Platform/JavaScriptCore/JSONTextTranscoder.hpp"
#include "Platform/Foundation/CBORWriting.hpp"
#include "Platform/JavaScriptCore/JSString.hpp"
#include "Platform/JavaScriptCore/JSValue.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane {
namespace {

// What a backslash and this unit stand for in JSON text; 0 for none (and for
// "u", which four hexadecimal digits follow).
char16_t escaped(char16_t unit) {
    switch (unit) {
    case u'"':
    case u'\\':
    case u'/':
        return unit;
    case u'b':
        return u'\b';
    case u'f':
        return u'\f';
    case u'n':
        return u'\n';
    case u'r':
        return u'\r';
    case u't':
        return u'\t';
    default:
        return 0;
    }
}

// Good for one text: the cursor is not rewound. The units are borrowed, so they must outlive the
// object.
class Transcoder {
  public:
    Transcoder(const char16_t* units, std::size_t length) : units_(units), length_(length) {}

    std::optional<Value> document() {
        if (at_ >= length_) return std::nullopt;
        std::optional<Value> value;
        switch (units_[at_]) {
        case u'{':
            value = outerMap();
            break;
        case u'[':
            value = outerList();
            break;
        default:
            value = leaf();
            break;
        }
        // Whatever is left over fails the text: for "1 " the number ends at 1 while the length is
        // 2.
        if (!value || at_ != length_) return std::nullopt;
        return value;
    }

  private:
    // A member of the outermost container: a leaf as a value, a list or map as its CBOR.
    std::optional<Value> member() {
        if (at_ >= length_) return std::nullopt;
        const char16_t first = units_[at_];
        if (first != u'{' && first != u'[') return leaf();
        Bytes cbor;
        // Points at a local buffer, so write and its helpers may run only below this function.
        // Counts restart too, since they describe this one member: {"a":[1,2]} gives 5 items (map,
        // key, list, two numbers) and a deepest level of 2.
        out_ = &cbor;
        items_ = 0;
        deepest_ = 0;
        if (!write(1)) return std::nullopt;
        return Value::fromEncoded(
            {std::move(cbor), first == u'{' ? Value::Kind::map : Value::Kind::list, items_, deepest_});
    }

    std::optional<Value> outerList() {
        ++at_;
        ValueList result;
        // The empty list is settled here because the loop below demands a member after the bracket
        // and after each comma; "[1,]" therefore fails in leaf.
        if (at_ < length_ && units_[at_] == u']') {
            ++at_;
            return Value(std::move(result));
        }
        for (;;) {
            // Tested before the next element is read: a list of exactly the limit passes, one more
            // element fails.
            if (result.size() >= JSValue::kMaxConversionArrayLength) return std::nullopt;
            auto element = member();
            if (!element) return std::nullopt;
            result.push_back(std::move(*element));
            auto ended = separator(u']');
            if (!ended) return std::nullopt;
            if (*ended) return Value(std::move(result));
        }
    }

    std::optional<Value> outerMap() {
        ++at_;
        ValueMap result;
        if (at_ < length_ && units_[at_] == u'}') {
            ++at_;
            return Value(std::move(result));
        }
        for (std::size_t count = 0;; ++count) {
            if (count >= JSValue::kMaxConversionArrayLength || !text()) return std::nullopt;
            // Copied out because member() reuses text_ for the texts that it reads.
            std::string key = text_;
            if (at_ >= length_ || units_[at_++] != u':') return std::nullopt;
            auto element = member();
            // emplace refuses a key that is already there, which fails the whole text instead of
            // choosing one of the two values.
            if (!element || !result.emplace(std::move(key), std::move(*element)).second) return std::nullopt;
            auto ended = separator(u'}');
            if (!ended) return std::nullopt;
            if (*ended) return Value(std::move(result));
        }
    }

    std::optional<Value> leaf() {
        if (at_ >= length_) return std::nullopt;
        switch (units_[at_]) {
        case u'"':
            if (!text()) return std::nullopt;
            return Value(text_);
        case u't':
            return literal(u"true") ? std::optional(Value(true)) : std::nullopt;
        case u'f':
            return literal(u"false") ? std::optional(Value(false)) : std::nullopt;
        case u'n':
            return literal(u"null") ? std::optional(Value()) : std::nullopt;
        // Anything unrecognised lands here too; number() finds no numeric unit and fails.
        default: {
            auto read = number();
            if (!read) return std::nullopt;
            return Value::fromNumber(*read);
        }
        }
    }

    // Writes the value at depth `depth` (the outermost container is at 0) as CBOR.
    bool write(int depth) {
        if (at_ >= length_) return false;
        // Counts values only; writeMap adds one for each key.
        ++items_;
        Bytes& out = *out_;
        switch (units_[at_]) {
        case u'"':
            return writeText();
        case u'{':
            return writeMap(depth);
        case u'[':
            return writeList(depth);
        case u't':
            // Written before the word is checked. That needs no undoing, because a failure
            // discards the whole buffer.
            out.push_back(0xf5);
            return literal(u"true");
        case u'f':
            out.push_back(0xf4);
            return literal(u"false");
        case u'n':
            out.push_back(0xf6);
            return literal(u"null");
        default: {
            auto read = number();
            if (!read) return false;
            cbor::appendNumber(out, *read);
            return true;
        }
        }
    }

    // A list or map at `depth`, its head yet to be written at `head`.
    bool enter(int depth) {
        // Also bounds the recursion through write. As members of the outermost container start at
        // 1, the deepest container allowed is at the limit minus one.
        if (depth >= JSValue::kMaxConversionDepth) return false;
        deepest_ = std::max(deepest_, static_cast<std::size_t>(depth));
        ++at_;
        return true;
    }

    // The head of a list or map of `count`, in its shortest form, at `head` (one byte kept free there).
    void closeContainer(std::size_t head, cbor::Major major, std::uint64_t count) {
        // The count is known only once the members are written, hence the byte kept free. A list
        // of 3 fits in it as 0x83; one of 24 needs 0x98 0x18, so the body moves up by one byte.
        // Offsets into the body are wrong after that, while those up to the head still hold.
        Bytes& out = *out_;
        const std::size_t size = cbor::headSize(count);
        if (size == 1) {
            out[head] = static_cast<std::uint8_t>((major << 5) | count);
            return;
        }
        Bytes written;
        written.reserve(size);
        cbor::appendHead(written, major, count);
        out[head] = written[0];
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(head) + 1, written.begin() + 1, written.end());
    }

    bool writeList(int depth) {
        if (!enter(depth)) return false;
        const std::size_t head = out_->size();
        out_->push_back(0);
        std::size_t count = 0;
        if (at_ < length_ && units_[at_] == u']') {
            ++at_;
        } else {
            for (;;) {
                if (count >= JSValue::kMaxConversionArrayLength || !write(depth + 1)) return false;
                ++count;
                auto ended = separator(u']');
                if (!ended) return false;
                if (*ended) break;
            }
        }
        closeContainer(head, cbor::kList, count);
        return true;
    }

    // A member of a map being written: where its key's head starts, where the key's
    // text starts and ends (its value follows), and where the member ends.
    struct Member {
        // Offsets, not pointers, since the buffer may move as it grows. A key "ab" written at 10
        // has its text at 11 and its value at 13; a one-byte value ends the member at 14.
        std::size_t start;
        std::size_t key;
        std::size_t value;
        std::size_t end;
    };

    // The size of a head from its first byte, as appendHead writes heads.
    static std::size_t headLength(std::uint8_t initial) {
        // The low five bits hold a length below 24 themselves, or say how many length bytes
        // follow. A key of 30 bytes starts with 0x78, whose low bits are 24, so its head takes two
        // bytes.
        switch (initial & 0x1f) {
        case 24:
            return 2;
        case 25:
            return 3;
        case 26:
            return 5;
        case 27:
            return 9;
        default:
            return 1;
        }
    }

    // The view points into the output, so it must not be kept across a write. It leaves out the
    // head, so keys compare by text alone: "aa" comes before "b" although it is longer.
    std::string_view keyOf(const Member& member) const {
        return {reinterpret_cast<const char*>(out_->data()) + member.key, member.value - member.key};
    }

    bool writeMap(int depth) {
        if (!enter(depth)) return false;
        const std::size_t head = out_->size();
        out_->push_back(0);
        // All open maps share members_ as a stack; this map owns the entries from here up.
        const std::size_t first = members_.size();
        if (at_ < length_ && units_[at_] == u'}') {
            ++at_;
        } else {
            for (;;) {
                // The quote is checked here because writeText steps over the current unit without
                // looking at it.
                if (members_.size() - first >= JSValue::kMaxConversionArrayLength || at_ >= length_ ||
                    units_[at_] != u'"')
                    return false;
                Member member{};
                member.start = out_->size();
                ++items_;
                if (!writeText()) return false;
                member.key = member.start + headLength((*out_)[member.start]);
                member.value = out_->size();
                if (at_ >= length_ || units_[at_++] != u':' || !write(depth + 1)) return false;
                // Taken after the value is complete, since closing a nested container can lengthen
                // it. A nested map has also removed its own entries by now, so this map's stay
                // side by side.
                member.end = out_->size();
                members_.push_back(member);
                auto ended = separator(u'}');
                if (!ended) return false;
                if (*ended) break;
            }
        }
        const std::size_t count = members_.size() - first;
        // Must come before closeContainer, which may shift the bytes that the members' offsets
        // refer to.
        if (!sortMembers(first)) return false;
        members_.resize(first);
        closeContainer(head, cbor::kMap, count);
        return true;
    }

    // Puts the members of the map from `first` on in the order of their keys'
    // bytes, as a map of values keeps them; false for a repeated key.
    bool sortMembers(std::size_t first) {
        const auto begin = members_.begin() + static_cast<std::ptrdiff_t>(first);
        const auto less = [this](const Member& a, const Member& b) { return keyOf(a) < keyOf(b); };
        bool sorted = true;
        // One pass settles the common cases: if each key is greater than the one before, the map
        // is in order and no key repeats.
        for (auto at = begin; at != members_.end() && at + 1 != members_.end(); ++at) {
            const auto order = keyOf(*at).compare(keyOf(*(at + 1)));
            if (order == 0) return false;
            if (order > 0) sorted = false;
        }
        if (sorted) return true;
        std::sort(begin, members_.end(), less);
        // Sorting has brought equal keys together, so comparing neighbours finds repeats that lay
        // apart. At least two members exist here, as fewer would have counted as sorted.
        for (auto at = begin; at + 1 != members_.end(); ++at)
            if (keyOf(*at) == keyOf(*(at + 1))) return false;
        // The members lie one after another from the first one's start: rewritten in order.
        std::size_t from = members_.back().end;
        // The entries are now in key order, not in buffer order, so the range has to be searched
        // for. With one-byte values, {"b":1,"a":2} written from 5 has members at 5 to 8 and 8 to
        // 11, giving 5 and 11.
        std::size_t to = 0;
        for (auto at = begin; at != members_.end(); ++at) {
            from = std::min(from, at->start);
            to = std::max(to, at->end);
        }
        scratch_.clear();
        scratch_.reserve(to - from);
        for (auto at = begin; at != members_.end(); ++at)
            scratch_.insert(scratch_.end(), out_->begin() + static_cast<std::ptrdiff_t>(at->start),
                            out_->begin() + static_cast<std::ptrdiff_t>(at->end));
        // The copy fills the range exactly, as the members have no gaps between them. Their
        // offsets are stale from here on; writeMap drops them next.
        std::memcpy(out_->data() + from, scratch_.data(), scratch_.size());
        return true;
    }

    // Does not look past the word: in "truex" the x is left for the separator or end check to
    // refuse.
    bool literal(std::u16string_view word) {
        if (length_ - at_ < word.size() || std::u16string_view(units_ + at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }

    // The separator after a member: true at the end of its container.
    std::optional<bool> separator(char16_t end) {
        // Three answers: end, comma, or nothing for any other unit or the end of the text. Callers
        // must test for a result before reading it.
        if (at_ >= length_) return std::nullopt;
        const char16_t next = units_[at_++];
        if (next == end) return true;
        if (next == u',') return false;
        return std::nullopt;
    }

    // A text, written as CBOR.
    bool writeText() {
        Bytes& out = *out_;
        // Scans with a local index and leaves at_ on the opening quote, so that text() can start
        // over when the quick copy does not apply.
        const std::size_t start = at_ + 1;
        std::size_t end = start;
        bool ascii = true;
        while (end < length_ && units_[end] != u'"' && units_[end] != u'\\') {
            ascii = ascii && units_[end] < 0x80;
            ++end;
        }
        // Most texts are ASCII with nothing escaped: copied where they stand.
        if (ascii && end < length_ && units_[end] == u'"') {
            const std::size_t size = end - start;
            cbor::appendHead(out, cbor::kText, size);
            const std::size_t at = out.size();
            out.resize(at + size);
            for (std::size_t index = 0; index < size; ++index)
                out[at + index] = static_cast<std::uint8_t>(units_[start + index]);
            at_ = end + 1;
            return true;
        }
        if (!text()) return false;
        // The head holds the length in UTF-8 bytes, not in units, so the whole text has to be
        // converted first.
        cbor::appendHead(out, cbor::kText, text_.size());
        out.insert(out.end(), text_.begin(), text_.end());
        return true;
    }

    // A text, read into text_ as UTF-8.
    bool text() {
        ++at_;
        const std::size_t start = at_;
        while (at_ < length_ && units_[at_] != u'"' && units_[at_] != u'\\')
            ++at_;
        if (at_ >= length_) return false;
        text_.clear();
        if (units_[at_] == u'"') {
            // The length is taken before the increment, which then steps over the closing quote.
            JSString::appendUTF8(text_, units_ + start, at_++ - start);
            return true;
        }
        // Unescaped first, so that a pair of surrogates written as two escapes stays one character.
        unescaped_.assign(units_ + start, at_ - start);
        while (at_ < length_ && units_[at_] != u'"') {
            if (units_[at_] != u'\\') {
                unescaped_.push_back(units_[at_++]);
                continue;
            }
            // A backslash with nothing after it fails here.
            if (++at_ >= length_) return false;
            const char16_t escape = units_[at_++];
            if (escape == u'u') {
                auto unit = hexUnit();
                if (!unit) return false;
                unescaped_.push_back(*unit);
            } else if (const char16_t unit = escaped(escape)) {
                unescaped_.push_back(unit);
            } else {
                return false;
            }
        }
        if (at_ >= length_) return false;
        ++at_;
        JSString::appendUTF8(text_, unescaped_.data(), unescaped_.size());
        return true;
    }

    std::optional<char16_t> hexUnit() {
        // Checked once for all four digits. Four shifts of four bits fill the unit exactly: "00e9"
        // becomes 0x00e9.
        if (length_ - at_ < 4) return std::nullopt;
        char16_t unit = 0;
        for (int index = 0; index < 4; ++index) {
            const char16_t digit = units_[at_++];
            unit = static_cast<char16_t>(unit << 4);
            if (digit >= u'0' && digit <= u'9')
                unit = static_cast<char16_t>(unit | (digit - u'0'));
            else if (digit >= u'a' && digit <= u'f')
                unit = static_cast<char16_t>(unit | (digit - u'a' + 10));
            else if (digit >= u'A' && digit <= u'F')
                unit = static_cast<char16_t>(unit | (digit - u'A' + 10));
            else
                return std::nullopt;
        }
        return unit;
    }

    std::optional<double> number() {
        // JavaScript's own text of a finite number: the shortest that reads back the same.
        char text[32] = {};
        std::size_t size = 0;
        // A longer run stops at 32 units, and the rest then fails as a separator or as leftover
        // text. JavaScript's own form fits: -1.2345678901234567e-300 takes 24.
        while (at_ < length_ && size < sizeof text) {
            const char16_t unit = units_[at_];
            if (!((unit >= u'0' && unit <= u'9') || unit == u'-' || unit == u'+' || unit == u'.' || unit == u'e' ||
                  unit == u'E'))
                break;
            text[size++] = static_cast<char>(unit);
            ++at_;
        }
        if (size == 0) return std::nullopt;
        double number = 0;
        auto [end, error] = std::from_chars(text, text + size, number);
        // The units were gathered without regard to order, so from_chars must use them all: "1-2"
        // stops after the 1 and fails. A number out of double's range, such as 1e999, fails as
        // well.
        if (error != std::errc() || end != text + size) return std::nullopt;
        return number;
    }

    const char16_t* units_;
    std::size_t length_;
    std::size_t at_ = 0;
    // Where the member of the outermost container being written goes, with its counts.
    Bytes* out_ = nullptr;
    std::size_t items_ = 0;
    std::size_t deepest_ = 0;
    // The members of the maps being written, innermost last.
    std::vector<Member> members_;
    // This and the two texts below are members so that their storage is reused; their contents
    // last only until the next use.
    Bytes scratch_;
    std::string text_;
    std::u16string unescaped_;
};

} // namespace

std::optional<Value> JSONTextTranscoder::transcode(const char16_t* units, std::size_t length) {
    // An empty text gets the same answer, from document(). The caller is not told why a text was
    // refused, be it its form, its depth, its length or a repeated key.
    if (!units) return std::nullopt;
    return Transcoder(units, length).document();
}

} // namespace kolvane

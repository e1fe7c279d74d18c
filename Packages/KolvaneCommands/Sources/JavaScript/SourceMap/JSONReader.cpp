/*
 * Parses JSON text into a Value by recursive descent, in one pass and without going back. document
 * reads a single value with optional whitespace around it and refuses anything left over;
 * parseValue picks the method by the first character, and objects and arrays call it again for
 * their contents. The methods share position_ and move it past what they consume. When one returns
 * false, its caller has to return at once, because failure reports the position where parsing
 * stopped together with the first recorded reason.
 */
#include "KolvaneCommands/JavaScript/SourceMap/JSONReader.hpp"

#include "Platform/Foundation/DecodingError.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace kolvane {
namespace {

// Bounds the recursion, as each open container takes more of the call stack. The outermost
// container has depth 1, so 256 levels pass and the 257th is refused.
constexpr int kMaxDepth = 256;

class Parser {
  public:
    explicit Parser(std::string_view text) : text_(text) {}

    Expected<Value> document() {
        skipWhitespace();
        Value value;
        if (!parseValue(value, 0)) return failure();
        skipWhitespace();
        // Without this check "1 2" would be read as 1 and the rest silently dropped.
        if (position_ != text_.size()) {
            fail("unexpected text after the value");
            return failure();
        }
        return value;
    }

  private:
    // Its result is false in every case, so a caller can record a reason and give up in one
    // statement. Only the pointer is kept, so the reason must outlive the parser, as string
    // literals do.
    bool fail(const char* reason) {
        if (!reason_) reason_ = reason;
        return false;
    }

    // The offset counts bytes from 0. In "[1,]" the comma demands another element, parseNumber
    // finds the bracket instead, and the error names byte 3.
    std::unexpected<ErrorPtr> failure() const {
        return std::unexpected<ErrorPtr>(DecodingError::dataCorrupted(
            {}, std::string(DecodingText::invalidJSON),
            makeError("NSCocoaErrorDomain", 3840,
                      std::string(reason_ ? reason_ : "invalid JSON") + " at byte " + std::to_string(position_))));
    }

    bool atEnd() const { return position_ >= text_.size(); }
    // Must not be called at the end of the text; callers test atEnd() first.
    char peek() const { return text_[position_]; }

    void skipWhitespace() {
        while (!atEnd()) {
            char character = peek();
            if (character != ' ' && character != '\t' && character != '\n' && character != '\r') return;
            ++position_;
        }
    }

    // substr stops at the end of the text, so a cut-off "tru" simply compares unequal. What
    // follows the word is left to the caller: the x of "truex" is refused there.
    bool literal(std::string_view word) {
        if (text_.substr(position_, word.size()) != word) return fail("invalid literal");
        position_ += word.size();
        return true;
    }

    // depth is the number of containers already open around this value; only an object or an array
    // raises it.
    bool parseValue(Value& value, int depth) {
        if (atEnd()) return fail("unexpected end of text");
        switch (peek()) {
        case '{':
            return parseObject(value, depth + 1);
        case '[':
            return parseArray(value, depth + 1);
        case '"': {
            std::string text;
            if (!parseString(text)) return false;
            value = Value(std::move(text));
            return true;
        }
        case 't':
            // Set before the word is checked. That does no harm, because on failure the callers
            // discard the value.
            value = Value(true);
            return literal("true");
        case 'f':
            value = Value(false);
            return literal("false");
        case 'n':
            value = Value();
            return literal("null");
        default:
            // Any other character has to start a number, or parseNumber refuses it as an invalid
            // value.
            return parseNumber(value);
        }
    }

    // Starts with position_ on the opening brace and ends just past the closing one.
    bool parseObject(Value& value, int depth) {
        if (depth > kMaxDepth) return fail("nesting too deep");
        ++position_;
        ValueMap map;
        skipWhitespace();
        // The empty object is settled here, so the loop can insist on a key each time round. A
        // trailing comma, as in {"a":1,}, is refused that way.
        if (!atEnd() && peek() == '}') {
            ++position_;
            value = Value(std::move(map));
            return true;
        }
        while (true) {
            skipWhitespace();
            if (atEnd() || peek() != '"') return fail("expected a key");
            std::string key;
            if (!parseString(key)) return false;
            skipWhitespace();
            if (atEnd() || peek() != ':') return fail("expected ':'");
            ++position_;
            skipWhitespace();
            Value member;
            if (!parseValue(member, depth)) return false;
            // A repeated key takes the last value: {"a":1,"a":2} gives 2.
            map.insert_or_assign(std::move(key), std::move(member));
            skipWhitespace();
            if (atEnd()) return fail("unexpected end of text");
            if (peek() == ',') {
                ++position_;
                continue;
            }
            if (peek() != '}') return fail("expected ',' or '}'");
            ++position_;
            value = Value(std::move(map));
            return true;
        }
    }

    // Built like parseObject, with position_ on the opening bracket at the start. The empty array
    // is handled ahead of the loop, which then requires an element after each comma.
    bool parseArray(Value& value, int depth) {
        if (depth > kMaxDepth) return fail("nesting too deep");
        ++position_;
        ValueList list;
        skipWhitespace();
        if (!atEnd() && peek() == ']') {
            ++position_;
            value = Value(std::move(list));
            return true;
        }
        while (true) {
            skipWhitespace();
            Value element;
            if (!parseValue(element, depth)) return false;
            list.push_back(std::move(element));
            skipWhitespace();
            if (atEnd()) return fail("unexpected end of text");
            if (peek() == ',') {
                ++position_;
                continue;
            }
            if (peek() != ']') return fail("expected ',' or ']'");
            ++position_;
            value = Value(std::move(list));
            return true;
        }
    }

    // First finds the extent of the number by the JSON grammar, then converts exactly that token:
    // as a signed integer, as an unsigned one, and last as a double.
    bool parseNumber(Value& value) {
        auto start = position_;
        auto digits = [&] {
            auto first = position_;
            while (!atEnd() && peek() >= '0' && peek() <= '9')
                ++position_;
            return position_ > first;
        };
        if (!atEnd() && peek() == '-') ++position_;
        // A leading zero stands alone. In "01" the token ends after the 0, and the caller then
        // refuses the 1.
        if (!atEnd() && peek() == '0')
            ++position_;
        else if (!digits())
            return fail("invalid value");
        bool integral = true;
        if (!atEnd() && peek() == '.') {
            integral = false;
            ++position_;
            if (!digits()) return fail("invalid number");
        }
        if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
            integral = false;
            ++position_;
            if (!atEnd() && (peek() == '+' || peek() == '-')) ++position_;
            if (!digits()) return fail("invalid number");
        }
        auto token = text_.substr(start, position_ - start);
        if (integral) {
            // As in the general reader: exact wherever 64 bits hold the integer.
            std::int64_t integer = 0;
            if (std::from_chars(token.data(), token.data() + token.size(), integer).ec == std::errc()) {
                value = Value(integer);
                return true;
            }
            // Takes the integers from 2^63 to 2^64 - 1, which are too large for the signed
            // attempt. A negative one fails here, since from_chars accepts no minus sign for an
            // unsigned type, and goes on to the double below.
            std::uint64_t unsignedInteger = 0;
            if (std::from_chars(token.data(), token.data() + token.size(), unsignedInteger).ec == std::errc()) {
                value = Value::fromNumber(static_cast<double>(unsignedInteger));
                return true;
            }
        }
        double number = 0;
        auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), number);
        // from_chars reports numbers that are too large and too small with this same error. strtod
        // tells them apart: 1e999 gives infinity, 1e-999 does not. It needs a terminated text,
        // hence the copy of the token.
        if (error == std::errc::result_out_of_range) {
            // Too small reads as 0; too large is refused, as a double cannot hold it.
            if (std::isinf(std::strtod(std::string(token).c_str(), nullptr))) return fail("number out of range");
            number = 0;
        } else if (error != std::errc() || end != token.data() + token.size()) {
            return fail("invalid number");
        }
        value = Value::fromNumber(number);
        return true;
    }

    bool hexDigits(std::uint32_t& unit) {
        if (text_.size() - position_ < 4) return fail("invalid escape");
        unit = 0;
        for (int index = 0; index < 4; ++index) {
            char character = text_[position_++];
            unit <<= 4;
            if (character >= '0' && character <= '9')
                unit |= static_cast<std::uint32_t>(character - '0');
            else if (character >= 'a' && character <= 'f')
                unit |= static_cast<std::uint32_t>(character - 'a' + 10);
            else if (character >= 'A' && character <= 'F')
                unit |= static_cast<std::uint32_t>(character - 'A' + 10);
            else
                return fail("invalid escape");
        }
        return true;
    }

    // Expects a scalar up to 0x10FFFF that is no surrogate, which escape ensures. The lead byte
    // carries the top bits and each further byte six more: U+00E9 becomes C3 A9, and U+20AC
    // becomes E2 82 AC.
    static void appendUTF8(std::string& out, std::uint32_t scalar) {
        if (scalar < 0x80) {
            out += static_cast<char>(scalar);
        } else if (scalar < 0x800) {
            out += static_cast<char>(0xC0 | (scalar >> 6));
            out += static_cast<char>(0x80 | (scalar & 0x3F));
        } else if (scalar < 0x10000) {
            out += static_cast<char>(0xE0 | (scalar >> 12));
            out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (scalar & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (scalar >> 18));
            out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (scalar & 0x3F));
        }
    }

    // Called with position_ just past the backslash; appends the character that the escape stands
    // for.
    bool escape(std::string& out) {
        if (atEnd()) return fail("unexpected end of text");
        switch (text_[position_++]) {
        case '"':
            out += '"';
            return true;
        case '\\':
            out += '\\';
            return true;
        case '/':
            out += '/';
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u': {
            std::uint32_t unit = 0;
            if (!hexDigits(unit)) return false;
            // A low half may only come second; one that comes first has no partner.
            if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("lone surrogate");
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                std::uint32_t low = 0;
                if (text_.substr(position_, 2) != "\\u") return fail("lone surrogate");
                position_ += 2;
                if (!hexDigits(low)) return false;
                if (low < 0xDC00 || low > 0xDFFF) return fail("lone surrogate");
                // Each half carries ten bits. For D83D DE00 that is 0x10000 + 0xF400 + 0x200 =
                // 0x1F600.
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
            appendUTF8(out, unit);
            return true;
        }
        default:
            return fail("invalid escape");
        }
    }

    // The length of a valid UTF-8 sequence at the position (RFC 3629: no overlong
    // forms, no surrogates, nothing beyond U+10FFFF); 0 when it is not valid.
    std::size_t utf8Length() const {
        // Past the end this yields 0, which is no continuation byte, so a sequence cut off by the
        // end of the text counts as invalid without being read beyond it.
        auto byte = [&](std::size_t offset) {
            return position_ + offset < text_.size() ? static_cast<unsigned char>(text_[position_ + offset]) : 0u;
        };
        auto continuation = [&](std::size_t offset) { return (byte(offset) & 0xC0) == 0x80; };
        unsigned lead = byte(0);
        // C0 and C1 could only start overlong forms and 80 to BF are continuation bytes, so these
        // leads fall through to the final 0.
        if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
        if (lead >= 0xE0 && lead <= 0xEF) {
            unsigned second = byte(1);
            // After E0 a second byte below A0 would encode less than U+0800 in three bytes; after
            // ED one above 9F would encode a surrogate.
            if (lead == 0xE0 && second < 0xA0) return 0;
            if (lead == 0xED && second > 0x9F) return 0;
            return continuation(1) && continuation(2) ? 3 : 0;
        }
        if (lead >= 0xF0 && lead <= 0xF4) {
            unsigned second = byte(1);
            // Likewise F0 needs at least 90 to reach U+10000, and F4 at most 8F to stay within
            // U+10FFFF.
            if (lead == 0xF0 && second < 0x90) return 0;
            if (lead == 0xF4 && second > 0x8F) return 0;
            return continuation(1) && continuation(2) && continuation(3) ? 4 : 0;
        }
        return 0;
    }

    // Starts on the opening quote, ends past the closing one and appends the decoded text to out.
    // Each round copies a run and then handles the byte that stopped it, so every round either
    // advances or returns.
    bool parseString(std::string& out) {
        ++position_;
        while (true) {
            // Plain ASCII runs are copied whole.
            auto run = position_;
            while (run < text_.size()) {
                auto byte = static_cast<unsigned char>(text_[run]);
                if (byte == '"' || byte == '\\' || byte < 0x20 || byte >= 0x80) break;
                ++run;
            }
            out.append(text_.data() + position_, run - position_);
            position_ = run;
            if (atEnd()) return fail("unterminated string");
            auto byte = static_cast<unsigned char>(peek());
            if (byte == '"') {
                ++position_;
                return true;
            }
            if (byte == '\\') {
                ++position_;
                if (!escape(out)) return false;
            } else if (byte < 0x20) {
                return fail("control character in string");
            } else {
                // Only bytes from 0x80 up are left here. A valid sequence is copied unchanged.
                auto length = utf8Length();
                if (length == 0) return fail("invalid UTF-8");
                out.append(text_.data() + position_, length);
                position_ += length;
            }
        }
    }

    // A view of the caller's text, which must stay alive while parsing. Strings are copied out of
    // it, so the resulting value does not depend on it.
    std::string_view text_;
    std::size_t position_ = 0;
    const char* reason_ = nullptr;
};

} // namespace

// Each call has its own parser, so calls share no state.
Expected<Value> JSONReader::read(std::string_view text) {
    return Parser(text).document();
}

} // namespace kolvane

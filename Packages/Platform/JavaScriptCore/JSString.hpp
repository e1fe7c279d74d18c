#pragma once
#include <cstddef>
#include <string>
#include <string_view>

struct OpaqueJSString;

namespace kolvane {

// An owned JavaScriptCore string. Texts cross as UTF-8 on our side and UTF-16 on
// the engine's; both directions keep NUL characters and replace what cannot be
// encoded (invalid UTF-8, lone surrogates) with U+FFFD instead of cutting the text.
class JSString {
  public:
    explicit JSString(std::string_view utf8);
    // Takes over a string that a JavaScriptCore "Create" or "Copy" call returned.
    static JSString adopt(OpaqueJSString* string);

    JSString(JSString&& other) noexcept;
    JSString& operator=(JSString&& other) noexcept;
    JSString(const JSString&) = delete;
    JSString& operator=(const JSString&) = delete;
    ~JSString();

    OpaqueJSString* get() const { return string_; }
    std::string utf8() const;
    // UTF-16 code units as UTF-8, with the same replacements.
    static std::string utf8(const char16_t* units, std::size_t length);
    // The same, appended to `out`.
    static void appendUTF8(std::string& out, const char16_t* units, std::size_t length);

  private:
    JSString() = default;
    OpaqueJSString* string_ = nullptr;
};

} // namespace kolvane

/*
 * Tests an error type that holds a message, another error or both, and the texts and maps derived
 * from it. Wrapping builds a chain: each level adds its own location and perhaps a message, while
 * the chain identifier and recovery suggestion are passed up from the inside. Small builders make
 * errors with fixed locations, so that whole outputs can be compared exactly. Foreign errors with
 * chosen texts stand for whatever may sit at the end of a chain. Further tests cover decoding,
 * network and status errors, both alone and inside a chain.
 */
#include "KolvaneKit/Helpers/CustomErrorDebugDescriptionProviding.hpp"
#include "KolvaneKit/Helpers/DecodingError+Debug.hpp"
#include "KolvaneKit/Helpers/KolvaneError.hpp"
#include "KolvaneKit/Helpers/OSStatusError.hpp"
#include "KolvaneKit/Helpers/SourceLocation+Additions.hpp"
#include "KolvaneKit/Helpers/URLError.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/Foundation/UUID.hpp"

#include <gtest/gtest.h>

namespace kolvane {
namespace {

// A foreign error whose texts the test chooses.
class FakeError : public Error {
  public:
    // Fields left absent act as an error that offers no such text. Being a plain aggregate, it
    // lets a test name only the fields it cares about.
    struct Texts {
        std::string localized = "Fake failure";
        std::int64_t code = 1;
        std::optional<std::string> reason;
        std::optional<std::string> suggestion;
        std::optional<std::string> debug;
    };
    explicit FakeError(Texts texts) : texts_(std::move(texts)) {}

    std::string localizedDescription() const override { return texts_.localized; }
    // Without a chosen debug text this falls back to the generic description made from domain,
    // code and localized text.
    std::string debugDescription() const override { return texts_.debug.value_or(description()); }
    std::string domain() const override { return "FakeDomain"; }
    std::int64_t code() const override { return texts_.code; }
    std::optional<std::string> localizedFailureReason() const override { return texts_.reason; }
    std::optional<std::string> localizedRecoverySuggestion() const override { return texts_.suggestion; }

  private:
    Texts texts_;
};

// Supplies its own debug text through the second base class. The blank line inside it lets a test
// see that such lines are dropped when the text is nested.
class CustomDebugError : public Error, public CustomErrorDebugDescriptionProviding {
  public:
    std::string localizedDescription() const override { return "custom"; }
    std::string domain() const override { return "Custom"; }
    std::int64_t code() const override { return 2; }
    std::string errorDebugDescription() const override { return "[Custom] line one\n\nline two"; }
};

ErrorPtr fake(FakeError::Texts texts = {}) {
    return std::make_shared<FakeError>(std::move(texts));
}

// Copies the error to the heap so that it can be wrapped as a pointer. The copy keeps the chain
// identifier.
ErrorPtr shared(const KolvaneError& error) {
    return std::make_shared<KolvaneError>(error);
}

KolvaneError messageOnly(std::string message) {
    return KolvaneError(KolvaneError::JustMessage{std::move(message)}, "/src/Foo.cpp", "f()", 1);
}

KolvaneError both(std::string message, ErrorPtr error) {
    return KolvaneError(KolvaneError::Both{std::move(message), std::move(error)}, "/src/Foo.cpp", "f()", 2);
}

KolvaneError justError(ErrorPtr error) {
    return KolvaneError(KolvaneError::JustError{std::move(error)}, "/src/Foo.cpp", "f()", 3);
}

// Throws when the key is missing, which fails the test at once.
const Value& underlyingOf(const ValueMap& serialized) {
    return serialized.at("underlying");
}

TEST(KolvaneError, LocationIsFileNameLineAndFunction) {
    EXPECT_EQ(KolvaneError(KolvaneError::JustMessage{"m"}, "/any/dir/Bar.cpp", "run()", 7).location(),
              "Bar.cpp:7 run()");
    // A trailing slash is ignored, so the last folder name is used in place of a file name.
    EXPECT_EQ(KolvaneError(KolvaneError::JustMessage{"m"}, "/any/dir/", "run()", 7).location(), "dir:7 run()");
    EXPECT_EQ(KolvaneError(KolvaneError::JustMessage{"m"}, "Bar.cpp", "run()", 7).location(), "Bar.cpp:7 run()");

    // Has to stay directly above the construction: the expected line is computed as the next one.
    const auto line = __LINE__ + 1;
    KolvaneError here("made here");
    // The test framework puts the body of a test into a method called TestBody, which is why that
    // name shows up as the caller.
    EXPECT_EQ(here.location(), "KolvaneErrorTests.cpp:" + std::to_string(line) + " TestBody()");
}

TEST(KolvaneError, FunctionNamesAreReducedFromCompilerSignatures) {
    struct Case {
        std::string_view signature;
        std::string_view readable;
    };
    // Return type, namespaces, template arguments and trailing qualifiers go. Parameters shrink to
    // three dots, or to empty brackets when there are none or just void. Lambdas stay as a suffix
    // for each level, without their own parameters. Operators are the tricky rows, since their
    // names contain the very brackets and angle signs that are otherwise cut at. Text that is no
    // signature comes back unchanged.
    const Case cases[] = {
        {"void kolvane::CommandAPI::open(const ValueMap&, kolvane::Completion<int>)", "open(...)"},
        {"kolvane::JSEngines::JSEngines()", "JSEngines()"},
        {"kolvane::JSEngines::~JSEngines()", "~JSEngines()"},
        {"int main()", "main()"},
        {"int main(void)", "main()"},
        {"std::vector<std::pair<int, int> > kolvane::{anonymous}::pairs(int)", "pairs(...)"},
        {"T kolvane::Box<T>::get(T) const [with T = int]", "get(...)"},
        {"kolvane::X::load(int)::<lambda()>", "load(...)::<lambda>"},
        {"kolvane::X::load()::<lambda(int)>::<lambda()>", "load()::<lambda>::<lambda>"},
        {"bool kolvane::Key::operator<(const kolvane::Key&) const", "operator<(...)"},
        {"bool kolvane::Key::operator()(int)", "operator()(...)"},
        {"kolvane::Key::operator bool() const", "operator bool()"},
        {"", ""},
        {"no signature", "no signature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signature);
        EXPECT_EQ(readableFunctionName(c.signature), c.readable);
    }
    // The lambda is called on the spot, so the error is made inside it and its location gains the
    // lambda suffix.
    auto inLambda = [] { return KolvaneError("in lambda").location(); }();
    EXPECT_TRUE(inLambda.ends_with(" TestBody()::<lambda>")) << inLambda;
}

TEST(KolvaneError, ChainIdentifiersFollowWrapping) {
    auto first = KolvaneError("one");
    auto second = KolvaneError("two");
    EXPECT_NE(first.chainID(), second.chainID());
    auto parsed = UUID::parse(first.chainID());
    ASSERT_TRUE(parsed.has_value());
    // Parsing and printing again gives the same text, so the identifier is already in the form
    // that UUID prints.
    EXPECT_EQ(parsed->uuidString(), first.chainID());

    EXPECT_EQ(KolvaneError::wrapping(first, "outer").chainID(), first.chainID());
    EXPECT_EQ(KolvaneError::wrapping(shared(first)).chainID(), first.chainID());
    EXPECT_EQ(first.wrapped("outer").wrapped("outermost").chainID(), first.chainID());
    // A foreign error has no identifier to hand on, so each wrapping of one starts a new chain.
    EXPECT_NE(KolvaneError::wrapping(fake(), "outer").chainID(), KolvaneError::wrapping(fake(), "outer").chainID());
}

// No message gives the case with just an error, and a message gives the case with both. The
// offline error is the exception, because its message is discarded.
TEST(KolvaneError, WrappingChoosesTheUnderlyingCase) {
    auto plain = KolvaneError::wrapping(fake());
    EXPECT_TRUE(std::holds_alternative<KolvaneError::JustError>(plain.underlying()));
    EXPECT_EQ(plain.errorDescription(), "Fake failure");

    auto withMessage = KolvaneError::wrapping(fake(), "Could not read");
    EXPECT_TRUE(std::holds_alternative<KolvaneError::Both>(withMessage.underlying()));
    EXPECT_EQ(withMessage.errorDescription(), "Could not read");

    // An offline error keeps only its own text.
    auto offline = KolvaneError::wrapping(std::make_shared<URLError>(URLError::notConnectedToInternet), "Fetch failed");
    EXPECT_TRUE(std::holds_alternative<KolvaneError::JustError>(offline.underlying()));
    EXPECT_EQ(offline.errorDescription(), "The Internet connection appears to be offline.");
    EXPECT_EQ(offline.localizedDescription(), offline.errorDescription());

    // With no message of its own, the outer error shows the description of the inner one.
    auto wrappedKolvane = KolvaneError::wrapping(messageOnly("inner"));
    EXPECT_EQ(wrappedKolvane.errorDescription(), "inner");
}

TEST(KolvaneError, MessageOnlyErrorDescribesItself) {
    auto error = messageOnly("Could not load");
    EXPECT_EQ(error.errorDescription(), "Could not load");
    EXPECT_EQ(error.recoverySuggestion(), std::nullopt);
    // The word nil after the tab marks that there is no underlying error.
    EXPECT_EQ(error.debugDescription(), "Could not load\tnil");
    EXPECT_EQ(error.description(), error.debugDescription());
    // The whole map is compared, so an added or renamed key fails here. An absent recovery
    // suggestion is written as a dash.
    EXPECT_EQ(error.serialized(), (ValueMap{
                                      {"location", "Foo.cpp:1 f()"},
                                      {"chainID", error.chainID()},
                                      {"localizedDescription", "Could not load"},
                                      {"errorDescription", "Could not load"},
                                      {"recoverySuggestion", "-"},
                                      {"underlying", ValueMap{{"message", "Could not load"}}},
                                  }));
}

TEST(KolvaneError, RecoverySuggestionComesFromTheWrappedError) {
    struct Case {
        const char* name;
        FakeError::Texts texts;
        std::string expected;
    };
    // Reason and suggestion are joined by a line break when both exist. With neither, the result
    // is an empty text and not an absent one.
    const Case cases[] = {
        {"neither", {}, ""},
        {"reason only", {.reason = "Disk full"}, "Disk full"},
        {"suggestion only", {.suggestion = "Free some space"}, "Free some space"},
        {"both", {.reason = "Disk full", .suggestion = "Free some space"}, "Disk full\nFree some space"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto error = both("Could not save", fake(c.texts));
        EXPECT_EQ(error.recoverySuggestion(), std::optional(c.expected));
        EXPECT_EQ(error.serialized().at("recoverySuggestion"), Value(c.expected));
        // Through a wrapping KolvaneError the same text comes back.
        EXPECT_EQ(KolvaneError::wrapping(error, "outer").recoverySuggestion(), std::optional(c.expected));
    }
    // The suggestion is absent when the chain ends in a plain message, since no foreign error is
    // there to ask.
    EXPECT_EQ(KolvaneError::wrapping(messageOnly("inner"), "outer").recoverySuggestion(), std::nullopt);
}

TEST(KolvaneError, DebugDescriptionIndentsEachLevel) {
    struct Case {
        const char* name;
        KolvaneError error;
        std::string expected;
    };
    // Shared by several rows, which is fine because the error never changes after it is made.
    const auto foreign = fake({.debug = "Fake debug"});
    // Each wrapping with a message adds one tab to the lines below it. In the second row, the tab
    // before nil also grows to two. Wrapping without a message adds no level, so the third row
    // reads like the inner error alone. Foreign debug text is put inside Optional( ) before it is
    // split into lines, so the closing bracket lands on its own indented line. Custom debug text
    // is used bare. Blank lines vanish from nested text, but the message of the outermost error
    // keeps them.
    const Case cases[] = {
        {"message only", messageOnly("M"), "M\tnil"},
        {"message around message", both("M", shared(messageOnly("N"))), "M Underlying error:\n\tN\t\tnil"},
        {"just error around message", justError(shared(messageOnly("N"))), "N\tnil"},
        {"just error around foreign", justError(foreign), "Optional(Fake debug)"},
        {"two levels around foreign", both("MA", shared(both("MB", foreign))),
         "MA Underlying error:\n\tMB Underlying error:\n\t\tOptional(Fake debug)"},
        {"blank lines dropped", both("M", fake({.debug = "first\n\nsecond\n"})),
         "M Underlying error:\n\tOptional(first\n\tsecond\n\t)"},
        {"custom debug text", both("M", std::make_shared<CustomDebugError>()),
         "M Underlying error:\n\t[Custom] line one\n\tline two"},
        {"message keeps its own lines", messageOnly("a\n\nb"), "a\n\nb\tnil"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.debugDescription(), c.expected);
    }
}

TEST(KolvaneError, DecodingErrorsHaveTheirOwnDebugTexts) {
    const CodingPath path = {CodingKey::key("commands"), CodingKey::index(0)};
    // Path steps are joined by arrows. A key has no integer value, while an index carries both a
    // text and a number.
    const std::string pathText = "CodingKeys(stringValue: \"commands\", intValue: nil) -> "
                                 "Index(stringValue: \"Index 0\", intValue: 0)";
    struct Case {
        const char* name;
        std::shared_ptr<const DecodingError> error;
        std::string expected;
    };
    // An empty path still leaves its separators behind, hence the two spaces before the arrow in
    // the third row. The second row is the one with a line break before its path, so it is reused
    // below to show the indent inside a wrapping error.
    const Case cases[] = {
        {"type mismatch", DecodingError::typeMismatch("String", path, "Expected a text."),
         "[DecodingError] Type String mismatch: Expected a text. codingPath: " + pathText},
        {"value not found", DecodingError::valueNotFound("Int", path, "Was null."),
         "[DecodingError] Value not found for type Int: Was null.\ncodingPath: " + pathText},
        {"key not found, empty path", DecodingError::keyNotFound(CodingKey::key("name"), {}),
         "[DecodingError] Key not found at codingPath:  -> CodingKeys(stringValue: \"name\", intValue: nil)"},
        {"key not found", DecodingError::keyNotFound(CodingKey::key("name"), {CodingKey::key("a")}),
         "[DecodingError] Key not found at codingPath: CodingKeys(stringValue: \"a\", intValue: nil) -> "
         "CodingKeys(stringValue: \"name\", intValue: nil)"},
        {"data corrupted", DecodingError::dataCorrupted({}, "The given data was not valid JSON."),
         "[DecodingError] Data corrupted: The given data was not valid JSON. at codingPath: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorDebugDescription(*c.error), c.expected);
    }
    // Inside an error, the text replaces the generic form and its lines carry the indent.
    EXPECT_EQ(both("Could not decode manifest", cases[1].error).debugDescription(),
              "Could not decode manifest Underlying error:\n\t[DecodingError] Value not found for type Int: "
              "Was null.\n\tcodingPath: " +
                  pathText);
}

TEST(KolvaneError, SerializedDescribesEachUnderlyingCase) {
    auto inner = messageOnly("inner");
    // The debug text is set so that its appearance anywhere in the serialized form would break the
    // comparison.
    auto foreign = fake({.localized = "Fake failure", .debug = "unused"});

    auto aroundKolvane = both("outer", shared(inner));
    // A wrapped error of the same type is stored as its complete map, so nesting in the output
    // mirrors the chain. Both sides agree on the identifier because the wrapped copy shares it.
    EXPECT_EQ(underlyingOf(aroundKolvane.serialized()),
              Value(ValueMap{{"message", "outer"}, {"kolvaneError", inner.serialized()}}));
    EXPECT_EQ(underlyingOf(justError(shared(inner)).serialized()),
              Value(ValueMap{{"kolvaneError", inner.serialized()}}));

    // The generic form, made of domain, code and quoted localized text.
    const std::string plain = "Error Domain=FakeDomain Code=1 \"Fake failure\"";
    EXPECT_EQ(underlyingOf(both("outer", foreign).serialized()),
              Value(ValueMap{{"message", "outer"}, {"error", plain}, {"localizedDescription", "Fake failure"}}));
    auto aroundForeign = justError(foreign).serialized();
    EXPECT_EQ(underlyingOf(aroundForeign), Value(ValueMap{{"error", plain}, {"localizedDescription", "Fake failure"}}));
    // With no message around it, the foreign error's text also serves as the outer description.
    EXPECT_EQ(aroundForeign.at("errorDescription"), Value("Fake failure"));
    EXPECT_EQ(aroundForeign.at("localizedDescription"), Value("Fake failure"));
}

TEST(KolvaneError, SerializedRedactsTheUserNameInsideUnderlyingOnly) {
    const auto user = ProcessInfo::userName();
    // Must stop the test here: an empty name is found at position 0 of any text, so the search
    // further down could not succeed.
    ASSERT_FALSE(user.empty());
    const auto message = "/home/" + user + "/file of " + user;
    auto error = messageOnly(message);
    auto serialized = error.serialized();
    // Both places are replaced, the folder name in the path and the bare word at the end.
    EXPECT_EQ(underlyingOf(serialized), Value(ValueMap{{"message", "/home/<redacted>/file of <redacted>"}}));
    // The top-level texts keep the user name. Only the underlying part is redacted.
    EXPECT_EQ(serialized.at("errorDescription"), Value(message));
    EXPECT_EQ(serialized.at("localizedDescription"), Value(message));

    auto foreign = justError(fake({.localized = "Cannot open /home/" + user})).serialized();
    EXPECT_EQ(underlyingOf(foreign).asMap()->at("localizedDescription").asString()->find(user), std::string::npos);
    // Two names side by side give two marks, so the search goes on right after each replacement.
    EXPECT_EQ(redactedUserName(user + user), "<redacted><redacted>");
    EXPECT_EQ(redactedUserName("nothing here"), "nothing here");
}

TEST(KolvaneError, InternetConnectionErrorsAreRecognisedByCode) {
    // The return type is spelled out so that the lambda yields the base pointer which the table
    // and the wrapping builders take.
    auto url = [](URLError::Code code) -> ErrorPtr { return std::make_shared<URLError>(code); };
    struct Case {
        const char* name;
        ErrorPtr error;
        bool expected;
    };
    // An unwrapped error counts only with code -1009, whatever its domain. Inside a KolvaneError,
    // timeouts, lost connections and failed connects count as well, and the search goes down
    // through several levels. A host that cannot be found does not count in either case.
    const Case cases[] = {
        {"bare timed out", url(URLError::timedOut), false},
        {"bare not connected", url(URLError::notConnectedToInternet), true},
        {"not connected in another domain", fake({.code = -1009}), true},
        {"wrapped timed out", shared(justError(url(URLError::timedOut))), true},
        {"wrapped connection lost", shared(both("m", url(URLError::networkConnectionLost))), true},
        {"wrapped cannot connect", shared(both("m", url(URLError::cannotConnectToHost))), true},
        {"wrapped twice, not connected", shared(both("a", shared(both("b", url(URLError::notConnectedToInternet))))),
         true},
        {"wrapped cannot find host", shared(justError(url(URLError::cannotFindHost))), false},
        {"message only", shared(messageOnly("offline?")), false},
        {"wrapped other code", shared(justError(fake({.code = 7}))), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isInternetConnectionError(*c.error), c.expected);
    }
}

TEST(KolvaneError, UnderlyingAsSearchesThroughWrappedErrors) {
    auto foreign = std::make_shared<URLError>(URLError::badURL);
    auto error = both("outer", shared(both("inner", foreign)));
    ASSERT_TRUE(error.underlyingIs<URLError>());
    // Compares pointers, so the very object put in must come out and not an equal copy.
    EXPECT_EQ(error.underlyingAs<URLError>(), foreign);
    EXPECT_FALSE(error.underlyingIs<FakeError>());
    // True because of the inner error. The outermost one is not part of its own search, as the
    // last check shows with a plain message.
    EXPECT_TRUE(error.underlyingIs<KolvaneError>());
    EXPECT_EQ(messageOnly("m").underlyingAs<URLError>(), nullptr);
    EXPECT_FALSE(messageOnly("m").underlyingIs<KolvaneError>());
}

TEST(KolvaneError, PlatformErrorsDescribeThemselves) {
    URLError offline(URLError::notConnectedToInternet, "https://example.com/?token=secret", "curl: no route");
    EXPECT_EQ(offline.domain(), "NSURLErrorDomain");
    EXPECT_EQ(offline.code(), -1009);
    // The detail is added in brackets at the end, while the address given to the constructor does
    // not appear in this text.
    EXPECT_EQ(offline.debugDescription(),
              "Error Domain=NSURLErrorDomain Code=-1009 \"The Internet connection appears to be offline.\" "
              "(curl: no route)");
    // A code without a text of its own falls back to a general sentence with the domain and
    // number.
    EXPECT_EQ(URLError(URLError::unknown).localizedDescription(),
              "The operation couldn't be completed. (NSURLErrorDomain error -1.)");

    OSStatusError status(-25300);
    EXPECT_EQ(status.status(), -25300);
    EXPECT_EQ(status.code(), -25300);
    // No description of its own exists, so the localized text is the general sentence built from
    // the status.
    EXPECT_EQ(status.errorDescription(), std::nullopt);
    EXPECT_EQ(status.localizedDescription(), "The operation couldn't be completed. (OSStatus error -25300.)");
}

} // namespace
} // namespace kolvane

/*
 * Checks how failures of the transfer library become URL loading errors and what those errors say.
 * Errors are built in two ways: from a CURLcode through fromTransfer, which adds a detail text and
 * the failing URL, or directly from a code. The tests pin the numeric codes, the text meant for
 * users and the longer text meant for developers. They also keep the URL out of the developer
 * text.
 */
#include "Platform/Networking/URLSessionError.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace kolvane {
namespace {

TEST(URLSessionError, MapsTransferFailuresToURLLoadingCodes) {
    struct Case {
        CURLcode transfer;
        bool networkAvailable;
        std::int64_t code;
    };
    // The flag matters for the two unreachable-host codes: a failed lookup is -1003 with a network
    // and -1009 without. The four failures of a connection that was already in use fall together
    // on -1005.
    const Case cases[] = {
        {CURLE_COULDNT_RESOLVE_HOST, true, -1003},
        {CURLE_COULDNT_RESOLVE_HOST, false, -1009},
        {CURLE_COULDNT_CONNECT, true, -1004},
        {CURLE_COULDNT_CONNECT, false, -1009},
        // Only an unreachable host depends on the machine's network.
        {CURLE_OPERATION_TIMEDOUT, false, -1001},
        {CURLE_RECV_ERROR, true, -1005},
        {CURLE_SEND_ERROR, true, -1005},
        {CURLE_GOT_NOTHING, true, -1005},
        {CURLE_PARTIAL_FILE, true, -1005},
        {CURLE_SSL_CONNECT_ERROR, true, -1200},
        {CURLE_PEER_FAILED_VERIFICATION, true, -1202},
        {CURLE_TOO_MANY_REDIRECTS, true, -1007},
        {CURLE_UNSUPPORTED_PROTOCOL, true, -1002},
        {CURLE_URL_MALFORMAT, true, -1000},
        {CURLE_BAD_CONTENT_ENCODING, true, -1016},
        {CURLE_WEIRD_SERVER_REPLY, true, -1011},
        {CURLE_ABORTED_BY_CALLBACK, true, -999},
        {CURLE_OUT_OF_MEMORY, true, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(curl_easy_strerror(c.transfer));
        // The query holds a marker word, so a URL that leaks into the description below can be
        // found by a plain search.
        auto error = URLSessionError::fromTransfer(c.transfer, "", "https://h/?token=secret", c.networkAvailable);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(error->domain(), "NSURLErrorDomain");
        // Without a message of its own, the library's text for the code explains it.
        EXPECT_EQ(error->detail(), curl_easy_strerror(c.transfer));
        // Query strings can carry credentials and descriptions tend to end up in logs, so the URL
        // must not appear in this text.
        EXPECT_EQ(error->debugDescription().find("secret"), std::string::npos);
    }
}

// These errors are built from the code alone, so the text has to come from the code. Two codes may
// share one text, as cannotFindHost and dnsLookupFailed do; the second check below still tells
// them apart.
TEST(URLSessionError, EveryCodeHasItsText) {
    const std::pair<URLSessionError::Code, std::string_view> cases[] = {
        {URLSessionError::cancelled, "cancelled"},
        {URLSessionError::badURL, "bad URL"},
        {URLSessionError::timedOut, "The request timed out."},
        {URLSessionError::unsupportedURL, "unsupported URL"},
        {URLSessionError::cannotFindHost, "A server with the specified hostname could not be found."},
        {URLSessionError::cannotConnectToHost, "Could not connect to the server."},
        {URLSessionError::networkConnectionLost, "The network connection was lost."},
        {URLSessionError::dnsLookupFailed, "A server with the specified hostname could not be found."},
        {URLSessionError::httpTooManyRedirects, "too many HTTP redirects"},
        {URLSessionError::resourceUnavailable, "The requested resource is unavailable."},
        {URLSessionError::notConnectedToInternet, "The Internet connection appears to be offline."},
        {URLSessionError::badServerResponse, "The server returned a bad response."},
        {URLSessionError::userAuthenticationRequired, "Authentication is required to access this resource."},
        {URLSessionError::cannotDecodeContentData, "The response could not be decoded."},
        {URLSessionError::cannotParseResponse, "The response could not be parsed."},
        {URLSessionError::secureConnectionFailed, "A secure connection to the server could not be made."},
        {URLSessionError::serverCertificateUntrusted, "The certificate for this server is invalid."},
        {URLSessionError::unknown, "The operation couldn't be completed. (NSURLErrorDomain error -1.)"},
    };
    for (const auto& [code, text] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(URLSessionError(code).localizedDescription(), text);
        EXPECT_EQ(URLSessionError(code).code(), code);
    }
}

TEST(URLSessionError, DescribesItself) {
    // This time the transfer comes with its own message, which ends up in parentheses in the
    // developer text and leaves the user's text alone.
    auto error =
        URLSessionError::fromTransfer(CURLE_COULDNT_CONNECT, "Failed to connect to h port 1", "http://h:1/", true);
    EXPECT_EQ(error->localizedDescription(), "Could not connect to the server.");
    EXPECT_EQ(error->debugDescription(), "Error Domain=NSURLErrorDomain Code=-1004 \"Could not connect to the "
                                         "server.\" (Failed to connect to h port 1)");
    // The URL is available only through this accessor; the description compared above does not
    // contain it.
    EXPECT_EQ(error->failingURL(), "http://h:1/");
    // With no wording of its own, an unknown error falls back to a sentence built from its domain
    // and code.
    EXPECT_EQ(URLSessionError(URLSessionError::unknown).localizedDescription(),
              "The operation couldn't be completed. (NSURLErrorDomain error -1.)");
}

} // namespace
} // namespace kolvane

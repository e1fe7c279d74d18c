/*
 * Translates libcurl results into URL-loading error codes and gives those codes their texts. A
 * failed transfer comes in through fromTransfer() and an oversized body through bodyTooLarge();
 * both build an immutable error with a code, the failing URL and a detail. The user-facing text
 * depends on the code, with the detail added only for an oversized body, while the debug text
 * appends any detail there is.
 */
#include "Platform/Networking/URLSessionError.hpp"

#include <curl/curl.h>

namespace kolvane {
namespace {

// Many library results share one code here, so the detail text is what still tells them apart.
URLSessionError::Code codeForTransfer(CURLcode code, bool networkAvailable) {
    switch (code) {
    case CURLE_ABORTED_BY_CALLBACK:
        return URLSessionError::cancelled;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return URLSessionError::unsupportedURL;
    case CURLE_URL_MALFORMAT:
        return URLSessionError::badURL;
    case CURLE_COULDNT_RESOLVE_HOST:
        // An unresolved name looks the same whether the name is wrong or the machine is offline;
        // the flag decides. With a network it is cannotFindHost, without one
        // notConnectedToInternet. A refused connection below is split the same way.
        return networkAvailable ? URLSessionError::cannotFindHost : URLSessionError::notConnectedToInternet;
    case CURLE_COULDNT_CONNECT:
        return networkAvailable ? URLSessionError::cannotConnectToHost : URLSessionError::notConnectedToInternet;
    case CURLE_COULDNT_RESOLVE_PROXY:
        return URLSessionError::cannotFindHost;
    case CURLE_OPERATION_TIMEDOUT:
        return URLSessionError::timedOut;
    // The connection was made but broke off: the body ended early, nothing came back, or sending,
    // receiving or the HTTP/2 layer failed.
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return URLSessionError::networkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP3:
        return URLSessionError::badServerResponse;
    case CURLE_TOO_MANY_REDIRECTS:
        return URLSessionError::httpTooManyRedirects;
    case CURLE_BAD_CONTENT_ENCODING:
        return URLSessionError::cannotDecodeContentData;
    // The TLS connection could not be set up or used, for reasons other than the judgement on the
    // server's certificate, which has its own group below.
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
        return URLSessionError::secureConnectionFailed;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return URLSessionError::serverCertificateUntrusted;
    // Takes in results with no closer match, such as CURLE_FAILED_INIT, which the engine reports
    // when a handle cannot be added.
    default:
        return URLSessionError::unknown;
    }
}

} // namespace

URLSessionError::URLSessionError(Code code, std::optional<std::string> failingURL, std::optional<std::string> detail)
    : code_(code), failingURL_(std::move(failingURL)), detail_(std::move(detail)) {}

std::shared_ptr<const URLSessionError> URLSessionError::fromTransfer(int transferCode, std::string message,
                                                                     std::optional<std::string> failingURL,
                                                                     bool networkAvailable) {
    auto code = static_cast<CURLcode>(transferCode);
    // The library does not write its error buffer for every failure; its general text for the code
    // then serves as the detail.
    if (message.empty()) message = curl_easy_strerror(code);
    return std::make_shared<const URLSessionError>(codeForTransfer(code, networkAvailable), std::move(failingURL),
                                                   std::move(message));
}

std::shared_ptr<const URLSessionError> URLSessionError::bodyTooLarge(std::size_t limit,
                                                                     std::optional<std::string> failingURL) {
    // The detail is a clause without a capital or full stop, because localizedDescription() sets
    // it inside a sentence. A limit of 1024 gives "The response is too large: its body exceeds the
    // limit of 1024 bytes."
    return std::make_shared<const URLSessionError>(dataLengthExceedsMaximum, std::move(failingURL),
                                                   "its body exceeds the limit of " + std::to_string(limit) + " bytes");
}

// Each case returns its text; a code without one, as unknown, leaves the switch for the general
// sentence with its number.
std::string URLSessionError::localizedDescription() const {
    switch (code_) {
    case cancelled:
        return "cancelled";
    case badURL:
        return "bad URL";
    case timedOut:
        return "The request timed out.";
    case unsupportedURL:
        return "unsupported URL";
    case cannotFindHost:
        return "A server with the specified hostname could not be found.";
    case cannotConnectToHost:
        return "Could not connect to the server.";
    case networkConnectionLost:
        return "The network connection was lost.";
    case dnsLookupFailed:
        return "A server with the specified hostname could not be found.";
    case httpTooManyRedirects:
        return "too many HTTP redirects";
    case resourceUnavailable:
        return "The requested resource is unavailable.";
    case notConnectedToInternet:
        return "The Internet connection appears to be offline.";
    case badServerResponse:
        return "The server returned a bad response.";
    case userAuthenticationRequired:
        return "Authentication is required to access this resource.";
    case cannotDecodeContentData:
        return "The response could not be decoded.";
    case cannotParseResponse:
        return "The response could not be parsed.";
    case dataLengthExceedsMaximum:
        return detail_ ? "The response is too large: " + *detail_ + "." : "The response is too large.";
    case secureConnectionFailed:
        return "A secure connection to the server could not be made.";
    case serverCertificateUntrusted:
        return "The certificate for this server is invalid.";
    case unknown:
        break;
    }
    return "The operation couldn't be completed. (NSURLErrorDomain error " + std::to_string(code_) + ".)";
}

// Adds the detail in brackets, such as the library's own message, which localizedDescription()
// leaves out for nearly all codes.
std::string URLSessionError::debugDescription() const {
    std::string text = description();
    if (detail_) text += " (" + *detail_ + ")";
    return text;
}

} // namespace kolvane

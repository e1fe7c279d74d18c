/*
 * Gives a URL-loading failure its texts: localizedDescription() maps code_ to a fixed sentence,
 * and debugDescription() takes description() and adds the optional detail. The constructor keeps
 * the failing URL in failingURL_, which neither of these two methods reads.
 */
#include "KolvaneKit/Helpers/URLError.hpp"

namespace kolvane {

URLError::URLError(Code code, std::optional<std::string> failingURL, std::optional<std::string> detail)
    : code_(code), failingURL_(std::move(failingURL)), detail_(std::move(detail)) {}

std::string URLError::localizedDescription() const {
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
    // Worded exactly as cannotFindHost, so this text does not tell the two codes apart; a change
    // to one sentence belongs in both.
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
    case secureConnectionFailed:
        return "A secure connection to the server could not be made.";
    case serverCertificateUntrusted:
        return "The certificate for this server is invalid.";
    // Has no sentence of its own: it leaves the switch and gets the numbered text below, as does a
    // code_ value without a case here. The number is then the only clue to the cause.
    case unknown:
        break;
    }
    return "The operation couldn't be completed. (NSURLErrorDomain error " + std::to_string(code_) + ".)";
}

std::string URLError::debugDescription() const {
    // The failing URL stays out: it may carry credentials or tokens, and debug texts reach logs.
    std::string text = description();
    // The detail is copied word for word, so whoever builds the error has to keep the URL out of
    // it as well.
    if (detail_) text += " (" + *detail_ + ")";
    return text;
}

} // namespace kolvane

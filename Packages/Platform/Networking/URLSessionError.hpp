#pragma once
#include "Platform/Foundation/Error.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace kolvane {

// Why a URL session task failed, with the platform's URL-loading codes in its
// domain, so that code that knows those codes (cancelled, offline, timed out)
// reads them from here too. The one table of those codes and their texts: the
// kit's URLError is this type.
class URLSessionError final : public Error {
  public:
    enum Code : std::int32_t {
        unknown = -1,
        cancelled = -999,
        badURL = -1000,
        timedOut = -1001,
        unsupportedURL = -1002,
        cannotFindHost = -1003,
        cannotConnectToHost = -1004,
        networkConnectionLost = -1005,
        dnsLookupFailed = -1006,
        httpTooManyRedirects = -1007,
        resourceUnavailable = -1008,
        notConnectedToInternet = -1009,
        badServerResponse = -1011,
        userAuthenticationRequired = -1013,
        cannotDecodeContentData = -1016,
        cannotParseResponse = -1017,
        dataLengthExceedsMaximum = -1103,
        secureConnectionFailed = -1200,
        serverCertificateUntrusted = -1202,
    };

    // `detail` is the lower-level text (the transfer library's, or why a request
    // was refused); the debug description adds it. The failing URL stays out of
    // both texts: it may carry credentials or tokens, and debug texts reach logs.
    explicit URLSessionError(Code code, std::optional<std::string> failingURL = std::nullopt,
                             std::optional<std::string> detail = std::nullopt);

    // The error for a failed transfer, from the transfer library's result code and
    // its message. A host that cannot be resolved or reached reads as "not connected
    // to the Internet" when the machine has no network at all.
    static std::shared_ptr<const URLSessionError>
    fromTransfer(int transferCode, std::string message, std::optional<std::string> failingURL, bool networkAvailable);

    // A response whose body grew past the limit that its caller set.
    static std::shared_ptr<const URLSessionError> bodyTooLarge(std::size_t limit,
                                                               std::optional<std::string> failingURL);

    Code urlErrorCode() const { return code_; }
    const std::optional<std::string>& failingURL() const { return failingURL_; }
    const std::optional<std::string>& detail() const { return detail_; }

    // Error
    std::string localizedDescription() const override;
    std::string debugDescription() const override;
    std::string domain() const override { return "NSURLErrorDomain"; }
    std::int64_t code() const override { return code_; }

  private:
    Code code_;
    std::optional<std::string> failingURL_;
    std::optional<std::string> detail_;
};

} // namespace kolvane

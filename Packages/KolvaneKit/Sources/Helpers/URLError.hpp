#pragma once
#include "Platform/Foundation/Error.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace kolvane {

// A failure of URL loading, with the platform's URL-loading codes. The codes of
// a missing network connection (-1001, -1004, -1005, -1009) are what
// isInternetConnectionError() recognises.
class URLError final : public Error {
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
        secureConnectionFailed = -1200,
        serverCertificateUntrusted = -1202,
    };

    // `detail`, when given, is a lower-level text (say, the transfer library's)
    // that the debug description adds; the localized description stays the code's.
    explicit URLError(Code code, std::optional<std::string> failingURL = std::nullopt,
                      std::optional<std::string> detail = std::nullopt);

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

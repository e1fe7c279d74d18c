#pragma once
#include "Platform/Foundation/URL.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kolvane {

// An HTTP request: URL, method, header fields, body, cache policy and time-out.
class URLRequest {
  public:
    enum class CachePolicy {
        useProtocolCachePolicy,
        reloadIgnoringLocalCacheData,
        returnCacheDataElseLoad,
        returnCacheDataDontLoad
    };
    static constexpr double kDefaultTimeoutInterval = 60;

    URLRequest() = default;
    explicit URLRequest(std::optional<URL> url, CachePolicy cachePolicy = CachePolicy::useProtocolCachePolicy,
                        double timeoutInterval = kDefaultTimeoutInterval)
        : url_(std::move(url)), cachePolicy_(cachePolicy), timeoutInterval_(timeoutInterval) {}

    const std::optional<URL>& url() const { return url_; }
    void setURL(std::optional<URL> url) { url_ = std::move(url); }

    // "GET" when no method was set.
    std::string httpMethod() const { return method_.value_or("GET"); }
    void setHTTPMethod(std::optional<std::string> method) { method_ = std::move(method); }

    // Header fields in the order they were first set; names compare without regard to case.
    const std::vector<std::pair<std::string, std::string>>& allHTTPHeaderFields() const { return headers_; }
    std::optional<std::string> value(std::string_view forHTTPHeaderField) const;
    // Replaces the field's value; absent removes the field.
    void setValue(std::optional<std::string> value, std::string_view forHTTPHeaderField);
    // Appends to an existing value with ",".
    void addValue(std::string_view value, std::string_view forHTTPHeaderField);

    const std::optional<std::vector<std::uint8_t>>& httpBody() const { return body_; }
    void setHTTPBody(std::optional<std::vector<std::uint8_t>> body) { body_ = std::move(body); }

    CachePolicy cachePolicy() const { return cachePolicy_; }
    void setCachePolicy(CachePolicy policy) { cachePolicy_ = policy; }
    double timeoutInterval() const { return timeoutInterval_; }
    void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }

    bool operator==(const URLRequest&) const = default;

  private:
    std::optional<URL> url_;
    std::optional<std::string> method_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::optional<std::vector<std::uint8_t>> body_;
    CachePolicy cachePolicy_ = CachePolicy::useProtocolCachePolicy;
    double timeoutInterval_ = kDefaultTimeoutInterval;
};

} // namespace kolvane

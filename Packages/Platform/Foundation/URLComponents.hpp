#pragma once
#include "Platform/Foundation/URL.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane {

// One name=value pair of a query; a name without "=" has no value.
struct URLQueryItem {
    std::string name;
    std::optional<std::string> value;

    bool operator==(const URLQueryItem&) const = default;
};

// A URL split into its parts, to be read or changed one part at a time. The
// plain accessors read and write decoded text and encode it as needed; the
// percentEncoded ones work on the text exactly as it stands in the URL.
class URLComponents {
  public:
    URLComponents() = default;
    // Absent when the text is not a valid URL reference.
    static std::optional<URLComponents> parse(std::string_view text);
    explicit URLComponents(const URL& url);

    const std::optional<std::string>& scheme() const { return scheme_; }
    // The scheme is lower-cased; an invalid scheme makes url() absent.
    void setScheme(std::optional<std::string> scheme);

    std::optional<std::string> user() const;
    void setUser(std::optional<std::string> user);
    std::optional<std::string> host() const;
    void setHost(std::optional<std::string> host);
    const std::optional<std::string>& percentEncodedHost() const { return host_; }
    std::optional<int> port() const { return port_; }
    void setPort(std::optional<int> port) { port_ = port; }

    std::string path() const;
    void setPath(std::string_view path);
    const std::string& percentEncodedPath() const { return path_; }
    void setPercentEncodedPath(std::string path) { path_ = std::move(path); }

    std::optional<std::string> query() const;
    void setQuery(std::optional<std::string> query);
    const std::optional<std::string>& percentEncodedQuery() const { return query_; }
    void setPercentEncodedQuery(std::optional<std::string> query) { query_ = std::move(query); }

    // Absent when there is no query; the query split at "&" and each piece at its first "=".
    std::optional<std::vector<URLQueryItem>> queryItems() const;
    // Replaces the query. Names have "&", "=" and "#" encoded, values "&" and
    // "#", both everything outside the query's characters; "+" stays as it is.
    void setQueryItems(std::optional<std::vector<URLQueryItem>> items);

    std::optional<std::string> fragment() const;
    void setFragment(std::optional<std::string> fragment);
    const std::optional<std::string>& percentEncodedFragment() const { return fragment_; }

    // The text of the parts put together.
    std::string string() const;
    // Absent when the parts make no valid URL (for example a host with a path
    // that does not start with "/").
    std::optional<URL> url() const;

  private:
    std::optional<std::string> scheme_;
    std::optional<std::string> user_;
    std::optional<std::string> password_;
    std::optional<std::string> host_;
    std::optional<int> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

} // namespace kolvane

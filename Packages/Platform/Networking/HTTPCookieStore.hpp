#pragma once
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace kolvane {

// A session's cookies, in memory only, in separate partitions named by the caller,
// so that one partition never sees another's cookies. Cookies are kept as the
// transfer library's cookie-file lines (domain, subdomains flag, path, secure
// flag, expiry, name and value, separated by tabs).
class HTTPCookieStore {
  public:
    std::vector<std::string> cookies(const std::string& partition) const;

    // Applies what one transfer ended with, given what it started with: a cookie it
    // started with and no longer holds was deleted or expired; a new or changed one
    // is stored. A cookie the transfer left as it found it is not written back, so
    // transfers of one partition that overlap do not undo each other's changes.
    void update(const std::string& partition, const std::vector<std::string>& before,
                const std::vector<std::string>& after);

  private:
    // domain, path and name: what makes two lines the same cookie
    using Key = std::tuple<std::string, std::string, std::string>;
    static bool keyOf(std::string_view line, Key& key);

    mutable std::mutex mutex_;
    std::map<std::string, std::map<Key, std::string>> partitions_; // guarded by mutex_
};

} // namespace kolvane

/*
 * Holds a URL as separately stored parts. parse() takes them from url::split, string() joins them
 * through url::assemble, and url() checks the combination before parsing the joined text. User,
 * password, host, path, query and fragment are kept percent-encoded: the plain getters decode on
 * the way out and the plain setters encode on the way in, so text that is already encoded must go
 * through the percentEncoded setters. An absent part and an empty one differ, because an empty
 * query or fragment still writes its "?" or "#".
 */
#include "Platform/Foundation/URLComponents.hpp"

#include "Platform/Foundation/URLParsing.hpp"

#include <cctype>
#include <charconv>

namespace kolvane {
namespace {

// Turns a view into the parsed text into an owned string, so the components can outlive that text.
std::optional<std::string> copy(const std::optional<std::string_view>& text) {
    if (!text) return std::nullopt;
    return std::string(*text);
}

} // namespace

std::optional<URLComponents> URLComponents::parse(std::string_view text) {
    auto parts = url::split(text);
    // The empty text is a valid reference to split(), but it is refused here.
    if (text.empty() || !parts) return std::nullopt;
    URLComponents components;
    components.scheme_ = copy(parts->scheme);
    if (parts->userInfo) {
        // The first colon separates the two: "a:b:c" gives user "a" and password "b:c", while "a:"
        // gives an empty password rather than none.
        auto colon = parts->userInfo->find(':');
        components.user_ = std::string(parts->userInfo->substr(0, colon));
        if (colon != std::string_view::npos) components.password_ = std::string(parts->userInfo->substr(colon + 1));
    }
    if (parts->hasAuthority) components.host_ = std::string(parts->host.value_or(""));
    if (parts->port && !parts->port->empty()) {
        int port = 0;
        auto [end, error] = std::from_chars(parts->port->data(), parts->port->data() + parts->port->size(), port);
        // split() lets through digits only, so a number too large for int is what fails here.
        if (error != std::errc() || end != parts->port->data() + parts->port->size()) return std::nullopt;
        components.port_ = port;
    }
    components.path_ = std::string(parts->path);
    components.query_ = copy(parts->query);
    components.fragment_ = copy(parts->fragment);
    return components;
}

// Relies on the URL's text being nonempty and accepted by parse(), since the result is
// dereferenced.
URLComponents::URLComponents(const URL& url) : URLComponents(*parse(url.absoluteString())) {}

void URLComponents::setScheme(std::optional<std::string> scheme) {
    if (scheme)
        for (auto& c : *scheme)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    scheme_ = std::move(scheme);
}

std::optional<std::string> URLComponents::user() const {
    if (!user_) return std::nullopt;
    return url::percentDecoded(*user_);
}

void URLComponents::setUser(std::optional<std::string> user) {
    // The set leaves out ":", so a colon in the name becomes "%3A" and is not read back as the
    // start of a password.
    user_ = user ? std::optional(url::percentEncoded(*user, url::Set::userInfo)) : std::nullopt;
}

std::optional<std::string> URLComponents::host() const {
    if (!host_) return std::nullopt;
    return url::percentDecoded(*host_);
}

void URLComponents::setHost(std::optional<std::string> host) {
    if (!host) {
        host_.reset();
        return;
    }
    // An IPv6 address keeps its colons; string() puts it in brackets.
    host_ = host->find(':') != std::string::npos ? *host : url::percentEncoded(*host, url::Set::host);
}

std::string URLComponents::path() const {
    // An encoded "%2F" comes out as a plain "/"; percentEncodedPath() keeps the two apart.
    return url::percentDecoded(path_);
}

void URLComponents::setPath(std::string_view path) {
    path_ = url::percentEncoded(path, url::Set::path);
}

std::optional<std::string> URLComponents::query() const {
    if (!query_) return std::nullopt;
    return url::percentDecoded(*query_);
}

void URLComponents::setQuery(std::optional<std::string> query) {
    query_ = query ? std::optional(url::percentEncoded(*query, url::Set::query)) : std::nullopt;
}

std::optional<std::vector<URLQueryItem>> URLComponents::queryItems() const {
    if (!query_) return std::nullopt;
    std::vector<URLQueryItem> items;
    // An empty query has no items; the loop below would make one item with an empty name.
    if (query_->empty()) return items;
    std::string_view rest = *query_;
    while (true) {
        auto end = rest.find('&');
        auto piece = rest.substr(0, end);
        auto equals = piece.find('=');
        // Without "=", substr takes the whole piece as the name. "a=b=c&&d" gives "a" with value
        // "b=c", then an empty name, then "d", the last two without a value.
        URLQueryItem item{url::percentDecoded(piece.substr(0, equals)), std::nullopt};
        if (equals != std::string_view::npos) item.value = url::percentDecoded(piece.substr(equals + 1));
        items.push_back(std::move(item));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return items;
}

void URLComponents::setQueryItems(std::optional<std::vector<URLQueryItem>> items) {
    if (!items) {
        query_.reset();
        return;
    }
    std::string query;
    for (const auto& item : *items) {
        // The address test covers a first item with an empty name and no value, which leaves the
        // query empty: an empty name followed by "a" must give "&a".
        if (!query.empty() || &item != &items->front()) query += '&';
        query += url::percentEncoded(item.name, url::Set::queryItemName);
        if (item.value) {
            query += '=';
            query += url::percentEncoded(*item.value, url::Set::queryItemValue);
        }
    }
    query_ = std::move(query);
}

std::optional<std::string> URLComponents::fragment() const {
    if (!fragment_) return std::nullopt;
    return url::percentDecoded(*fragment_);
}

void URLComponents::setFragment(std::optional<std::string> fragment) {
    fragment_ = fragment ? std::optional(url::percentEncoded(*fragment, url::Set::fragment)) : std::nullopt;
}

std::string URLComponents::string() const {
    std::optional<std::string> authority;
    // A user or port alone also needs the "//", with an empty host in between.
    if (host_ || user_ || port_) {
        authority.emplace();
        if (user_) {
            *authority += *user_;
            if (password_) *authority += ":" + *password_;
            *authority += '@';
        }
        std::string host = host_.value_or("");
        *authority += host.find(':') != std::string::npos ? "[" + host + "]" : host;
        if (port_) *authority += ":" + std::to_string(*port_);
    }
    std::optional<std::string_view> scheme, query, fragment;
    if (scheme_) scheme = *scheme_;
    if (query_) query = *query_;
    if (fragment_) fragment = *fragment_;
    return url::assemble(scheme, authority, path_, query, fragment);
}

std::optional<URL> URLComponents::url() const {
    if (scheme_ && !url::isValidScheme(*scheme_)) return std::nullopt;
    if (port_ && *port_ < 0) return std::nullopt;
    bool hasAuthority = host_ || user_ || port_;
    // Joined without a slash, host "h" and path "a" would read as the host "ha".
    if (hasAuthority && !path_.empty() && !path_.starts_with('/')) return std::nullopt;
    // Without an authority, a path starting with "//" would be read back as one.
    if (!hasAuthority && path_.starts_with("//")) return std::nullopt;
    auto text = string();
    if (text.empty()) return std::nullopt;
    // Parsed as a whole because the percentEncoded setters store their text unchecked.
    return URL::parse(text);
}

} // namespace kolvane

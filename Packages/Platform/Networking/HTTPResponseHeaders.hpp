#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kolvane {

// Collects the header fields of a response from its header lines as they
// arrive, for every response of a redirect chain (interim responses and
// redirects included): each status line starts a new set of fields, so the
// fields are those of the latest response. Lines are bytes from the peer; names
// and values are read as Latin-1 (like a browser), so every field is UTF-8 text.
class HTTPResponseHeaders {
  public:
    using Fields = std::vector<std::pair<std::string, std::string>>;

    // One line, with or without its line break.
    void receive(std::string_view line);

    const Fields& fields() const { return fields_; }
    Fields takeFields() { return std::move(fields_); }

  private:
    Fields fields_;
    // After the empty line that ends the fields, until the next status line:
    // trailers of a chunked body, which are not taken.
    bool ended_ = false;
};

} // namespace kolvane

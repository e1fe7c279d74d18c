#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kolvane::test {

// A request as the test server received it.
struct HTTPTestRequest {
    std::string method;
    std::string target; // path and query, as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::string path() const { return target.substr(0, target.find('?')); }
    // The first field of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

// What the test server answers.
struct HTTPTestResponse {
    enum class Delivery {
        whole,              // with "Content-Length"
        chunked,            // "Transfer-Encoding: chunked", one chunk per `chunkSize` bytes
        trickle,            // with "Content-Length", one body byte every `interval`
        never,              // no answer; the connection stays open until the client closes it
        closeWithoutAnswer, // the connection is closed at once
        generated,          // with "Content-Length", `generatedSize` bytes of "x" made as they are sent
    };

    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    Delivery delivery = Delivery::whole;
    std::size_t chunkSize = 4;
    std::chrono::milliseconds interval{100};
    std::size_t generatedSize = 0;

    static HTTPTestResponse redirect(int status, std::string location) {
        return {.status = status, .headers = {{"Location", std::move(location)}}};
    }
};

// An HTTP/1.1 server on 127.0.0.1 and an ephemeral port, for tests and benchmarks:
// it answers each path with a scripted response (404 for paths it does not know),
// keeps connections alive, and records every request it receives.
class HTTPTestServer {
  public:
    using Handler = std::function<HTTPTestResponse(const HTTPTestRequest&)>;

    HTTPTestServer();
    ~HTTPTestServer();
    HTTPTestServer(const HTTPTestServer&) = delete;
    HTTPTestServer& operator=(const HTTPTestServer&) = delete;

    void route(std::string path, HTTPTestResponse response);
    void route(std::string path, Handler handler);

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by the target.
    std::string url(std::string_view target) const;

    std::vector<HTTPTestRequest> requests() const;
    // Connections that are open now (a client that goes away closes its own).
    std::size_t openConnections() const;
    std::size_t acceptedConnections() const;

  private:
    void acceptConnections();
    void serve(int connection);
    bool answer(int connection, const HTTPTestRequest& request);

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;

    mutable std::mutex mutex_;
    bool stopping_ = false;                 // guarded by mutex_
    std::map<std::string, Handler> routes_; // guarded by mutex_
    std::vector<HTTPTestRequest> requests_; // guarded by mutex_
    std::vector<int> connections_;          // guarded by mutex_; open connection sockets
    std::size_t accepted_ = 0;              // guarded by mutex_
    std::vector<std::thread> servers_;      // guarded by mutex_; one thread per connection
};

} // namespace kolvane::test

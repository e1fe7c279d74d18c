/*
 * One thread accepts connections and starts a thread for each, which reads requests, records them
 * and sends the scripted answers until the client leaves, asks to close, or an answer ends the
 * connection. Routes, records and the lists of sockets and threads are shared under one mutex,
 * which is not held while a handler runs or while sockets are read or written. Destruction shuts
 * the sockets down to unblock these threads, then joins them before closing the listener.
 */
#include "support/HTTPTestServer.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace kolvane::test {
namespace {

bool sameName(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Text of blanks alone gives an empty view; otherwise the result points into the argument. For "
// close" first is 1 and the length is 5 - 1 + 1 = 5.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A send may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL makes a
// vanished client a false result instead of a SIGPIPE, which by default ends the process.
bool sendAll(int connection, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::string reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

// Waits for the pace of a slow server; false when the client went away meanwhile.
bool pause(int connection, std::chrono::milliseconds interval) {
    // Only POLLRDHUP is asked for, so request bytes that arrive early do not cut the wait short; 0
    // means that the whole interval passed.
    pollfd watched{connection, POLLRDHUP, 0};
    const auto ready = ::poll(&watched, 1, static_cast<int>(interval.count()));
    return ready == 0;
}

// Reads one request from the connection; absent when the client closed it or sent garbage.
std::optional<HTTPTestRequest> readRequest(int connection, std::string& buffer) {
    auto fill = [&] {
        char chunk[16384];
        for (;;) {
            const auto got = ::recv(connection, chunk, sizeof chunk, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(got));
            return true;
        }
    };
    // The head may arrive in pieces or together with later bytes, so everything gathers in the
    // caller's buffer until a blank line ends the head.
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) return std::nullopt;
        // Not HTTP (a TLS handshake, say): answered the way HTTP servers answer it.
        if (!std::isupper(static_cast<unsigned char>(buffer.front()))) {
            sendAll(connection, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return std::nullopt;
        }
    }

    HTTPTestRequest request;
    // These views point into the buffer; the request takes copies of the parts before the erase
    // below moves the bytes.
    std::string_view head(buffer.data(), end);
    auto lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    const auto firstSpace = requestLine.find(' ');
    const auto secondSpace = requestLine.find(' ', firstSpace + 1);
    if (firstSpace == std::string_view::npos || secondSpace == std::string_view::npos) return std::nullopt;
    request.method = requestLine.substr(0, firstSpace);
    request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    // The first pass drops the request line, later ones the header just handled. The last header
    // has no line break after it in head, which ends the loop; without headers the loop never
    // runs.
    while (lineEnd != std::string_view::npos) {
        head.remove_prefix(lineEnd + 2);
        lineEnd = head.find("\r\n");
        auto line = head.substr(0, lineEnd);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        request.headers.emplace_back(line.substr(0, colon), trimmed(line.substr(colon + 1)));
    }
    buffer.erase(0, end + 4);

    const auto length = request.header("Content-Length");
    const std::size_t bodySize = length ? std::strtoull(length->c_str(), nullptr, 10) : 0;
    // Part of the body may have come with the head: for a length of 10 with 4 bytes buffered,
    // reading goes on until at least 10 are there. Bytes beyond the body stay for the next
    // request.
    while (buffer.size() < bodySize)
        if (!fill()) return std::nullopt;
    request.body = buffer.substr(0, bodySize);
    buffer.erase(0, bodySize);
    return request;
}

} // namespace

std::optional<std::string> HTTPTestRequest::header(std::string_view name) const {
    for (const auto& [field, value] : headers)
        if (sameName(field, name)) return value;
    return std::nullopt;
}

HTTPTestServer::HTTPTestServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("test server: no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // Port 0 lets the kernel choose a free port, which getsockname then writes back into the
    // address.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 128) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(listener_);
        throw std::runtime_error("test server: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // Started last, since the thread uses the listener at once; clients that connect before its
    // first accept wait in the backlog.
    acceptor_ = std::thread([this] { acceptConnections(); });
}

HTTPTestServer::~HTTPTestServer() {
    {
        // serve removes and closes its socket under this same lock, so a number in the list still
        // means that connection and not a reused descriptor.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Wakes the threads blocked in accept and recv.
        ::shutdown(listener_, SHUT_RDWR);
        for (int connection : connections_)
            ::shutdown(connection, SHUT_RDWR);
    }
    // Once the acceptor has ended, no more server threads can be added. They are then moved out
    // and joined without the lock, because serve needs it to finish.
    acceptor_.join();
    std::vector<std::thread> servers;
    {
        std::lock_guard lock(mutex_);
        servers.swap(servers_);
    }
    for (auto& server : servers)
        server.join();
    ::close(listener_);
}

void HTTPTestServer::route(std::string path, HTTPTestResponse response) {
    route(std::move(path), [response](const HTTPTestRequest&) { return response; });
}

void HTTPTestServer::route(std::string path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[std::move(path)] = std::move(handler);
}

std::string HTTPTestServer::url(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

std::vector<HTTPTestRequest> HTTPTestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t HTTPTestServer::openConnections() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

std::size_t HTTPTestServer::acceptedConnections() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

void HTTPTestServer::acceptConnections() {
    for (;;) {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard lock(mutex_);
        // Checked under the lock that guards the flag, so a new connection is either listed before
        // the destructor walks the list or closed here.
        if (stopping_) {
            if (connection >= 0) ::close(connection);
            return;
        }
        if (connection < 0) continue;
        // Small answers go out at once, not after the client's delayed acknowledgement.
        const int on = 1;
        ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        connections_.push_back(connection);
        ++accepted_;
        servers_.emplace_back([this, connection] { serve(connection); });
    }
}

void HTTPTestServer::serve(int connection) {
    // Kept for the whole connection, since it may already hold the start of the next request.
    std::string buffer;
    while (auto request = readRequest(connection, buffer)) {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(*request);
        }
        if (!answer(connection, *request)) break;
        if (auto close = request->header("Connection"); close && sameName(*close, "close")) break;
    }
    std::lock_guard lock(mutex_);
    std::erase(connections_, connection);
    ::close(connection);
}

bool HTTPTestServer::answer(int connection, const HTTPTestRequest& request) {
    Handler handler;
    {
        // The handler is copied out to run unlocked, so it may call the server's own methods, and
        // a slow one does not hold up other connections.
        std::lock_guard lock(mutex_);
        auto found = routes_.find(request.path());
        if (found != routes_.end()) handler = found->second;
    }
    HTTPTestResponse response = handler ? handler(request) : HTTPTestResponse{.status = 404, .body = "not found"};
    using Delivery = HTTPTestResponse::Delivery;
    if (response.delivery == Delivery::closeWithoutAnswer) return false;
    if (response.delivery == Delivery::never) {
        // Holds the connection until the client (or the server's end) closes it.
        char ignored;
        while (::recv(connection, &ignored, 1, 0) > 0) {
        }
        return false;
    }

    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    if (response.delivery == Delivery::chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else
        head +=
            "Content-Length: " +
            std::to_string(response.delivery == Delivery::generated ? response.generatedSize : response.body.size()) +
            "\r\n";
    head += "\r\n";
    if (response.delivery == Delivery::whole) return sendAll(connection, head + response.body);
    if (!sendAll(connection, head)) return false;

    std::string_view body = response.body;
    switch (response.delivery) {
    case Delivery::chunked:
        // A body of 10 bytes with a chunkSize of 4 goes out as 4, 4 and 2 bytes; an empty body
        // sends just the closing zero chunk.
        for (std::size_t at = 0; at < body.size(); at += response.chunkSize) {
            auto chunk = body.substr(at, response.chunkSize);
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
            if (!sendAll(connection, size) || !sendAll(connection, chunk) || !sendAll(connection, "\r\n")) return false;
        }
        return sendAll(connection, "0\r\n\r\n");
    case Delivery::trickle:
        for (char byte : body) {
            if (!pause(connection, response.interval) || !sendAll(connection, std::string_view(&byte, 1))) return false;
        }
        return true;
    case Delivery::generated: {
        // The same block is sent again and again, so a large size needs little memory: 2.5 MiB
        // goes out as two full blocks and a half one.
        const std::string block(std::size_t{1} << 20, 'x');
        for (std::size_t left = response.generatedSize; left > 0;) {
            const auto size = std::min(left, block.size());
            if (!sendAll(connection, std::string_view(block).substr(0, size))) return false;
            left -= size;
        }
        return true;
    }
    case Delivery::whole:
    case Delivery::never:
    case Delivery::closeWithoutAnswer:
        break;
    }
    return false;
}

} // namespace kolvane::test

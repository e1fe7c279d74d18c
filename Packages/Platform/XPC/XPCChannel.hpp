#pragma once
#include "Platform/Foundation/FileDescriptor.hpp"

#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace kolvane {

// One connected socket of a connection, with the service process at its other
// end when this side started one. Shared by the connection and its reader
// thread; the socket closes when both have let go.
class XPCChannel {
  public:
    XPCChannel(FileDescriptor socket, std::uint64_t generation, std::optional<pid_t> pid)
        : socket_(std::move(socket)), generation_(generation), pid_(pid) {}

    int socket() const { return socket_.get(); }
    // Which service instance of the connection this is (1 for the first).
    std::uint64_t generation() const { return generation_; }
    std::optional<pid_t> pid() const { return pid_; }

    // Ends both directions: the reader wakes with the end of the stream and the
    // peer reads its end. Safe while other threads read or write.
    void shutdown() const;

  private:
    FileDescriptor socket_;
    const std::uint64_t generation_;
    const std::optional<pid_t> pid_;
};

} // namespace kolvane

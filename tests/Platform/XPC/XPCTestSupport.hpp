/*
 * Lets a test observe what a connection does on other threads. Log lines, reply values and a
 * one-time signal are each kept behind their own mutex, so a handler can write while the test
 * thread reads. Readers get copies, counts or flags, not references into guarded storage, so a
 * test can poll a count first and then compare the values.
 */
#pragma once
#include "Platform/XPC/XPC.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace kolvane::test {

// Collects the connection layer's log lines while it lives.
class XPCLogCapture {
  public:
    struct Line {
        OSLogType type;
        std::string message;
    };

    XPCLogCapture() {
        // The handler holds its own share of the storage, so a line logged while the capture is
        // being destroyed still has somewhere to go. Captures must not overlap, since the end of
        // one removes the handler for the other as well.
        XPCLog::setHandler([lines = lines_](OSLogType type, std::string_view message) {
            std::lock_guard lock(lines->mutex);
            lines->lines.push_back({type, std::string(message)});
        });
    }
    ~XPCLogCapture() { XPCLog::setHandler(nullptr); }

    bool hasError(std::string_view part) const {
        std::lock_guard lock(lines_->mutex);
        for (const auto& line : lines_->lines)
            if (line.type == OSLogType::error && line.message.find(part) != std::string::npos) return true;
        return false;
    }
    std::string all() const {
        std::lock_guard lock(lines_->mutex);
        std::string text;
        for (const auto& line : lines_->lines)
            text += std::string(description(line.type)) + ": " + line.message + "\n";
        return text;
    }

  private:
    struct Lines {
        mutable std::mutex mutex;
        std::vector<Line> lines;
    };
    std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
};

// Thread-safe record of what reply blocks and handlers saw.
template <typename T> class Recorded {
  public:
    void add(T value) {
        std::lock_guard lock(mutex_);
        values_.push_back(std::move(value));
    }
    std::vector<T> values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return values_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<T> values_;
};

// What a result reply was called with.
struct ResultReply {
    // An empty optional differs from one holding a null Value, so equality tells an absent
    // argument from an explicit null.
    std::optional<Value> result;
    std::optional<Value> error;
    bool operator==(const ResultReply&) const = default;
};

// A one-shot gate that a handler can wait on.
class Gate {
  public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool waitOpen(std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        // The predicate lets an already open gate return at once and ignores spurious wakeups;
        // after the limit the result is the flag, false if still closed.
        return changed_.wait_for(lock, limit, [this] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false; // guarded by mutex_
};

} // namespace kolvane::test

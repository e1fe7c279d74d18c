/*
 * Supports logging tests in two ways: one class copies down what a handler is told, and a fixture
 * isolates the defaults and the switches read from them. Recording and reading take the same
 * mutex, and reading returns a copy, so a test can inspect the calls while other threads still
 * log.
 */
#pragma once
#include "KolvaneKit/Logging/LogHandler.hpp"
#include "KolvaneKit/Logging/LoggingSwitches.hpp"
#include "Platform/Foundation/UserDefaults.hpp"

#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace kolvane::test {

// Every call a handler received.
class RecordingLogHandler final : public LogHandler {
  public:
    struct Call {
        Logger::Level level;
        std::string message;
        std::optional<Logger::Metadata> metadata;
        std::string file;
        std::string function;
        std::uint32_t line;
    };

    void log(Logger::Level level, std::string_view message, const std::optional<Logger::Metadata>& metadata,
             std::string_view file, std::string_view function, std::uint32_t line) override {
        std::lock_guard lock(mutex_);
        // The text arrives as views, so it is copied into owned strings that stay valid after the
        // caller's buffers are gone.
        calls_.push_back({level, std::string(message), metadata, std::string(file), std::string(function), line});
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_; // guarded by mutex_
};

// Fresh in-memory standard defaults, and switches that are read again.
class LoggingSwitchesTest : public testing::Test {
  protected:
    void SetUp() override {
        defaults = UserDefaults::inMemory();
        UserDefaults::setStandardForTesting(defaults);
        // Reset comes after the new store is installed, so a switch read afterwards looks at that
        // store.
        LoggingSwitches::resetForTesting();
    }
    void TearDown() override {
        UserDefaults::setStandardForTesting(nullptr);
        LoggingSwitches::resetForTesting();
    }

    std::shared_ptr<UserDefaults> defaults;
};

} // namespace kolvane::test

/*
 * Keeps in memory what an Output writes, so that a test can read it back as plain text or as
 * parsed JSON lines. The sink appends under a mutex and the readers copy the text under the same
 * mutex before parsing, so other threads may go on writing meanwhile.
 */
#pragma once
#include "KolvaneCommands/API/HubTestSupport.hpp"
#include "launcher/LauncherRun.hpp"
#include "launcher/Output.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace kolvane::launcher::test {

// Collects the JSON lines of an output.
class RecordedOutput {
  public:
    std::shared_ptr<Output> output(Output::Format format = Output::Format::json) {
        // The sink refers to this object by plain pointer, so the recorder must outlive the output
        // it hands out.
        return std::make_shared<Output>(format, [this](std::string_view text) {
            std::lock_guard guard(mutex_);
            text_ += text;
        });
    }

    std::string text() const {
        std::lock_guard guard(mutex_);
        return text_;
    }
    // Every line read back as JSON.
    std::vector<ValueMap> lines() const {
        std::vector<ValueMap> lines;
        const std::string all = text();
        for (std::size_t start = 0; start < all.size();) {
            auto end = all.find('\n', start);
            // A last line without a newline still counts; start then moves past the size and ends
            // the loop.
            if (end == std::string::npos) end = all.size();
            auto value = Value::fromJSON(std::string_view(all).substr(start, end - start));
            EXPECT_TRUE(value && value->isMap()) << all.substr(start, end - start);
            if (value && value->isMap()) lines.push_back(*value->asMap());
            start = end + 1;
        }
        return lines;
    }
    std::vector<ValueMap> lines(std::string_view type) const {
        std::vector<ValueMap> found;
        for (auto& line : lines())
            if (line.at("type") == Value(type)) found.push_back(std::move(line));
        return found;
    }

  private:
    mutable std::mutex mutex_;
    std::string text_; // guarded by mutex_
};

} // namespace kolvane::launcher::test

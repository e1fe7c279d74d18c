#pragma once
#include "launcher/OutputLine.hpp"

#include <functional>
#include <mutex>

namespace kolvane::launcher {

// Where the launcher's lines go: one JSON object per line, or text for people.
// Safe to use from any thread; each line is written whole.
class Output {
  public:
    enum class Format { text, json };
    // Receives each finished line, its line break included.
    using Sink = std::function<void(std::string_view)>;

    Output(Format format, Sink sink) : format_(format), sink_(std::move(sink)) {}

    // A sink that writes to the descriptor (borrowed), retrying short writes.
    static Sink descriptorSink(int descriptor);

    Format format() const { return format_; }
    void emit(const OutputLine& line);

  private:
    const Format format_;
    std::mutex mutex_;
    Sink sink_; // called under mutex_, so lines never interleave
};

} // namespace kolvane::launcher

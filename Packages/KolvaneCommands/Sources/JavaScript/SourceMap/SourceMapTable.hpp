#pragma once
#include "KolvaneCommands/JavaScript/JSException.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kolvane {

class SourceMap;

// The source maps of one engine's scripts, by the absolute string of each
// script's URL. A script's map is read only at its first exception and then
// kept, so a command that never throws never pays for it.
//
// Threads: used from every thread that runs the engine's JavaScript; the table
// is guarded by its own lock, which is never held while reading a map or
// reporting a failure.
class SourceMapTable {
  public:
    // Keeps the script's text, unread, in place of any earlier entry (also of a
    // map read from an older text).
    void setGeneratedCode(std::string sourceURL, std::string code);

    // The exception with its location translated through the map of the script it
    // came from: the original file's name, line and column, and the end when the
    // map gives one. An exception without a location, or from a script without
    // an entry, comes back unchanged. A map that cannot be read ("Source map data
    // couldn't be extracted from generated code", tried again at the next
    // exception) or cannot translate ("Source map was unable to translate to
    // original source code location") is reported through reportError, and the
    // exception keeps its own location.
    JSException translated(JSException exception);

    // Whether the script's map has been read and kept.
    bool hasSourceMap(std::string_view sourceURL) const;

  private:
    struct Entry {
        std::shared_ptr<const std::string> code;
        // Null until the map has been read from `code`.
        std::shared_ptr<const SourceMap> map;
    };

    mutable std::mutex mutex_;
    // Guarded by mutex_.
    std::unordered_map<std::string, Entry> entries_;
};

} // namespace kolvane

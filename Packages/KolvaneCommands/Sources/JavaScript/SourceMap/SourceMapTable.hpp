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

    // The exception pointed at the command's own scripts (those with an entry)
    // and translated through their maps. A location in another script (the API
    // script, where an error of a call is made) moves to the first frame of the
    // stack that lies in one of the command's scripts: the author's call; without
    // one there is neither location nor stack (which would name only the other
    // script's insides). The location then gets the original file's path
    // as the map gives it, line and column (counted from 1, as the engine counts
    // them), and no end: a map does not tell where an expression ends;
    // `frames` gets every frame of the stack that lies in the command's scripts,
    // translated alike (a frame that cannot be translated keeps its own position).
    // A frame before every mapping, in code that the bundler put ahead of the
    // sources, is none of the author's: it is left out, and a location there
    // keeps its place in the script.
    // A map that cannot be read ("Source map data couldn't be extracted from
    // generated code", tried again at the next exception) or cannot translate
    // the location ("Source map was unable to translate to original source code
    // location") is reported through reportError, and the location keeps its own
    // position.
    JSException translated(JSException exception);

    // Whether the script's map has been read and kept.
    bool hasSourceMap(std::string_view sourceURL) const;

  private:
    struct Entry {
        std::shared_ptr<const std::string> code;
        // Null until the map has been read from `code`.
        std::shared_ptr<const SourceMap> map;
    };
    // The maps of the scripts one exception touches, each read at most once.
    class Lookup;

    mutable std::mutex mutex_;
    // Guarded by mutex_.
    std::unordered_map<std::string, Entry> entries_;
};

} // namespace kolvane

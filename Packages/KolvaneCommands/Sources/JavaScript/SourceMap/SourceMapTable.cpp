#include "KolvaneCommands/JavaScript/SourceMap/SourceMapTable.hpp"

#include "KolvaneCommands/JavaScript/SourceMap/SourceMap.hpp"
#include "KolvaneKit/Helpers/ErrorReporting.hpp"

namespace kolvane {
namespace {

// The engine counts columns from 1, a source map from 0: the position is looked
// up at the character that the engine names, and the original column is given
// from 1 again, as every other column. The map's end of the span is the next
// mapped token, which is not where the failing expression ends (a call's
// argument, or a "${" inside it), so none is given.
Result<SourceMap::Target> originalPosition(const SourceMap& map, std::int64_t line, std::int64_t column) {
    auto target = map.translate(line, column > 0 ? column - 1 : column);
    if (!target) return target;
    target->column += 1;
    target->end.reset();
    return target;
}

// A position before every mapping lies in code that the bundler wrote ahead of
// the sources; the map places it at line 0 of the first source.
bool isAuthorsCode(const SourceMap::Target& target) {
    return target.line > 0;
}

} // namespace

void SourceMapTable::setGeneratedCode(std::string sourceURL, std::string code) {
    Entry entry{std::make_shared<const std::string>(std::move(code)), nullptr};
    // The replaced entry (perhaps a large map) is released outside the lock.
    Entry replaced;
    std::lock_guard lock(mutex_);
    auto& slot = entries_[std::move(sourceURL)];
    replaced = std::exchange(slot, std::move(entry));
}

class SourceMapTable::Lookup {
  public:
    explicit Lookup(SourceMapTable& table) : table_(table) {}

    bool isCommandScript(const std::string& source) { return slot(source).entry.code != nullptr; }

    // The script's map, read at its first use here; null when the script has no
    // entry or its map cannot be read (reported once).
    const SourceMap* map(const std::string& source) {
        auto& found = slot(source);
        if (found.entry.map || !found.entry.code || found.failed) return found.entry.map.get();
        // Read outside the lock: a large map takes a while.
        auto map = SourceMap::make(found.entry.code);
        if (!map) {
            found.failed = true;
            reportError("Source map data couldn't be extracted from generated code", map.error());
            return nullptr;
        }
        found.entry.map = std::make_shared<const SourceMap>(std::move(*map));
        std::lock_guard lock(table_.mutex_);
        // Kept only while the entry still holds the text it was read from.
        auto kept = table_.entries_.find(source);
        if (kept != table_.entries_.end() && kept->second.code == found.entry.code && !kept->second.map)
            kept->second.map = found.entry.map;
        return found.entry.map.get();
    }

  private:
    struct Slot {
        Entry entry;
        bool failed = false;
    };

    Slot& slot(const std::string& source) {
        auto found = slots_.find(source);
        if (found != slots_.end()) return found->second;
        Slot slot;
        {
            std::lock_guard lock(table_.mutex_);
            if (auto entry = table_.entries_.find(source); entry != table_.entries_.end()) slot.entry = entry->second;
        }
        return slots_.emplace(source, std::move(slot)).first->second;
    }

    SourceMapTable& table_;
    std::unordered_map<std::string, Slot> slots_;
};

JSException SourceMapTable::translated(JSException exception) {
    Lookup lookup(*this);
    // The frames of the command's own code, as the engine gave them and translated.
    // Code that the bundler added before every mapping (such as the getters through
    // which it hands on the members of an imported module) is no author's.
    std::vector<JSException::Frame> given;
    std::vector<JSException::Frame> frames;
    if (exception.stack) {
        for (auto& frame : JSException::framesOf(*exception.stack)) {
            if (!lookup.isCommandScript(frame.source)) continue;
            auto translatedFrame = frame;
            if (const auto* map = lookup.map(frame.source)) {
                if (auto target = originalPosition(*map, frame.line, frame.column)) {
                    if (!isAuthorsCode(*target)) continue;
                    translatedFrame = {frame.function, std::move(target->source), target->line, target->column};
                }
            }
            given.push_back(std::move(frame));
            frames.push_back(std::move(translatedFrame));
        }
    }

    if (exception.location && !lookup.isCommandScript(exception.location->source)) {
        if (given.empty()) {
            // Nothing of the author's: the stack names only the API script's insides.
            exception.location.reset();
            exception.stack.reset();
        } else {
            const auto& call = given.front();
            exception.location = JSException::Location{call.source, call.line, call.column, {}};
        }
    }
    exception.frames = std::move(frames);

    if (!exception.location) return exception;
    const auto* map = lookup.map(exception.location->source);
    if (!map) return exception;
    auto target = originalPosition(*map, exception.location->line, exception.location->column);
    if (!target) {
        reportError("Source map was unable to translate to original source code location", target.error());
        return exception;
    }
    // The bundler's own code has no place in the sources: its place in the script is the truth.
    if (!isAuthorsCode(*target)) return exception;
    exception.location->source = std::move(target->source);
    exception.location->line = target->line;
    exception.location->column = target->column;
    exception.location->end.reset();
    return exception;
}

bool SourceMapTable::hasSourceMap(std::string_view sourceURL) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(std::string(sourceURL));
    return found != entries_.end() && found->second.map;
}

} // namespace kolvane

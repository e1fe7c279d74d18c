#include "KolvaneCommands/JavaScript/SourceMap/SourceMapTable.hpp"

#include "KolvaneCommands/JavaScript/SourceMap/SourceMap.hpp"
#include "KolvaneKit/Helpers/ErrorReporting.hpp"

namespace kolvane {

void SourceMapTable::setGeneratedCode(std::string sourceURL, std::string code) {
    Entry entry{std::make_shared<const std::string>(std::move(code)), nullptr};
    // The replaced entry (perhaps a large map) is released outside the lock.
    Entry replaced;
    std::lock_guard lock(mutex_);
    auto& slot = entries_[std::move(sourceURL)];
    replaced = std::exchange(slot, std::move(entry));
}

JSException SourceMapTable::translated(JSException exception) {
    if (!exception.location) return exception;

    Entry entry;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(exception.location->source);
        if (found == entries_.end()) return exception;
        entry = found->second;
    }

    if (!entry.map) {
        // Read outside the lock: a large map takes a while.
        auto map = SourceMap::make(entry.code);
        if (!map) {
            reportError("Source map data couldn't be extracted from generated code", map.error());
            return exception;
        }
        entry.map = std::make_shared<const SourceMap>(std::move(*map));
        std::lock_guard lock(mutex_);
        // Kept only while the entry still holds the text it was read from.
        auto found = entries_.find(exception.location->source);
        if (found != entries_.end() && found->second.code == entry.code && !found->second.map)
            found->second.map = entry.map;
    }

    auto target = entry.map->translate(exception.location->line, exception.location->column);
    if (!target) {
        reportError("Source map was unable to translate to original source code location", target.error());
        return exception;
    }
    exception.location->source = std::move(target->fileName);
    exception.location->line = target->line;
    exception.location->column = target->column;
    exception.location->end.reset();
    if (target->end) exception.location->end = JSException::Location::End{target->end->line, target->end->column};
    return exception;
}

bool SourceMapTable::hasSourceMap(std::string_view sourceURL) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(std::string(sourceURL));
    return found != entries_.end() && found->second.map;
}

} // namespace kolvane

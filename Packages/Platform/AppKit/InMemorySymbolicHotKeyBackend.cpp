/*
 * Simulates the desktop's hot keys with a map, a log of state changes and switches that make calls
 * fail. Tests prepare it with define and the failure setters, run the code that uses the backend,
 * then read the log. One mutex covers each call, not a sequence of calls.
 */
#include "Platform/AppKit/InMemorySymbolicHotKeyBackend.hpp"

namespace kolvane {

std::optional<SymbolicHotKeyBackend::Value> InMemorySymbolicHotKeyBackend::value(std::uint32_t identifier) {
    std::lock_guard guard(mutex_);
    if (answersLeft_) {
        // An unset limit means no limit. With a limit of 2 the third query gets nothing, and a
        // query for an unknown identifier uses up an answer too.
        if (*answersLeft_ <= 0) return std::nullopt;
        --*answersLeft_;
    }
    auto found = hotKeys_.find(identifier);
    if (found == hotKeys_.end()) return std::nullopt;
    return found->second.value;
}

bool InMemorySymbolicHotKeyBackend::isEnabled(std::uint32_t identifier) {
    std::lock_guard guard(mutex_);
    auto found = hotKeys_.find(identifier);
    return found != hotKeys_.end() && found->second.enabled;
}

bool InMemorySymbolicHotKeyBackend::setEnabled(std::uint32_t identifier, bool enabled) {
    std::lock_guard guard(mutex_);
    // A refused call leaves both the state and the log as they were.
    if (enabled ? failsToEnable_ : failsToDisable_) return false;
    hotKeys_[identifier].enabled = enabled;
    changes_.emplace_back(identifier, enabled);
    return true;
}

void InMemorySymbolicHotKeyBackend::define(std::uint32_t identifier, Value value, bool enabled) {
    std::lock_guard guard(mutex_);
    // Replaces the whole entry and is not logged, so changes() shows nothing of the setup.
    hotKeys_[identifier] = {value, enabled};
}

void InMemorySymbolicHotKeyBackend::answerValueQueries(int count) {
    std::lock_guard guard(mutex_);
    answersLeft_ = count;
}

void InMemorySymbolicHotKeyBackend::setFailsToEnable(bool fails) {
    std::lock_guard guard(mutex_);
    failsToEnable_ = fails;
}

void InMemorySymbolicHotKeyBackend::setFailsToDisable(bool fails) {
    std::lock_guard guard(mutex_);
    failsToDisable_ = fails;
}

std::vector<std::pair<std::uint32_t, bool>> InMemorySymbolicHotKeyBackend::changes() const {
    std::lock_guard guard(mutex_);
    return changes_;
}

} // namespace kolvane

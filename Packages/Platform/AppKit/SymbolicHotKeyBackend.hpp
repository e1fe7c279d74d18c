#pragma once
#include <cstdint>
#include <memory>
#include <optional>

namespace kolvane {

// The desktop's own keyboard shortcuts (switching applications or workspaces,
// search), by number. Linux desktops offer no common interface to them: the
// shared back end reports every operation as failed; tests put an in-memory one
// in its place.
class SymbolicHotKeyBackend {
  public:
    struct Value {
        std::uint16_t character = 0;
        std::uint16_t virtualKeyCode = 0;
        std::uint32_t modifierFlags = 0;
        bool operator==(const Value&) const = default;
    };

    virtual ~SymbolicHotKeyBackend() = default;

    // None when the hot key's value cannot be read.
    virtual std::optional<Value> value(std::uint32_t identifier) = 0;
    virtual bool isEnabled(std::uint32_t identifier) = 0;
    // False when the state cannot be changed.
    virtual bool setEnabled(std::uint32_t identifier, bool enabled) = 0;

    static std::shared_ptr<SymbolicHotKeyBackend> shared();
    // nullptr brings back the back end that reports failure.
    static void setSharedForTesting(std::shared_ptr<SymbolicHotKeyBackend> backend);
};

} // namespace kolvane

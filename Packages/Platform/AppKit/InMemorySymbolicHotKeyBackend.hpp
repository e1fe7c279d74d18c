#pragma once
#include "Platform/AppKit/SymbolicHotKeyBackend.hpp"

#include <map>
#include <mutex>
#include <vector>

namespace kolvane {

// Hot keys held in memory, with failures to order, for tests.
class InMemorySymbolicHotKeyBackend final : public SymbolicHotKeyBackend {
  public:
    std::optional<Value> value(std::uint32_t identifier) override;
    bool isEnabled(std::uint32_t identifier) override;
    bool setEnabled(std::uint32_t identifier, bool enabled) override;

    // A hot key with a value (others have none) and its state.
    void define(std::uint32_t identifier, Value value, bool enabled);
    // Only the first `count` value queries from now on are answered.
    void answerValueQueries(int count);
    void setFailsToEnable(bool fails);
    void setFailsToDisable(bool fails);
    // Every successful setEnabled, in order.
    std::vector<std::pair<std::uint32_t, bool>> changes() const;

  private:
    struct HotKey {
        Value value;
        bool enabled = false;
    };
    mutable std::mutex mutex_;
    // Guarded by mutex_.
    std::map<std::uint32_t, HotKey> hotKeys_;
    std::optional<int> answersLeft_;
    bool failsToEnable_ = false;
    bool failsToDisable_ = false;
    std::vector<std::pair<std::uint32_t, bool>> changes_;
};

} // namespace kolvane

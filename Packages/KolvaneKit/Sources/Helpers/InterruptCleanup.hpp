#pragma once
#include "KolvaneKit/Helpers/KolvaneError.hpp"
#include "KolvaneKit/Helpers/Result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <system_error>

namespace kolvane {

// The items that this process makes for the time of one operation (an
// archive's unpack folder, a copy staged beside the folder it will replace),
// which a signal that ends the process removes first.
//
// An item is tracked from the moment it is made until it has been removed or
// put in place. A removal under way when the interrupt comes is waited for, so
// no item is ever left half removed. Everything written into tracked items is
// written under the write lock: the interrupt waits for the write under way
// and refuses every later one, so that nothing is made again in what it
// removed. The interrupt runs on an ordinary thread that a signal handler
// wakes: none of this is safe inside a handler.
class InterruptCleanup {
  public:
    using WriteLock = std::shared_lock<std::shared_mutex>;

    // Absent once the process is being interrupted: nothing more may be written.
    // Never taken twice by one thread.
    static std::optional<WriteLock> lockForWriting();
    // What a write refused by the interrupt fails with.
    static KolvaneError interruptedError();
    // Whether the process is being interrupted: from then on, what fails may
    // fail because the interrupt removed what it worked on, so a failure says
    // nothing of its own. Waits for a write under way; never called under the
    // write lock.
    static bool isInterrupted();
    // Runs one write under the write lock; fails with interruptedError() instead
    // once the process is being interrupted.
    static Result<Unit> write(const std::function<Result<Unit>()>& write);

    // One tracked item: removed when the value goes, unless it was released.
    class Item {
      public:
        Item(Item&& other) noexcept;
        Item& operator=(Item&& other) noexcept;
        Item(const Item&) = delete;
        Item& operator=(const Item&) = delete;
        ~Item();

        const std::filesystem::path& path() const { return path_; }
        // Removes the item (a folder with all it holds), then stops tracking it;
        // an interrupt that comes meanwhile waits for the removal. The system's
        // error when the removal failed. Does nothing once released.
        std::error_code remove();
        // Stops tracking the item without removing it: it has been put in place.
        // Under the write lock that the move was made under, so that an interrupt
        // finds the item either tracked or in place.
        void release(const WriteLock&);

      private:
        friend class InterruptCleanup;
        Item(std::uint64_t identifier, std::filesystem::path path);

        // 0 once removed, released or moved from.
        std::uint64_t identifier_ = 0;
        std::filesystem::path path_;
    };

    // Tracks the item at the path, made (or about to be made) under the same lock.
    static Item track(std::filesystem::path path, const WriteLock&);

    // For a signal that ends the process: refuses every later write (after
    // waiting for the one under way) and removes every tracked item (after
    // waiting for a removal under way). Never fails.
    static void removeAllForInterrupt();
};

} // namespace kolvane

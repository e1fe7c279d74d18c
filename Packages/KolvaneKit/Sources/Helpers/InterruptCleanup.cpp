#include "KolvaneKit/Helpers/InterruptCleanup.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace kolvane {

namespace fs = std::filesystem;

namespace {

struct Tracked {
    // Taken shared by each write, exclusively by the interrupt.
    std::shared_mutex gate;
    // Guarded by `gate`: set once, by the interrupt.
    bool interrupted = false;
    // Held for each removal, so that the interrupt waits for one under way.
    // Always taken after `gate`, never before it.
    std::mutex listGuard;
    // Guarded by `listGuard`, like the field below.
    std::uint64_t lastIdentifier = 0;
    std::map<std::uint64_t, fs::path> items;
};

// Never destroyed: the interrupt may come while static destructors run.
Tracked& tracked() {
    static auto* shared = new Tracked;
    return *shared;
}

} // namespace

std::optional<InterruptCleanup::WriteLock> InterruptCleanup::lockForWriting() {
    auto& shared = tracked();
    WriteLock lock(shared.gate);
    if (shared.interrupted) return std::nullopt;
    return lock;
}

bool InterruptCleanup::isInterrupted() {
    return !lockForWriting();
}

KolvaneError InterruptCleanup::interruptedError() {
    return KolvaneError("The operation was interrupted");
}

Result<Unit> InterruptCleanup::write(const std::function<Result<Unit>()>& write) {
    const auto lock = lockForWriting();
    if (!lock) return std::unexpected(interruptedError());
    return write();
}

InterruptCleanup::Item InterruptCleanup::track(fs::path path, const WriteLock&) {
    auto& shared = tracked();
    std::lock_guard guard(shared.listGuard);
    const auto identifier = ++shared.lastIdentifier;
    shared.items.emplace(identifier, path);
    return Item(identifier, std::move(path));
}

void InterruptCleanup::removeAllForInterrupt() {
    auto& shared = tracked();
    std::unique_lock gate(shared.gate);
    shared.interrupted = true;
    std::lock_guard guard(shared.listGuard);
    for (const auto& [identifier, path] : shared.items) {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    shared.items.clear();
}

InterruptCleanup::Item::Item(std::uint64_t identifier, fs::path path)
    : identifier_(identifier), path_(std::move(path)) {}

InterruptCleanup::Item::Item(Item&& other) noexcept
    : identifier_(std::exchange(other.identifier_, 0)), path_(std::move(other.path_)) {}

InterruptCleanup::Item& InterruptCleanup::Item::operator=(Item&& other) noexcept {
    if (this != &other) {
        remove();
        identifier_ = std::exchange(other.identifier_, 0);
        path_ = std::move(other.path_);
    }
    return *this;
}

InterruptCleanup::Item::~Item() {
    remove();
}

std::error_code InterruptCleanup::Item::remove() {
    std::error_code error;
    if (identifier_ == 0) return error;
    auto& shared = tracked();
    // Off the list only once it is gone: an interrupt that comes now waits here
    // and then finds nothing left to remove.
    std::lock_guard guard(shared.listGuard);
    fs::remove_all(path_, error);
    shared.items.erase(identifier_);
    identifier_ = 0;
    return error;
}

void InterruptCleanup::Item::release(const WriteLock&) {
    if (identifier_ == 0) return;
    auto& shared = tracked();
    std::lock_guard guard(shared.listGuard);
    shared.items.erase(identifier_);
    identifier_ = 0;
}

} // namespace kolvane

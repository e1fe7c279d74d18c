/*
 * Holds the parts of the desktop service that do not depend on its implementation: launching by
 * name through the virtual lookups, moving blocking work off the calling thread, and choosing the
 * shared instance.
 */
#include "Platform/AppKit/Workspace.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <mutex>
#include <utility>

namespace kolvane {

namespace {

std::mutex sharedLock;
std::shared_ptr<Workspace> sharedWorkspace; // guarded by sharedLock

} // namespace

Expected<void> Workspace::launchApplicationNamed(std::string_view name, const std::vector<std::string>& arguments) {
    auto application = urlForApplicationNamed(name);
    if (!application)
        return std::unexpected(
            makeError("Workspace", 1, "Unable to find application named '" + std::string(name) + "'"));
    return launchApplication(*application, arguments);
}

void Workspace::inBackground(std::move_only_function<Expected<void>(Workspace&)> work, Completion completion) {
    // The captured shared_ptr keeps the workspace alive until the work has run, so the object must
    // already be owned by a shared_ptr; otherwise shared_from_this throws.
    DispatchQueue::global(QoS::userInitiated)
        .async([self = shared_from_this(), work = std::move(work), completion = std::move(completion)]() mutable {
            auto outcome = work(*self);
            // The completion is move-only and is passed on from one closure to the next, which is
            // why both lambdas are mutable.
            DispatchQueue::main().async([outcome = std::move(outcome), completion = std::move(completion)]() mutable {
                completion(std::move(outcome));
            });
        });
}

std::shared_ptr<Workspace> Workspace::shared() {
    {
        std::lock_guard guard(sharedLock);
        if (sharedWorkspace) return sharedWorkspace;
    }
    // Called after the inner block has released sharedLock, so system() never runs under it.
    return system();
}

void Workspace::setShared(std::shared_ptr<Workspace> workspace) {
    std::shared_ptr<Workspace> previous; // released after the lock
    std::lock_guard guard(sharedLock);
    previous = std::exchange(sharedWorkspace, std::move(workspace));
}

} // namespace kolvane

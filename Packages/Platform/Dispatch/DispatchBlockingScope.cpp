/*
 * Keeps the answer of willBlock() from construction, so that destruction calls didUnblock() only
 * for a counted wait.
 */
#include "Platform/Dispatch/DispatchBlockingScope.hpp"

#include "Platform/Dispatch/WorkerPool.hpp"

namespace kolvane {

DispatchBlockingScope::DispatchBlockingScope() : counted_(dispatch_detail::WorkerPool::willBlock()) {}

DispatchBlockingScope::~DispatchBlockingScope() {
    if (counted_) dispatch_detail::WorkerPool::didUnblock();
}

} // namespace kolvane

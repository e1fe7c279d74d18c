#include "Platform/JavaScriptCore/JSThreadRunLoop.hpp"

#include <atomic>
#include <glib.h>

namespace kolvane {

// Shared with the tokens of the thread's machines, which may end on other threads.
struct JSThreadRunLoop::State {
    GMainContext* const context = g_main_context_new();
    std::atomic<std::size_t> liveMachines = 0;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // Whatever is still filed there goes with it.
    ~State() { g_main_context_unref(context); }
};

namespace {

// Enough for what ended machines leave; a source that is always ready does not hold the thread.
constexpr int kMostDispatches = 10000;

// Ends with its thread (or its last machine).
thread_local std::shared_ptr<void> threadState;

} // namespace

JSThreadRunLoop::JSThreadRunLoop() {
    if (!threadState) threadState = std::make_shared<State>();
    state_ = std::static_pointer_cast<State>(threadState);
    auto* context = state_->context;
    // Only this thread runs it: acquiring fails only if the engine runs it itself.
    if (state_->liveMachines == 0 && g_main_context_acquire(context)) {
        for (int dispatched = 0; dispatched < kMostDispatches && g_main_context_iteration(context, FALSE);
             ++dispatched) {
        }
        g_main_context_release(context);
    }
    g_main_context_push_thread_default(context);
}

JSThreadRunLoop::~JSThreadRunLoop() {
    g_main_context_pop_thread_default(state_->context);
}

std::shared_ptr<void> JSThreadRunLoop::machineToken() const {
    ++state_->liveMachines;
    return std::shared_ptr<void>(nullptr, [state = state_](void*) { --state->liveMachines; });
}

} // namespace kolvane

#pragma once
#include <memory>

struct _GMainContext;

namespace kolvane {

// The run loop that JavaScriptCore gives each thread which makes a machine (a
// context group): the engine files the machine's timers there, and tasks that
// free parts of a machine after it has ended. Nothing runs the run loops of our
// threads, so those parts stayed for as long as the thread: several hundred
// bytes for every machine ever made on it.
//
// The engine takes the thread's default main-loop context for that run loop if
// there is one when it first makes it. So a thread makes its machines inside a
// scope of this type, with a context of its own (the same each time) as its
// default, and the scope first runs what is ready there when none of the
// machines made on the thread lives any more: then only what ended machines
// left is there, and no timer of a live machine fires on a thread that does not
// hold that machine. (A thread whose run loop the engine made before its first
// machine keeps the engine's own context, and nothing is run there.)
class JSThreadRunLoop {
  public:
    // Makes the calling thread's context at its first use; its default while the scope lives.
    JSThreadRunLoop();
    ~JSThreadRunLoop();
    JSThreadRunLoop(const JSThreadRunLoop&) = delete;
    JSThreadRunLoop& operator=(const JSThreadRunLoop&) = delete;

    // Counts a machine made in this scope as living until the token goes.
    std::shared_ptr<void> machineToken() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace kolvane

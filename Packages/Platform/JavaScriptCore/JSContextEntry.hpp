#pragma once

namespace kolvane {

class JSContext;

// Held by a thread for as long as it is inside the engine for one context (see
// JSContext::enter). When the outermost entry of the thread ends, a script that
// the time limit stopped meanwhile without an exception reaching native code (a
// promise job, which the engine runs on its way out) is reported.
class JSContextEntry {
  public:
    JSContextEntry() = default;
    explicit JSContextEntry(const JSContext& context);
    JSContextEntry(JSContextEntry&& other) noexcept;
    JSContextEntry& operator=(JSContextEntry&& other) noexcept;
    ~JSContextEntry();

  private:
    void release();

    JSContext* context_ = nullptr;
};

} // namespace kolvane

#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

// Before it collects, the engine stops each thread that ran a script with a
// signal. ThreadSanitizer holds a signal back until its thread next enters a call
// it intercepts, so under load a collection can wait for ever for a thread that
// spins in the engine's own code (its allocator's locks). Tests whose scripts make
// the engine collect over and over skip themselves there; the other builds run them.
#if defined(__SANITIZE_THREAD__)
#define KOLVANE_SKIP_WHERE_COLLECTIONS_CANNOT_STOP_THREADS()                                                           \
    GTEST_SKIP() << "the engine's collections cannot stop other threads under ThreadSanitizer"
#else
#define KOLVANE_SKIP_WHERE_COLLECTIONS_CANNOT_STOP_THREADS() static_cast<void>(0)
#endif

namespace kolvane::test {

// A private folder under the test process's temporary root, removed when it goes away.
class TemporaryDirectory {
  public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Polls the condition until it holds or the limit passes; never a fixed sleep.
// Under ThreadSanitizer, where heavy work runs many times slower, the limit is ten times longer.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

// The HOME folder that the test main made for this process.
std::filesystem::path testHome();

void writeFile(const std::filesystem::path& path, std::string_view contents);
std::string readFile(const std::filesystem::path& path);

} // namespace kolvane::test

#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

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

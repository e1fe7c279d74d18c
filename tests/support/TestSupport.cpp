/*
 * Gives tests temporary folders, polling and whole-file access, with each folder made under HOME
 * as it stands at that moment.
 */
#include "support/TestSupport.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kolvane::test {

TemporaryDirectory::TemporaryDirectory() {
    // mkdtemp replaces the six X's in this buffer, so it then holds the real name; it makes only
    // the last folder, so the parent has to exist first.
    std::string pattern = (testHome() / "tmp-XXXXXX").string();
    std::filesystem::create_directories(testHome());
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
#if defined(__SANITIZE_THREAD__)
    limit *= 10;
#endif
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Tested before the clock, so the condition runs at least once even with a limit of zero.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::filesystem::path testHome() {
    const char* home = std::getenv("HOME");
    return home ? std::filesystem::path(home) : std::filesystem::temp_directory_path();
}

void writeFile(const std::filesystem::path& path, std::string_view contents) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out) throw std::runtime_error("could not write " + path.string());
}

std::string readFile(const std::filesystem::path& path) {
    // A missing file gives an empty string, like an empty file, and no exception.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

} // namespace kolvane::test

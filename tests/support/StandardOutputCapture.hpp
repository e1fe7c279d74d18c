#pragma once
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace kolvane::test {

// Everything written to descriptor 1 while `body` runs. Standard output goes to
// a temporary file for that time; keep assertions outside the body, since the
// test framework prints its failures to standard output too.
inline std::string captureStandardOutput(const std::function<void()>& body) {
    std::fflush(stdout);
    std::FILE* file = std::tmpfile();
    if (!file) throw std::runtime_error("no temporary file");
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(file), STDOUT_FILENO);
    try {
        body();
    } catch (...) {
        dup2(saved, STDOUT_FILENO);
        close(saved);
        std::fclose(file);
        throw;
    }
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string text;
    char buffer[4096];
    for (off_t offset = 0;;) {
        auto count = pread(fileno(file), buffer, sizeof buffer, offset);
        if (count <= 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
        offset += count;
    }
    std::fclose(file);
    return text;
}

} // namespace kolvane::test

// A program for tests that start programs: appends one line to the file named
// by a first argument "--record-to=<path>" (not recorded) or else by
// $KOLVANE_RECORD_TO. The line holds the other arguments, each followed by a NUL
// byte, and is written with one append, so starts at the same time never mix.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

int main(int argc, char** argv) {
    constexpr std::string_view option = "--record-to=";
    std::string target;
    int first = 1;
    if (argc > 1 && std::string_view(argv[1]).starts_with(option)) {
        target = argv[1] + option.size();
        first = 2;
    } else if (const char* variable = std::getenv("KOLVANE_RECORD_TO")) {
        target = variable;
    }
    if (target.empty()) return 2;
    std::string line;
    for (int i = first; i < argc; ++i) {
        line += argv[i];
        line.push_back('\0');
    }
    line.push_back('\n');
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return 3;
    const auto written = ::write(fd, line.data(), line.size());
    ::close(fd);
    return written == static_cast<ssize_t>(line.size()) ? 0 : 4;
}

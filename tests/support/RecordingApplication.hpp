#pragma once
#include "support/TestSupport.hpp"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kolvane::test {

// Writes the whole file under another name, then renames it into place: the
// desktop's application database, which watches the folder, never reads it half written.
inline void replaceFile(const std::filesystem::path& path, std::string_view contents) {
    auto partial = path;
    partial += ".partial";
    writeFile(partial, contents);
    std::filesystem::rename(partial, path);
}

// Removes a desktop file when it goes away: later tests of the same process look
// for applications by name and program too.
class RemovedAtEnd {
  public:
    explicit RemovedAtEnd(std::filesystem::path path) : path_(std::move(path)) {}
    ~RemovedAtEnd() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    RemovedAtEnd(const RemovedAtEnd&) = delete;
    RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

  private:
    std::filesystem::path path_;
};

// The program that writes down its arguments (tests/support/RecordArguments.cpp);
// test programs that use this header are built with its path.
inline std::filesystem::path recordArgumentsProgram() {
    return KOLVANE_RECORD_ARGUMENTS;
}

// Each start of the recording program that wrote to the file: its arguments.
inline std::vector<std::vector<std::string>> recordedLaunches(const std::filesystem::path& record) {
    std::vector<std::vector<std::string>> launches;
    std::error_code error;
    if (!std::filesystem::exists(record, error)) return launches;
    const std::string contents = readFile(record);
    // Only whole lines: a start may be writing its line right now.
    for (std::size_t start = 0; start < contents.size();) {
        const auto end = contents.find('\n', start);
        if (end == std::string::npos) break;
        std::vector<std::string> arguments;
        for (std::size_t at = start; at < end;) {
            const auto stop = contents.find('\0', at);
            arguments.push_back(contents.substr(at, stop - at));
            at = stop + 1;
        }
        launches.push_back(std::move(arguments));
        start = end + 1;
    }
    return launches;
}

// A desktop application for this test process's user, "<identifier>.desktop" in
// $XDG_DATA_HOME/applications, that records the URIs it is started with to the
// file. As the default, it becomes the type's default in $XDG_CONFIG_HOME/mimeapps.list.
// Returns the desktop file.
inline std::filesystem::path installRecordingApplication(const std::string& identifier, const std::string& name,
                                                         const std::filesystem::path& record,
                                                         const std::vector<std::string>& mimeTypes,
                                                         bool asDefault = true) {
    const auto desktopFile =
        std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "applications" / (identifier + ".desktop");
    std::string types;
    for (const auto& type : mimeTypes)
        types += type + ";";
    replaceFile(desktopFile, "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=\"" +
                                 recordArgumentsProgram().string() + "\" \"--record-to=" + record.string() +
                                 "\" %U\nMimeType=" + types + "\n");
    if (asDefault) {
        static std::map<std::string, std::string> defaults; // one test thread
        for (const auto& type : mimeTypes)
            defaults[type] = identifier + ".desktop";
        std::string list = "[Default Applications]\n";
        for (const auto& [type, application] : defaults)
            list += type + "=" + application + ";\n";
        replaceFile(std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "mimeapps.list", list);
    }
    return desktopFile;
}

} // namespace kolvane::test

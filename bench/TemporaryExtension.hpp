#pragma once
#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <string>
#include <system_error>

namespace kolvane::bench {

// An extension folder of its own with one view command "main" in plain
// JavaScript, removed at the end. The folder is empty when it could not be made.
class TemporaryExtension {
  public:
    explicit TemporaryExtension(const std::string& script) {
        std::string pattern = (std::filesystem::temp_directory_path() / "kolvane-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return;
        folder_ = pattern;
        std::ofstream(folder_ / "package.json") << R"({"name": "bench", "title": "Bench", "description": "",
            "icon": "", "commands": [{"name": "main", "title": "Main", "description": "", "mode": "view"}]})";
        std::ofstream(folder_ / "main.js") << script;
    }
    ~TemporaryExtension() {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    TemporaryExtension(const TemporaryExtension&) = delete;
    TemporaryExtension& operator=(const TemporaryExtension&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

  private:
    std::filesystem::path folder_;
};

} // namespace kolvane::bench

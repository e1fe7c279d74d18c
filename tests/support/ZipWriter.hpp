#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kolvane::test {

// Writes small zip archives by hand (entries stored, unix modes), so that tests
// can make exactly the archive they need, hostile ones included.
// A raw deflate stream that inflates to `count` zero bytes, about 1:160: a zip
// bomb without spending the time to compress one.
std::string deflatedZeros(std::uint64_t count);
// A raw deflate stream of the bytes as they are (stored blocks).
std::string deflatedStored(const std::string& bytes);

class ZipWriter {
  public:
    struct Entry {
        std::string name;
        std::string contents;
        // The unix mode in the external attributes: 0100644 for a file, 040755
        // for a folder (name ending in "/"), 0120777 for a symbolic link (the
        // contents are its target).
        std::uint32_t mode = 0100644;
        // Written in place of the real size when set: an archive that lies.
        std::uint64_t declaredSize = 0;
        // Written in one header only, in place of the size above: an archive
        // whose local header and central directory disagree.
        std::optional<std::uint64_t> localSize;
        std::optional<std::uint64_t> centralSize;
        // The local header defers its CRC and sizes (written as 0) to a data
        // descriptor after the data (flag bit 3), as streaming writers do; the
        // descriptor then holds the local size.
        bool dataDescriptor = false;
        // The general-purpose flags (bit 0: encrypted).
        std::uint16_t flags = 0;
        // When set, the entry is deflated and this is its data (a raw deflate
        // stream); `contents` then only gives the CRC and the size.
        std::optional<std::string> deflated;
    };

    void file(std::string name, std::string contents) { entries_.push_back({std::move(name), std::move(contents)}); }
    void folder(std::string name) { entries_.push_back({std::move(name), {}, 040755}); }
    void link(std::string name, std::string target) {
        entries_.push_back({std::move(name), std::move(target), 0120777});
    }
    void add(Entry entry) { entries_.push_back(std::move(entry)); }
    // Every file and folder under the folder, named "<prefix><relative path>".
    void addTree(const std::filesystem::path& folder, const std::string& prefix);

    void write(const std::filesystem::path& archive) const;

  private:
    std::vector<Entry> entries_;
};

} // namespace kolvane::test

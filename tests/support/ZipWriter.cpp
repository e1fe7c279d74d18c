#include "support/ZipWriter.hpp"

#include "support/CRC32.hpp"
#include "support/TestSupport.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>

namespace kolvane::test {

namespace {

void put(std::string& out, std::uint64_t value, int bytes) {
    for (int index = 0; index < bytes; ++index)
        out += static_cast<char>((value >> (8 * index)) & 0xFF);
}

} // namespace

void ZipWriter::addTree(const std::filesystem::path& folder, const std::string& prefix) {
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        paths.push_back(entry.path());
    std::ranges::sort(paths);
    for (const auto& path : paths) {
        const auto name = prefix + path.lexically_relative(folder).generic_string();
        if (std::filesystem::is_directory(path))
            this->folder(name + "/");
        else
            file(name, readFile(path));
    }
}

void ZipWriter::write(const std::filesystem::path& archive) const {
    std::string out;
    std::string directory;
    for (const auto& entry : entries_) {
        const auto offset = out.size();
        const auto crc = crc32(entry.contents);
        const std::uint64_t size = entry.declaredSize ? entry.declaredSize : entry.contents.size();
        if (size > 0xFFFFFFFEULL) throw std::invalid_argument("ZipWriter writes no 64-bit sizes");
        put(out, 0x04034b50, 4);
        put(out, 10, 2);
        put(out, 0, 2);
        put(out, 0, 2); // stored
        put(out, 0, 4); // time and date
        put(out, crc, 4);
        put(out, entry.contents.size(), 4);
        put(out, size, 4);
        put(out, entry.name.size(), 2);
        put(out, 0, 2);
        out += entry.name;
        out += entry.contents;

        put(directory, 0x02014b50, 4);
        put(directory, 0x031E, 2); // made on unix
        put(directory, 10, 2);
        put(directory, 0, 2);
        put(directory, 0, 2);
        put(directory, 0, 4);
        put(directory, crc, 4);
        put(directory, entry.contents.size(), 4);
        put(directory, size, 4);
        put(directory, entry.name.size(), 2);
        put(directory, 0, 2);
        put(directory, 0, 2);
        put(directory, 0, 2);
        put(directory, 0, 2);
        put(directory, std::uint64_t(entry.mode) << 16, 4);
        put(directory, offset, 4);
        directory += entry.name;
    }
    const auto directoryOffset = out.size();
    out += directory;
    put(out, 0x06054b50, 4);
    put(out, 0, 2);
    put(out, 0, 2);
    put(out, entries_.size(), 2);
    put(out, entries_.size(), 2);
    put(out, directory.size(), 4);
    put(out, directoryOffset, 4);
    put(out, 0, 2);
    writeFile(archive, out);
}

} // namespace kolvane::test

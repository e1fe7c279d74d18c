/*
 * Builds zip archives in memory byte by byte, and makes raw deflate streams without a compressor.
 * Entries queue up in `entries_`; `write` then walks them once, appending local headers and data
 * to one string and the matching central directory records to another, and joins the two before
 * anything reaches the disk. The deflate helpers stand apart from the class: their result can be
 * handed over as `Entry::deflated`, with the plain bytes in `contents`.
 */
#include "support/ZipWriter.hpp"

#include "support/CRC32.hpp"
#include "support/TestSupport.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>

namespace kolvane::test {

namespace {

// Little-endian, keeping only the low `bytes` bytes: 0x04034b50 in 4 bytes comes out as 50 4B 03
// 04. Higher bits are dropped silently, so range checks belong to the caller.
void put(std::string& out, std::uint64_t value, int bytes) {
    for (int index = 0; index < bytes; ++index)
        out += static_cast<char>((value >> (8 * index)) & 0xFF);
}

// Writes bits least significant first, as deflate packs them.
class BitWriter {
  public:
    void bits(std::uint32_t value, int count) {
        for (int index = 0; index < count; ++index)
            bit((value >> index) & 1);
    }
    // A Huffman code goes most significant bit first.
    void code(std::uint32_t value, int length) {
        for (int index = length - 1; index >= 0; --index)
            bit((value >> index) & 1);
    }
    // Pads the last partial byte with zero bits. The buffer is moved out, so call this once, at
    // the end.
    std::string finish() {
        if (used_ > 0) out_ += static_cast<char>(current_);
        return std::move(out_);
    }

  private:
    void bit(std::uint32_t value) {
        current_ |= static_cast<unsigned char>(value << used_);
        if (++used_ == 8) {
            out_ += static_cast<char>(current_);
            current_ = 0;
            used_ = 0;
        }
    }
    std::string out_;
    unsigned char current_ = 0;
    int used_ = 0;
};

} // namespace

std::string deflatedZeros(std::uint64_t count) {
    // One final block with the fixed codes: a literal zero, then copies of 258
    // bytes at distance 1, then the rest as literals.
    BitWriter writer;
    // The final-block bit, then the two-bit block type 1 (fixed codes).
    writer.bits(1, 1);
    writer.bits(1, 2);
    const auto literalZero = [&] { writer.code(0x30, 8); };
    std::uint64_t left = count;
    // A copy at distance 1 repeats the previous output byte, so one literal has to come first. A
    // count of 600 gives 1 literal, 2 copies (516 bytes) and 83 literals; a count of 0 gives an
    // empty block.
    if (left > 0) {
        literalZero();
        --left;
    }
    for (; left >= 258; left -= 258) {
        writer.code(0xC5, 8); // length 258 (symbol 285)
        writer.code(0, 5);    // distance 1
    }
    for (; left > 0; --left)
        literalZero();
    writer.code(0, 7); // end of block (symbol 256)
    return writer.finish();
}

std::string deflatedStored(const std::string& bytes) {
    std::string out;
    std::size_t done = 0;
    // The body runs at least once, so empty input still yields a final block of length 0.
    do {
        // The length field has 16 bits: 70000 bytes split into blocks of 65535 and 4465.
        const auto size = std::min<std::size_t>(bytes.size() - done, 0xFFFF);
        const bool last = done + size == bytes.size();
        // The three header bits fit in a whole byte because stored data starts on a byte boundary,
        // and each block here also ends on one.
        out += static_cast<char>(last ? 1 : 0);
        put(out, size, 2);
        // The format repeats the length as its one's complement, e.g. 5 as 0xFFFA.
        put(out, ~size & 0xFFFF, 2);
        out.append(bytes, done, size);
        done += size;
    } while (done < bytes.size());
    return out;
}

void ZipWriter::addTree(const std::filesystem::path& folder, const std::string& prefix) {
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        paths.push_back(entry.path());
    // Directory iteration order is unspecified; sorting makes the archive repeatable and puts a
    // folder before its contents.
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
        // 0 means "not set" here, so a false size of 0 has to go through `localSize` or
        // `centralSize`.
        const std::uint64_t size = entry.declaredSize ? entry.declaredSize : entry.contents.size();
        const auto localSize = entry.localSize.value_or(size);
        const auto centralSize = entry.centralSize.value_or(size);
        const auto& data = entry.deflated ? *entry.deflated : entry.contents;
        const int method = entry.deflated ? 8 : 0;
        const auto flags = static_cast<std::uint16_t>(entry.flags | (entry.dataDescriptor ? 0x0008 : 0));
        // 0xFFFFFFFF in a 32-bit size field is the zip64 marker, so the limit is one below it.
        // Throwing here leaves the target file untouched.
        if (std::max(localSize, centralSize) > 0xFFFFFFFEULL || data.size() > 0xFFFFFFFEULL)
            throw std::invalid_argument("ZipWriter writes no 64-bit sizes");
        put(out, 0x04034b50, 4);
        put(out, 20, 2);
        put(out, flags, 2);
        put(out, method, 2);
        put(out, 0, 4); // time and date
        put(out, entry.dataDescriptor ? 0 : crc, 4);
        // The packed size is the real one even when the declared sizes are not.
        put(out, entry.dataDescriptor ? 0 : data.size(), 4);
        put(out, entry.dataDescriptor ? 0 : localSize, 4);
        put(out, entry.name.size(), 2);
        put(out, 0, 2);
        out += entry.name;
        out += data;
        if (entry.dataDescriptor) {
            put(out, 0x08074b50, 4);
            put(out, crc, 4);
            put(out, data.size(), 4);
            put(out, localSize, 4);
        }

        put(directory, 0x02014b50, 4);
        put(directory, 0x031E, 2); // made on unix
        put(directory, 20, 2);
        put(directory, flags, 2);
        put(directory, method, 2);
        put(directory, 0, 4);
        put(directory, crc, 4);
        put(directory, data.size(), 4);
        put(directory, centralSize, 4);
        put(directory, entry.name.size(), 2);
        put(directory, 0, 2);
        put(directory, 0, 2);
        put(directory, 0, 2);
        put(directory, 0, 2);
        // The unix mode sits in the high 16 bits: 0100644 (0x81A4) becomes 0x81A40000.
        put(directory, std::uint64_t(entry.mode) << 16, 4);
        put(directory, offset, 4);
        directory += entry.name;
    }
    // Taken before the directory is appended, since the end record must point to its first byte.
    const auto directoryOffset = out.size();
    out += directory;
    put(out, 0x06054b50, 4);
    put(out, 0, 2);
    put(out, 0, 2);
    // Entries on this disk, then entries in total; equal in a single-disk archive.
    put(out, entries_.size(), 2);
    put(out, entries_.size(), 2);
    put(out, directory.size(), 4);
    put(out, directoryOffset, 4);
    put(out, 0, 2);
    writeFile(archive, out);
}

} // namespace kolvane::test

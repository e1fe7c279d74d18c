// Local storage as stored: the settings file that holds it, and the JSON text
// of each extension's items inside it. Any file reads cleanly (a broken one is
// set aside, never overwritten); a file that reads is written back and reads
// again as the same entries, and the items' text survives its round trip.
//
// The file lives in a private folder of the process (in memory where the
// machine has /dev/shm), emptied after each input.

#include "Platform/Foundation/UserDefaultsFile.hpp"
#include "fuzz/support/FuzzFolder.hpp"
#include "fuzz/support/FuzzInput.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace kolvane;
namespace fs = std::filesystem;

namespace {

const fs::path& folder() {
    return fuzz::scratchFolder();
}

void empty(const fs::path& path) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(path, ignored))
        fs::remove_all(entry.path(), ignored);
}

// The items of one extension: a JSON object as compact text.
void checkItems(const Value& stored) {
    auto text = stored.asString();
    if (!text) return;
    auto items = Value::fromJSON(*text);
    if (!items || !items->asMap()) return;
    auto again = Value::fromJSON(Value(*items->asMap()).toJSON());
    if (!again || *again != *items) fuzz::violated("local-storage items changed on their way back into storage");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = folder() / "defaults.json";
    {
        std::ofstream stream(file, std::ios::binary | std::ios::trunc);
        stream.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    UserDefaultsFile store(file);
    auto entries = store.read();
    if (entries) {
        for (const auto& [key, entry] : *entries)
            if (auto* value = std::get_if<Value>(&entry)) checkItems(*value);
        auto written = store.update([](UserDefaultsEntries&) { return true; });
        if (!written) fuzz::violated("entries that were read cannot be written back");
        auto again = UserDefaultsFile(file).read();
        if (!again) fuzz::violated("a written settings file does not read back");
        if (*again != *entries) fuzz::violated("settings changed on their way through the file");
    }
    if (auto date = UserDefaultsFile::parseDateText(fuzz::asText(data, size))) {
        auto again = UserDefaultsFile::parseDateText(UserDefaultsFile::dateText(*date));
        if (again != date) fuzz::violated("a stored date changed on its way through its text");
    }
    empty(folder());
    return 0;
}

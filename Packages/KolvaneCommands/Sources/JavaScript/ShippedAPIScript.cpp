#include "KolvaneCommands/JavaScript/ShippedAPIScript.hpp"

#include "KolvaneCommands/Commands/CommandSources.hpp"
#include "Platform/Dispatch/NoDestructor.hpp"

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <sys/stat.h>

namespace kolvane {
namespace {

// A file whose status changed less than this long ago may still change again within the
// same step of the file system's clock: its stamp cannot vouch for its contents yet.
constexpr std::chrono::nanoseconds kSettled = std::chrono::seconds(2);
std::atomic<long long> settledNanoseconds{kSettled.count()};

long long nanoseconds(const timespec& time) {
    return static_cast<long long>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

struct Remembered {
    std::shared_ptr<const std::string> text;      // the last text found valid
    std::optional<URL> file;                      // where it was read
    std::optional<ShippedAPIScript::Stamp> stamp; // the file's before that reading, when it could vouch for it
};

// Never destroyed: spares may still check a text while the process ends.
std::mutex& rememberedLock() {
    static dispatch_detail::NoDestructor<std::mutex> lock;
    return *lock;
}

Remembered& remembered() { // guarded by rememberedLock()
    static dispatch_detail::NoDestructor<Remembered> value;
    return *value;
}

} // namespace

std::optional<ShippedAPIScript::Stamp> ShippedAPIScript::stamp(const URL& file) {
    if (!file.isFileURL()) return std::nullopt;
    struct stat status {};
    if (::stat(file.filePath().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return std::nullopt;
    const long long changed = nanoseconds(status.st_ctim);
    if (nanoseconds(now) - changed < settledNanoseconds.load()) return std::nullopt;
    return Stamp{static_cast<unsigned long long>(status.st_dev), static_cast<unsigned long long>(status.st_ino),
                 static_cast<long long>(status.st_size), nanoseconds(status.st_mtim), changed};
}

bool ShippedAPIScript::check(const std::string& text, const URL& file, const std::optional<Stamp>& stamp) {
    std::shared_ptr<const std::string> known;
    {
        std::lock_guard lock(rememberedLock());
        known = remembered().text;
    }
    // Compared and hashed outside the lock: loads and spares check side by side.
    const bool isKnown = known && *known == text;
    if (!isKnown && !CommandSources{text, {}, std::nullopt}.hasValidAPI()) return false;
    auto kept = isKnown ? std::move(known) : std::make_shared<const std::string>(text);
    std::lock_guard lock(rememberedLock());
    remembered() = {std::move(kept), file, stamp};
    return true;
}

std::shared_ptr<const std::string> ShippedAPIScript::unchanged(const URL& file) {
    Remembered known;
    {
        std::lock_guard lock(rememberedLock());
        known = remembered();
    }
    if (!known.text || !known.stamp || known.file != file) return nullptr;
    return stamp(file) == known.stamp ? known.text : nullptr;
}

void ShippedAPIScript::resetForTesting(std::optional<std::chrono::nanoseconds> settled) {
    settledNanoseconds = settled.value_or(kSettled).count();
    std::lock_guard lock(rememberedLock());
    remembered() = {};
}

} // namespace kolvane

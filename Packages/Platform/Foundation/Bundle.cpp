/*
 * Answers what the running program is called and where it runs from. Lookups read a value map that
 * is fixed when a bundle is made, while main() chooses between a process-wide override and a
 * bundle built once from compiled-in defaults. The override is the only state here that changes,
 * and its mutex covers each read and write of it.
 */
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/BundleInfoDefaults.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"

#include <mutex>

namespace kolvane {

namespace {

std::mutex overrideLock;
// Guarded by overrideLock.
std::shared_ptr<const Bundle> mainOverride;

} // namespace

ValueMap Bundle::builtInfoDictionary() {
    return ValueMap{
        {"CFBundleIdentifier", Value(bundle_defaults::kIdentifier)},
        {"CFBundleName", Value(bundle_defaults::kName)},
        {"CFBundleShortVersionString", Value(bundle_defaults::kShortVersion)},
        {"CFBundleVersion", Value(bundle_defaults::kBuildNumber)},
    };
}

std::shared_ptr<const Bundle> Bundle::withInfo(ValueMap infoDictionary) {
    return std::make_shared<const Bundle>(URL::fileURL(ProcessInfo::executableDirectory(), true),
                                          std::move(infoDictionary));
}

std::shared_ptr<const Bundle> Bundle::main() {
    {
        std::lock_guard lock(overrideLock);
        // The pointer is copied while the lock is held, so the caller's bundle stays alive even if
        // another thread replaces the override.
        if (mainOverride) return mainOverride;
    }
    // Made on the first call that finds no override, and once only, even with several threads
    // calling. Later overrides leave it untouched.
    static const std::shared_ptr<const Bundle> built = withInfo(builtInfoDictionary());
    return built;
}

void Bundle::setMainForTesting(std::shared_ptr<const Bundle> bundle) {
    std::lock_guard lock(overrideLock);
    mainOverride = std::move(bundle);
}

Bundle::Bundle(URL bundleURL, ValueMap infoDictionary) : url_(std::move(bundleURL)), info_(std::move(infoDictionary)) {}

std::optional<std::string> Bundle::bundleIdentifier() const {
    auto identifier = string("CFBundleIdentifier");
    // An empty identifier counts as none, so callers need to test only for absence.
    if (identifier && identifier->empty()) return std::nullopt;
    return identifier;
}

std::optional<Value> Bundle::object(std::string_view infoDictionaryKey) const {
    auto found = info_.find(infoDictionaryKey);
    if (found == info_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> Bundle::string(std::string_view infoDictionaryKey) const {
    auto found = info_.find(infoDictionaryKey);
    if (found == info_.end() || !found->second.isString()) return std::nullopt;
    return *found->second.asString();
}

} // namespace kolvane

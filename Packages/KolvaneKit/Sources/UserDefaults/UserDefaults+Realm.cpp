/*
 * Clears one realm out of a store that other realms may share, picking entries by key prefix
 * alone.
 */
#include "KolvaneKit/UserDefaults/UserDefaults+Realm.hpp"

namespace kolvane {

Result<Unit> removeAll(UserDefaults& store, const UserDefaultsRealm& realm) {
    const auto prefix = realm.prefix();
    std::optional<KolvaneError> firstFailure;
    for (const auto& [key, value] : store.dictionaryRepresentation()) {
        if (!key.starts_with(prefix)) continue;
        // The removal runs in the initializer, before the condition is tested, so later keys are
        // still removed after a failure.
        if (auto removed = store.removeObject(key); !removed && !firstFailure)
            firstFailure = KolvaneError::wrapping(removed.error());
    }
    if (firstFailure) return std::unexpected(*firstFailure);
    return Unit{};
}

} // namespace kolvane

#pragma once
#include "KolvaneKit/Observation/KeyValueObservingOptions.hpp"
#include "KolvaneKit/UserDefaults/UserDefaultsKey.hpp"
#include "KolvaneKit/UserDefaults/UserDefaultsRealm.hpp"
#include "Platform/Foundation/UserDefaults.hpp"

#include <functional>
#include <memory>
#include <string>

namespace kolvane {

// Told which store and key it observes, never what the store reported.
using KeyObserverBlock = std::function<void(const std::shared_ptr<UserDefaults>& defaults, const std::string& key)>;

// Observes one key of the store until the returned observer is released: the
// block runs on the thread on which the store reports the change, with the
// store and key it was made for. The observer keeps the store alive.
[[nodiscard]] std::shared_ptr<void> observeKey(const std::shared_ptr<UserDefaults>& defaults, std::string key,
                                               KeyValueObservingOptions options, KeyObserverBlock block);

// The same for a key of a realm: the key observed is "<realm>_<key>".
[[nodiscard]] std::shared_ptr<void> observe(const std::shared_ptr<UserDefaults>& defaults, const UserDefaultsKey& key,
                                            const UserDefaultsRealm& realm, KeyValueObservingOptions options,
                                            KeyObserverBlock block);

} // namespace kolvane

#pragma once
#include "KolvaneKit/Helpers/Result.hpp"
#include "KolvaneKit/UserDefaults/UserDefaultsRealm.hpp"
#include "Platform/Foundation/UserDefaults.hpp"

namespace kolvane {

// Removes every entry whose key starts with the realm's prefix ("<realm>_"),
// from a snapshot of the keys. Every key is tried; the first failure is returned.
Result<Unit> removeAll(UserDefaults& store, const UserDefaultsRealm& realm);

} // namespace kolvane

/*
 * Implements the key-value storage over user defaults. Each write goes straight to the shared
 * store, and its outcome is turned into the kit's own result type; the typed reads of the base
 * class reach the same store through store().
 */
#include "KolvaneKit/KeyValueStorage/KeyValueStorage.hpp"

namespace kolvane {

namespace {

class UserDefaultsStorage final : public KeyValueStorage {
  public:
    // The store must not be null, as each write dereferences it unchecked.
    explicit UserDefaultsStorage(std::shared_ptr<UserDefaults> store) : store_(std::move(store)) {}

    Result<Unit> storeValue(Value value, std::string_view key) override {
        return unit(store_->set(key, std::move(value)));
    }
    Result<Unit> storeValue(UserDefaults::Date date, std::string_view key) override {
        return unit(store_->setDate(key, date));
    }
    Result<Unit> removeValue(std::string_view key) override { return unit(store_->removeObject(key)); }
    const std::shared_ptr<UserDefaults>& store() const override { return store_; }

  private:
    // Wraps a store error as a KolvaneError, so callers of the interface meet one error type.
    static Result<Unit> unit(const Expected<void>& result) {
        if (!result) return std::unexpected(KolvaneError::wrapping(result.error()));
        return Unit{};
    }

    std::shared_ptr<UserDefaults> store_;
};

} // namespace

std::shared_ptr<KeyValueStorage> KeyValueStorage::userDefaults(std::shared_ptr<UserDefaults> store) {
    return std::make_shared<UserDefaultsStorage>(std::move(store));
}

} // namespace kolvane

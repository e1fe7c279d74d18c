#include "KolvaneKit/Observation/UserDefaults+Observation.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"

namespace kolvane {

namespace {

// One observation of one key. It registers when made and ends the registration
// when destroyed; the store only ever reaches it weakly.
class KeyObserver final : public std::enable_shared_from_this<KeyObserver> {
  public:
    static std::shared_ptr<KeyObserver> make(std::shared_ptr<UserDefaults> defaults, std::string key,
                                             KeyValueObservingOptions options, KeyObserverBlock block) {
        auto observer =
            std::shared_ptr<KeyObserver>(new KeyObserver(std::move(defaults), std::move(key), std::move(block)));
        observer->start(options);
        return observer;
    }

    KeyObserver() = delete;

  private:
    KeyObserver(std::shared_ptr<UserDefaults> defaults, std::string key, KeyObserverBlock block)
        : defaults_(std::move(defaults)), key_(std::move(key)), block_(std::move(block)) {}

    void start(KeyValueObservingOptions options) {
        // The registration is this object's own: whatever key the store names,
        // the block hears this observer's store and key.
        registration_ = defaults_->addObserver(key_, [weak = weak_from_this()](std::string_view) {
            if (auto self = weak.lock()) self->changed();
        });
        if (options.initial) changed();
    }

    void changed() const {
        if (block_) block_(defaults_, key_);
    }

    const std::shared_ptr<UserDefaults> defaults_;
    const std::string key_;
    const KeyObserverBlock block_;
    std::shared_ptr<NotificationObserver> registration_; // set once, by start()
};

} // namespace

std::shared_ptr<void> observeKey(const std::shared_ptr<UserDefaults>& defaults, std::string key,
                                 KeyValueObservingOptions options, KeyObserverBlock block) {
    return KeyObserver::make(defaults, std::move(key), options, std::move(block));
}

std::shared_ptr<void> observe(const std::shared_ptr<UserDefaults>& defaults, const UserDefaultsKey& key,
                              const UserDefaultsRealm& realm, KeyValueObservingOptions options,
                              KeyObserverBlock block) {
    return observeKey(defaults, realm.prefix() + key.rawValue, options, std::move(block));
}

} // namespace kolvane

#pragma once
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace kolvane {

// Collects the objects whose value at a key path collides with another object's. Objects are
// compared by identity, values by equality. A value type: copies are independent collections
// of the same shared objects.
template <typename T, typename V> class SimilarReferences {
  public:
    using KeyPath = std::function<V(const T&)>;

    explicit SimilarReferences(KeyPath keypath) : keypath_(std::move(keypath)) {}

    // Once two or more objects have shared a value, all of them are matched; an object inserted
    // twice is matched with itself.
    void insert(std::shared_ptr<T> object) {
        auto [earlier, isNew] = disambiguator_.try_emplace(keypath_(*object), object);
        if (isNew) return;
        matchedItems_.insert(std::move(object));
        matchedItems_.insert(earlier->second);
    }

    // The matched objects, each once, in no fixed order.
    auto begin() const { return matchedItems_.begin(); }
    auto end() const { return matchedItems_.end(); }
    std::size_t matchedCount() const { return matchedItems_.size(); }

  private:
    // The first object seen with each value.
    std::unordered_map<V, std::shared_ptr<T>> disambiguator_;
    // A shared pointer hashes and compares by the object's address: identity.
    std::unordered_set<std::shared_ptr<T>> matchedItems_;
    KeyPath keypath_;
};

} // namespace kolvane

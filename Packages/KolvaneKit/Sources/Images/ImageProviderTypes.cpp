/*
 * Keeps one process-wide map from class names to factories; add(), remove() and factory() each
 * hold its mutex while they touch the map. factory() hands out a copy, so the caller can run it
 * after the mutex is released and a later remove() does not disturb it.
 */
#include "KolvaneKit/Images/ImageProviderTypes.hpp"

#include <map>
#include <mutex>

namespace kolvane {

namespace {

struct Table {
    std::mutex mutex;
    std::map<std::string, ImageProviderTypes::Factory, std::less<>> factories; // guarded by mutex
};

Table& table() {
    // Never freed, so the table stays usable while static objects are destroyed at exit.
    static auto* const shared = new Table();
    return *shared;
}

} // namespace

void ImageProviderTypes::add(std::string className, Factory factory) {
    auto& shared = table();
    std::lock_guard guard(shared.mutex);
    shared.factories.insert_or_assign(std::move(className), std::move(factory));
}

void ImageProviderTypes::remove(std::string_view className) {
    auto& shared = table();
    std::lock_guard guard(shared.mutex);
    if (auto found = shared.factories.find(className); found != shared.factories.end()) shared.factories.erase(found);
}

std::optional<ImageProviderTypes::Factory> ImageProviderTypes::factory(std::string_view className) {
    auto& shared = table();
    std::lock_guard guard(shared.mutex);
    auto found = shared.factories.find(className);
    // An empty function counts as not registered, since calling one would throw.
    if (found == shared.factories.end() || !found->second) return std::nullopt;
    return found->second;
}

} // namespace kolvane

/*
 * Lists the layouts of the XKB registry and keeps track of the selected one. The registry is read
 * on first use; the selection is only an identifier in a defaults store, which is made on demand
 * and seeded with the system's layout. select() checks the identifier against the registry, writes
 * it and then posts the notification, while current() goes the other way, from stored identifier
 * to source. The store, the compiled layouts and the answers of the a to z test are shared by the
 * whole process, each behind its own mutex.
 */
#include "Platform/Keyboard/TextInputSources.hpp"

#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/Foundation/UserDefaults.hpp"

#include <xkbcommon/xkbregistry.h>

#include <fstream>
#include <map>
#include <mutex>

namespace kolvane {

namespace {

constexpr std::string_view kFallbackLayout = "us";

// The registry, read once.
const std::vector<TextInputSources::Source>& registry() {
    static const auto sources = [] {
        std::vector<TextInputSources::Source> list;
        auto* context = rxkb_context_new(RXKB_CONTEXT_NO_FLAGS);
        if (!context) return list;
        // If the rules cannot be parsed the list stays empty for the life of the process: find()
        // then gives none and select() refuses every identifier.
        if (rxkb_context_parse(context, "evdev")) {
            for (auto* layout = rxkb_layout_first(context); layout; layout = rxkb_layout_next(layout)) {
                const char* name = rxkb_layout_get_name(layout);
                const char* variant = rxkb_layout_get_variant(layout);
                const char* description = rxkb_layout_get_description(layout);
                if (!name || !*name || !description || !*description) continue;
                // The registry's strings belong to the context, so they are copied before it is
                // released. Name and variant are joined in the form that KeyboardLayout::make()
                // takes apart again.
                std::string id = name;
                if (variant && *variant) id += "(" + std::string(variant) + ")";
                list.push_back({std::move(id), description});
            }
        }
        rxkb_context_unref(context);
        return list;
    }();
    return sources;
}

// "de,us" with "nodeadkeys," → "de(nodeadkeys)".
std::string firstLayout(std::string_view layouts, std::string_view variants) {
    // Without a comma find() gives npos and substr() takes the whole string. The two lists match
    // by position, so "de,us" with ",intl" gives plain "de": the first variant is empty.
    const auto layout = layouts.substr(0, layouts.find(','));
    const auto variant = variants.substr(0, variants.find(','));
    if (variant.empty()) return std::string(layout);
    return std::string(layout) + "(" + std::string(variant) + ")";
}

std::string unquoted(std::string value) {
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// The system's own layout, as the console and the display server are set up.
std::string systemLayout() {
    if (auto layouts = ProcessInfo::environment("XKB_DEFAULT_LAYOUT"); layouts && !layouts->empty())
        return firstLayout(*layouts, ProcessInfo::environment("XKB_DEFAULT_VARIANT").value_or(""));
    std::ifstream file("/etc/default/keyboard");
    std::string line, layouts, variants;
    while (std::getline(file, line)) {
        // 10 and 11 are the lengths of the two prefixes. A later line replaces an earlier one, and
        // a file that cannot be opened leaves both strings empty, which leads to the fallback.
        if (line.starts_with("XKBLAYOUT=")) layouts = unquoted(line.substr(10));
        if (line.starts_with("XKBVARIANT=")) variants = unquoted(line.substr(11));
    }
    if (!layouts.empty()) return firstLayout(layouts, variants);
    return std::string(kFallbackLayout);
}

std::mutex& storeMutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<UserDefaults>& store() { // guarded by storeMutex()
    static std::shared_ptr<UserDefaults> defaults;
    return defaults;
}

// Whether the source types a to z, decided once per process. Only the answer is
// kept: every layout compiled together would hold about 100 MB.
bool isASCIICapable(const std::string& id) {
    static std::mutex mutex;
    static std::map<std::string, bool, std::less<>> known; // guarded by mutex
    {
        std::lock_guard guard(mutex);
        if (auto found = known.find(id); found != known.end()) return found->second;
    }
    // Compiled without the lock, so that a slow compile does not hold up other lookups. Two
    // threads may both compile a new identifier; emplace() then keeps the first answer.
    const auto compiled = KeyboardLayout::make(id);
    const bool capable = compiled && compiled->isASCIICapable();
    std::lock_guard guard(mutex);
    known.emplace(id, capable);
    return capable;
}

} // namespace

const std::string& TextInputSources::currentLayoutKey() {
    static const std::string key = "AppleCurrentKeyboardLayoutInputSourceID";
    return key;
}

const std::string& TextInputSources::selectedKeyboardInputSourceChangedNotification() {
    static const std::string name = "TISNotifySelectedKeyboardInputSourceChanged";
    return name;
}

std::shared_ptr<NotificationCenter> TextInputSources::notificationCenter() {
    static const auto center = NotificationCenter::make();
    return center;
}

std::shared_ptr<UserDefaults> TextInputSources::defaults() {
    std::lock_guard guard(storeMutex());
    // Checked and filled under one lock, so concurrent first callers get the same store. After
    // setDefaultsForTesting(nullptr) the next call comes through here again and reads the system's
    // layout anew.
    if (!store()) {
        auto defaults = UserDefaults::inMemory();
        [[maybe_unused]] auto seeded = defaults->set(currentLayoutKey(), Value(systemLayout()));
        store() = std::move(defaults);
    }
    return store();
}

void TextInputSources::setDefaultsForTesting(std::shared_ptr<UserDefaults> defaults) {
    std::lock_guard guard(storeMutex());
    store() = std::move(defaults);
}

std::vector<TextInputSources::Source> TextInputSources::list(bool onlyASCIICapable) {
    std::vector<Source> sources;
    for (const auto& source : registry())
        if (!onlyASCIICapable || isASCIICapable(source.id)) sources.push_back(source);
    return sources;
}

std::optional<TextInputSources::Source> TextInputSources::find(std::string_view id) {
    for (const auto& source : registry())
        if (source.id == id) return source;
    return std::nullopt;
}

std::optional<TextInputSources::Source> TextInputSources::current() {
    auto id = defaults()->string(currentLayoutKey());
    if (!id) return std::nullopt;
    // A stored identifier that the registry does not know gives none, not the fallback.
    return find(*id);
}

std::optional<TextInputSources::Source> TextInputSources::currentASCIICapableLayout() {
    if (auto source = current()) {
        // Goes through layout(), which keeps the compiled result, unlike the test in list(): here
        // it is one layout, not the whole registry.
        auto compiled = layout(source->id);
        if (compiled && compiled->isASCIICapable()) return source;
    }
    // Looked up like any other source, so the result is still none when the registry lacks "us".
    return find(kFallbackLayout);
}

bool TextInputSources::select(std::string_view id) {
    if (!find(id)) return false;
    // One pointer serves both the comparison and the write, so replacing the store meanwhile
    // cannot split them over two stores.
    auto store = defaults();
    // Selecting the current source again counts as no change and posts nothing.
    if (store->string(currentLayoutKey()) == id) return false;
    if (!store->set(currentLayoutKey(), Value(std::string(id)))) return false;
    // Posted only after the write succeeded, so an observer that asks for the current source does
    // not find the old one.
    notificationCenter()->post(selectedKeyboardInputSourceChangedNotification());
    return true;
}

std::shared_ptr<const KeyboardLayout> TextInputSources::layout(std::string_view id) {
    // Compiled layouts (and those that failed, as null) for the process's life.
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const KeyboardLayout>, std::less<>> compiled;
    {
        std::lock_guard guard(mutex);
        if (auto found = compiled.find(id); found != compiled.end()) return found->second;
    }
    // Compiled outside the lock. When two threads make the same layout, emplace() keeps the first
    // and both return that one, so callers share one object for each identifier.
    auto made = KeyboardLayout::make(id);
    std::lock_guard guard(mutex);
    return compiled.emplace(std::string(id), std::move(made)).first->second;
}

} // namespace kolvane

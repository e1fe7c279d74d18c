/*
 * Keeps settings in memory, optionally backed by a file, and tells observers which key changed.
 * Getters read a copy of an entry from State under its lock and convert it to the type asked for.
 * Setters change memory first and then try to write; what could not be written waits in State's
 * pending changes for the next write. update() instead works on the entries the file hands over,
 * and synchronize() takes in changes made elsewhere. Observers are called after State's lock is
 * released, because the lock is not recursive and they may read the store again.
 */
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Foundation/PathComponent.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/Foundation/UserDefaultsFile.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

namespace kolvane {

namespace {

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kSpace);
    // Nothing but white space gives the empty view, which the number readers below refuse.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::optional<std::int64_t> integerFromText(std::string_view text) {
    text = trimmed(text);
    // from_chars accepts neither a leading "+" nor white space, so both are removed first.
    if (text.starts_with('+')) text.remove_prefix(1);
    std::int64_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole text must be a number: "12px" is refused, not read as 12.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

std::optional<double> doubleFromText(std::string_view text) {
    text = trimmed(text);
    if (text.starts_with('+')) text.remove_prefix(1);
    double number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars also reads "inf" and "nan"; the finite test turns those away.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(number))
        return std::nullopt;
    return number;
}

// The range test is written as a negation so that NaN, which fails both comparisons, also gives 0.
// The cast then drops the fraction: 3.9 gives 3 and -3.9 gives -3.
std::int64_t truncatedInteger(double number) {
    // Out of range has no sensible integer; the store's answer for "not convertible" is 0.
    if (!(number > -9.2233720368547758e18 && number < 9.2233720368547758e18)) return 0;
    return static_cast<std::int64_t>(number);
}

std::mutex standardLock;
// Both guarded by standardLock.
std::shared_ptr<UserDefaults> standardOverride;
// Made by the first standard() call that finds no override, then kept.
std::shared_ptr<UserDefaults> standardStore;

} // namespace

// The entries behind a store. values is what readers see and already includes the pending changes.
// Without a file, values is the whole store and pending stays empty.
struct UserDefaults::State {
    mutable std::mutex lock;
    // All guarded by lock.
    UserDefaultsEntries values;
    // Changes not yet on disk: a value, or absent for a removal.
    std::map<std::string, std::optional<UserDefaultsEntry>, std::less<>> pending;
    // Absent for a store that lives in memory only.
    std::optional<UserDefaultsFile> file;

    // Returns a copy, so the caller can use it after the lock is released.
    std::optional<UserDefaultsEntry> entry(std::string_view key) const {
        std::lock_guard guard(lock);
        auto found = values.find(key);
        if (found == values.end()) return std::nullopt;
        return found->second;
    }

    // A date entry counts as absent here, so the typed getters treat it as missing; object() goes
    // through entry() to show it as text.
    std::optional<Value> value(std::string_view key) const {
        auto found = entry(key);
        if (!found) return std::nullopt;
        if (const auto* value = std::get_if<Value>(&*found)) return *value;
        return std::nullopt;
    }

    // Fails without changing anything for a value that cannot be stored; else the
    // value in memory is changed, whether or not writing it succeeds.
    Expected<void> apply(std::string_view key, std::optional<UserDefaultsEntry> change, bool& changed) {
        if (change) {
            if (auto valid = UserDefaultsFile::validate(*change); !valid) return valid;
        }
        std::lock_guard guard(lock);
        // Set before writing, so the caller notifies observers even when the write fails. Removing
        // a key that does not exist also counts as a change.
        changed = true;
        if (change)
            values.insert_or_assign(std::string(key), *change);
        else if (auto found = values.find(key); found != values.end())
            values.erase(found);
        if (!file) return {};
        // A later change to the same key replaces the earlier one, so only the latest is written.
        pending.insert_or_assign(std::string(key), std::move(change));
        return flushLocked();
    }

    Expected<void> update(std::string_view key, const Change& change) {
        // Held while `change` runs, so `change` must not call back into this store: the mutex
        // would deadlock.
        std::lock_guard guard(lock);
        if (!file) {
            auto next = changed(values, key, change);
            if (!next) return std::unexpected(next.error());
            setEntry(values, key, std::move(*next));
            return {};
        }
        // Carries the error of `change` out of the callback, which can itself only return true or
        // false.
        ErrorPtr refused;
        auto merged = file->update([&](UserDefaultsEntries& disk) {
            // Earlier changes that could not be written come first, as a flush would write them.
            applyPending(disk);
            auto next = changed(disk, key, change);
            if (!next) {
                refused = next.error();
                return false;
            }
            setEntry(disk, key, std::move(*next));
            return true;
        });
        // Tested before the file's result, so that a refusal is reported with its own error.
        // Either failure leaves values and pending as they were.
        if (refused) return std::unexpected(std::move(refused));
        if (!merged) return std::unexpected(merged.error());
        values = std::move(*merged);
        // The callback applied these together with the new change, so nothing is left to write.
        pending.clear();
        return {};
    }

    // What `change` makes of the key's entry, checked for storing.
    static Expected<std::optional<UserDefaultsEntry>> changed(const UserDefaultsEntries& entries, std::string_view key,
                                                              const Change& change) {
        std::optional<Value> current;
        if (auto found = entries.find(key); found != entries.end()) {
            // `change` works on plain values, so it receives a date as text. What it returns is
            // stored as a Value, not as a Date.
            if (const auto* date = std::get_if<Date>(&found->second))
                current = Value(UserDefaultsFile::dateText(*date));
            else
                current = std::get<Value>(found->second);
        }
        auto next = change(std::move(current));
        // There are two levels: an error refuses the update, while success holding no value
        // removes the key.
        if (!next) return std::unexpected(next.error());
        if (!*next) return std::optional<UserDefaultsEntry>();
        UserDefaultsEntry entry(std::move(**next));
        if (auto valid = UserDefaultsFile::validate(entry); !valid) return std::unexpected(valid.error());
        return std::optional<UserDefaultsEntry>(std::move(entry));
    }

    // An absent entry removes the key; removing one that is not there does nothing.
    static void setEntry(UserDefaultsEntries& entries, std::string_view key, std::optional<UserDefaultsEntry> entry) {
        if (entry)
            entries.insert_or_assign(std::string(key), std::move(*entry));
        else if (auto found = entries.find(key); found != entries.end())
            entries.erase(found);
    }

    // Called with lock held.
    void applyPending(UserDefaultsEntries& disk) const {
        // Copies the changes instead of moving them, because they are needed again if the write
        // fails.
        for (const auto& [key, change] : pending)
            setEntry(disk, key, change);
    }

    // Called with lock held.
    Expected<void> flushLocked() {
        auto merged = file->update([this](UserDefaultsEntries& disk) {
            applyPending(disk);
            // Tells the file whether there was anything to change.
            return !pending.empty();
        });
        // pending is kept on failure, so the next set, update or synchronize tries these changes
        // again.
        if (!merged) return std::unexpected(merged.error());
        // The merged entries replace those in memory, which also brings in keys the file held and
        // memory did not.
        values = std::move(*merged);
        pending.clear();
        return {};
    }

    // Called with lock held.
    void reloadLocked() {
        if (!file) return;
        // A successful flush already leaves the merged entries in values, so no separate read
        // follows. After a failed one, reading the file would hide the unwritten changes.
        if (!pending.empty()) {
            if (auto flushed = flushLocked(); !flushed)
                fmt::print(stderr, "UserDefaults: cannot write {}: {}\n", file->path().string(),
                           flushed.error()->localizedDescription());
            return;
        }
        auto disk = file->read();
        if (!disk) {
            fmt::print(stderr, "UserDefaults: cannot read {}: {}\n", file->path().string(),
                       disk.error()->localizedDescription());
            // The entries in memory stay in use when the file cannot be read.
            return;
        }
        values = std::move(*disk);
    }
};

namespace {

// The constructor is protected; this lets make_shared reach it.
struct MadeUserDefaults : UserDefaults {};

} // namespace

// The store has its own notification centre, in which the settings key serves as the notification
// name.
UserDefaults::UserDefaults() : state_(std::make_unique<State>()), keyObservers_(NotificationCenter::make()) {}
UserDefaults::~UserDefaults() = default;

std::shared_ptr<UserDefaults> UserDefaults::inMemory() {
    return std::make_shared<MadeUserDefaults>();
}

std::shared_ptr<UserDefaults> UserDefaults::persistent(std::filesystem::path file) {
    std::shared_ptr<UserDefaults> store = std::make_shared<MadeUserDefaults>();
    // Nothing else can reach the new store yet; the lock is taken because reloadLocked() expects
    // it to be held.
    std::lock_guard guard(store->state_->lock);
    store->state_->file.emplace(std::move(file));
    store->state_->reloadLocked();
    return store;
}

std::optional<std::filesystem::path> UserDefaults::standardFilePath() {
    auto identifier = Bundle::main()->bundleIdentifier();
    // The identifier becomes a folder name, so one that is not a single plain path component gives
    // no file.
    if (!identifier || !isPlainPathComponent(*identifier)) return std::nullopt;
    return ProcessInfo::configHome() / *identifier / "defaults.json";
}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
    // Held while the store is made and loaded, so that simultaneous first callers get the same
    // one.
    std::lock_guard guard(standardLock);
    if (standardOverride) return standardOverride;
    if (!standardStore) {
        if (auto path = standardFilePath()) {
            standardStore = persistent(*path);
        } else {
            fmt::print(stderr, "UserDefaults: the bundle identifier cannot name a folder; settings are not kept\n");
            // Settings still work in this process, but they end with it.
            standardStore = inMemory();
        }
    }
    return standardStore;
}

void UserDefaults::setStandardForTesting(std::shared_ptr<UserDefaults> store) {
    std::lock_guard guard(standardLock);
    // Null brings the ordinary store back, since standardStore is left untouched.
    standardOverride = std::move(store);
}

std::optional<Value> UserDefaults::object(std::string_view key) const {
    auto found = state_->entry(key);
    if (!found) return std::nullopt;
    // Dates are shown as text here; date() returns the stored Date itself.
    if (const auto* date = std::get_if<Date>(&*found)) return Value(UserDefaultsFile::dateText(*date));
    return std::get<Value>(*found);
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    auto value = state_->value(key);
    if (!value) return std::nullopt;
    switch (value->kind()) {
    case Value::Kind::string:
        return *value->asString();
    case Value::Kind::integer:
        return std::to_string(*value->asInteger());
    case Value::Kind::number:
        return fmt::format("{}", *value->asDouble());
    case Value::Kind::boolean:
        // Booleans read as "1" and "0", matching what integer() makes of them. Data, lists and
        // maps have no text form and give absent.
        return *value->asBool() ? "1" : "0";
    default:
        return std::nullopt;
    }
}

std::int64_t UserDefaults::integer(std::string_view key) const {
    auto value = state_->value(key);
    if (!value) return 0;
    switch (value->kind()) {
    case Value::Kind::integer:
        return *value->asInteger();
    case Value::Kind::number:
        return truncatedInteger(*value->asDouble());
    case Value::Kind::boolean:
        return *value->asBool() ? 1 : 0;
    case Value::Kind::string:
        // Tried as an integer first because a double cannot hold large integers exactly. "12.7"
        // fails that and goes through the double to 12; "9223372036854775808" is one too large and
        // ends as 0.
        if (auto number = integerFromText(*value->asString())) return *number;
        if (auto number = doubleFromText(*value->asString())) return truncatedInteger(*number);
        return 0;
    default:
        return 0;
    }
}

double UserDefaults::doubleValue(std::string_view key) const {
    auto value = state_->value(key);
    if (!value) return 0;
    switch (value->kind()) {
    case Value::Kind::integer:
    case Value::Kind::number:
        return *value->asDouble();
    case Value::Kind::boolean:
        return *value->asBool() ? 1 : 0;
    case Value::Kind::string:
        // Text that is not wholly a finite number counts as 0.
        return doubleFromText(*value->asString()).value_or(0);
    default:
        return 0;
    }
}

bool UserDefaults::boolValue(std::string_view key) const {
    auto value = state_->value(key);
    if (!value) return false;
    switch (value->kind()) {
    case Value::Kind::boolean:
        return *value->asBool();
    case Value::Kind::integer:
    case Value::Kind::number:
        return *value->asDouble() != 0;
    case Value::Kind::string: {
        std::string text(trimmed(*value->asString()));
        std::ranges::transform(text, text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (text == "yes" || text == "true") return true;
        // Other text is true when it is a nonzero number: "1" and "0.5" are true, "0" and "no" are
        // false.
        return doubleFromText(text).value_or(0) != 0;
    }
    default:
        return false;
    }
}

std::optional<UserDefaults::Date> UserDefaults::date(std::string_view key) const {
    auto found = state_->entry(key);
    if (!found) return std::nullopt;
    if (const auto* date = std::get_if<Date>(&*found)) return *date;
    // Only an entry stored through setDate() has this type; text that looks like a date is not
    // converted.
    return std::nullopt;
}

std::optional<Bytes> UserDefaults::data(std::string_view key) const {
    auto value = state_->value(key);
    if (!value || !value->isBytes()) return std::nullopt;
    return *value->asBytes();
}

std::optional<ValueList> UserDefaults::list(std::string_view key) const {
    auto value = state_->value(key);
    if (!value || !value->isList()) return std::nullopt;
    return *value->asList();
}

std::optional<ValueMap> UserDefaults::dictionary(std::string_view key) const {
    auto value = state_->value(key);
    if (!value || !value->isMap()) return std::nullopt;
    return *value->asMap();
}

Expected<void> UserDefaults::set(std::string_view key, Value value) {
    bool changed = false;
    auto result = state_->apply(key, UserDefaultsEntry(std::move(value)), changed);
    // apply() has released the lock by now, so observers can read the new value. changed stays
    // false only when validation refused the value; a failed write still notifies, since memory
    // has changed.
    if (changed) didChangeValue(key);
    return result;
}

Expected<void> UserDefaults::setDate(std::string_view key, Date date) {
    bool changed = false;
    auto result = state_->apply(key, UserDefaultsEntry(date), changed);
    if (changed) didChangeValue(key);
    return result;
}

Expected<void> UserDefaults::removeObject(std::string_view key) {
    bool changed = false;
    auto result = state_->apply(key, std::nullopt, changed);
    if (changed) didChangeValue(key);
    return result;
}

Expected<void> UserDefaults::update(std::string_view key, const Change& change) {
    auto result = state_->update(key, change);
    // Unlike set(), a failed update leaves memory unchanged, so there is nothing to announce.
    if (result) didChangeValue(key);
    return result;
}

void UserDefaults::synchronize() {
    std::vector<std::string> changedKeys;
    {
        std::lock_guard guard(state_->lock);
        // A copy from before the reload, to compare with what the reload brings in.
        auto before = state_->values;
        state_->reloadLocked();
        // Keys that another process added, changed or removed, in key order.
        const auto& after = state_->values;
        auto b = before.begin();
        auto a = after.begin();
        // Walks both maps side by side, relying on their key order. With a and b before, and a
        // changed b and c after, it records a as removed, b as changed and c as added.
        while (b != before.end() || a != after.end()) {
            if (a == after.end() || (b != before.end() && b->first < a->first)) {
                changedKeys.push_back((b++)->first);
            } else if (b == before.end() || a->first < b->first) {
                changedKeys.push_back((a++)->first);
            } else {
                if (b->second != a->second) changedKeys.push_back(a->first);
                ++a;
                ++b;
            }
        }
    }
    // Done outside the block above, so the lock is free when observers run.
    for (const auto& key : changedKeys)
        didChangeValue(key);
}

std::shared_ptr<NotificationObserver> UserDefaults::addObserver(std::string key, KeyObserverBlock block) {
    return keyObservers_->addObserver(std::move(key), nullptr,
                                      [block = std::move(block)](const Notification& notification) {
                                          // The notification's name is the key that changed.
                                          if (block) block(notification.name);
                                      });
}

void UserDefaults::didChangeValue(std::string_view key) {
    keyObservers_->post(std::string(key));
}

ValueMap UserDefaults::dictionaryRepresentation() const {
    // The lock covers the whole copy, so the map shows the store at a single moment.
    std::lock_guard guard(state_->lock);
    ValueMap map;
    for (const auto& [key, entry] : state_->values) {
        if (const auto* date = std::get_if<Date>(&entry))
            map.emplace(key, Value(UserDefaultsFile::dateText(*date)));
        else
            map.emplace(key, std::get<Value>(entry));
    }
    return map;
}

std::optional<std::filesystem::path> UserDefaults::filePath() const {
    std::lock_guard guard(state_->lock);
    if (!state_->file) return std::nullopt;
    // Returned as a copy, so it stays valid after the lock is released.
    return state_->file->path();
}

} // namespace kolvane

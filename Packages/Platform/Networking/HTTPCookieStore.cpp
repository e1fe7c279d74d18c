/*
 * Keeps cookie lines by partition and merges in what each transfer changed. keyOf() cuts a line
 * into fields to tell which cookie it is; update() compares a transfer's first and last lines by
 * that key and applies just the differences.
 */
#include "Platform/Networking/HTTPCookieStore.hpp"

#include <array>

namespace kolvane {

bool HTTPCookieStore::keyOf(std::string_view line, Key& key) {
    std::array<std::string_view, 7> fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto tab = line.find('\t');
        // Six tabs are required; update() skips a line with fewer. The value after the sixth may
        // be empty.
        if (i + 1 < fields.size() && tab == std::string_view::npos) return false;
        fields[i] = line.substr(0, tab);
        line.remove_prefix(tab == std::string_view::npos ? line.size() : tab + 1);
    }
    std::string_view domain = fields[0];
    // An HTTP-only cookie is marked by a prefix of its domain; it is still the same cookie.
    constexpr std::string_view httpOnly = "#HttpOnly_";
    if (domain.starts_with(httpOnly)) domain.remove_prefix(httpOnly.size());
    key = Key(std::string(domain), std::string(fields[2]), std::string(fields[5]));
    return true;
}

std::vector<std::string> HTTPCookieStore::cookies(const std::string& partition) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    auto found = partitions_.find(partition);
    if (found == partitions_.end()) return lines;
    for (const auto& [key, line] : found->second)
        lines.push_back(line);
    return lines;
}

void HTTPCookieStore::update(const std::string& partition, const std::vector<std::string>& before,
                             const std::vector<std::string>& after) {
    std::map<Key, std::string> started;
    Key key;
    for (const auto& line : before)
        if (keyOf(line, key)) started[key] = line;

    std::lock_guard lock(mutex_);
    auto& stored = partitions_[partition];
    for (const auto& line : after) {
        if (!keyOf(line, key)) continue;
        auto old = started.find(key);
        // If a transfer began and ended with value 1 while another stored 2, the 2 stays.
        const bool unchanged = old != started.end() && old->second == line;
        // Each cookie still held is taken off, so only those the transfer lost remain for the loop
        // below.
        if (old != started.end()) started.erase(old);
        if (!unchanged) stored[key] = line;
    }
    // What is left of the starting cookies is gone, unless another transfer changed it meanwhile.
    for (const auto& [gone, line] : started) {
        auto current = stored.find(gone);
        if (current != stored.end() && current->second == line) stored.erase(current);
    }
    // The lookup above creates a missing partition, so an empty one is removed again.
    if (stored.empty()) partitions_.erase(partition);
}

} // namespace kolvane

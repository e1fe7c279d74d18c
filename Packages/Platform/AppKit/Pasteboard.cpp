/*
 * Keeps copied items in memory behind one mutex and tells a back end when their plain text
 * changes. Each changing method edits the items under the lock, lets noteChange decide there
 * whether the text differs from what was last announced, and calls announce once the lock is
 * released. Readers get copies, so nothing they hold refers to the guarded items. The process-wide
 * instance has a lock of its own and is made on first use.
 */
#include "Platform/AppKit/Pasteboard.hpp"

#include "Platform/AppKit/DesktopPasteboardBackend.hpp"
#include "Platform/AppKit/PasteboardType.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace kolvane {

namespace {

std::mutex generalLock;
std::shared_ptr<Pasteboard> generalPasteboard; // guarded by generalLock

} // namespace

std::shared_ptr<Pasteboard> Pasteboard::general() {
    std::lock_guard guard(generalLock);
    // Made under the lock, so threads that ask first at the same time share one pasteboard. After
    // setGeneral(nullptr) the next call comes through here again and makes a new one.
    if (!generalPasteboard) generalPasteboard = makeDesktop();
    return generalPasteboard;
}

void Pasteboard::setGeneral(std::shared_ptr<Pasteboard> pasteboard) {
    std::shared_ptr<Pasteboard> previous; // released after the lock
    std::lock_guard guard(generalLock);
    previous = std::exchange(generalPasteboard, std::move(pasteboard));
}

std::shared_ptr<Pasteboard> Pasteboard::make(std::shared_ptr<PasteboardBackend> backend) {
    return std::make_shared<Pasteboard>(std::move(backend));
}

std::shared_ptr<Pasteboard> Pasteboard::makeDesktop() {
    return make(DesktopPasteboardBackend::make());
}

Pasteboard::Pasteboard(std::shared_ptr<PasteboardBackend> backend) : backend_(std::move(backend)) {}

std::int64_t Pasteboard::changeCount() const {
    std::lock_guard guard(mutex_);
    return changeCount_;
}

std::int64_t Pasteboard::clearContents() {
    std::int64_t count;
    decltype(noteChange()) news;
    {
        std::lock_guard guard(mutex_);
        items_.clear();
        // Clearing alone raises this count; setData and writeObjects leave it as it is and advance
        // only revision_.
        count = ++changeCount_;
        news = noteChange();
    }
    // The mutex is not recursive, so the back end is called after the block ends; it can then read
    // the pasteboard from its callback without deadlock.
    announce(std::move(news));
    return count;
}

std::vector<std::string> Pasteboard::types() const {
    std::lock_guard guard(mutex_);
    std::vector<std::string> types;
    // Items holding the types {a, b} and {b, c} give a, b, c: a type keeps the place where it was
    // first met.
    for (const auto& item : items_)
        for (auto& type : item.types())
            if (std::ranges::find(types, type) == types.end()) types.push_back(std::move(type));
    return types;
}

std::vector<PasteboardItem> Pasteboard::pasteboardItems() const {
    std::lock_guard guard(mutex_);
    return items_;
}

bool Pasteboard::setData(Bytes data, std::string_view type) {
    if (type.empty()) return false;
    decltype(noteChange()) news;
    {
        std::lock_guard guard(mutex_);
        if (items_.empty()) items_.emplace_back();
        // Other items may keep older data of the same type, but data() searches from the front, so
        // the value set here is the one it finds.
        items_.front().setData(std::move(data), type);
        news = noteChange();
    }
    announce(std::move(news));
    return true;
}

bool Pasteboard::setString(std::string_view text, std::string_view type) {
    return setData(Bytes(text.begin(), text.end()), type);
}

std::optional<Bytes> Pasteboard::data(std::string_view type) const {
    std::lock_guard guard(mutex_);
    for (const auto& item : items_)
        if (auto data = item.data(type)) return data;
    return std::nullopt;
}

std::optional<std::string> Pasteboard::string(std::string_view type) const {
    auto bytes = data(type);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

bool Pasteboard::writeObjects(std::vector<PasteboardItem> items) {
    // Checked before anything is moved, so one empty item refuses the whole batch and the contents
    // stay as they were.
    if (std::ranges::any_of(items, &PasteboardItem::isEmpty)) return false;
    decltype(noteChange()) news;
    {
        std::lock_guard guard(mutex_);
        std::ranges::move(items, std::back_inserter(items_));
        news = noteChange();
    }
    announce(std::move(news));
    return true;
}

std::vector<URL> Pasteboard::readURLs(bool fileURLsOnly) const {
    std::vector<URL> urls;
    // Works on a copy of the items, so the URLs are parsed without holding the lock.
    for (const auto& item : pasteboardItems()) {
        auto text = item.string(PasteboardType::fileURL);
        // The general entry is only a fallback: an item made by withURL for a file URL has both
        // entries and still yields one URL.
        if (!text && !fileURLsOnly) text = item.string(PasteboardType::url);
        if (!text) continue;
        auto url = URL::parse(*text);
        if (url && (!fileURLsOnly || url->isFileURL())) urls.push_back(std::move(*url));
    }
    return urls;
}

// The outer optional of announced_ tells "nothing announced yet" from "announced that there is no
// text". Clearing a new pasteboard therefore gives the news (1, none); clearing it again raises
// revision_ to 2 but gives no news, since the text is still absent.
std::optional<std::pair<std::int64_t, std::optional<std::string>>> Pasteboard::noteChange() {
    ++revision_;
    std::optional<std::string> text;
    for (const auto& item : items_)
        if ((text = item.string(PasteboardType::string))) break;
    if (announced_ && *announced_ == text) return std::nullopt;
    announced_ = text;
    // The back end orders news by revision_ and not by changeCount_, because setData can change
    // the text while changeCount_ stays the same.
    return std::pair(revision_, std::move(text));
}

void Pasteboard::announce(std::optional<std::pair<std::int64_t, std::optional<std::string>>> news) {
    if (news && backend_) backend_->plainTextDidChange(news->first, std::move(news->second));
}

} // namespace kolvane

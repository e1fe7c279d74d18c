#pragma once
#include "Platform/AppKit/PasteboardBackend.hpp"
#include "Platform/AppKit/PasteboardItem.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane {

// A pasteboard: an ordered list of items, each holding data of several types.
// The contents live in the process; the back end is told whenever the plain
// text on it changes (the desktop back end hands it to the system clipboard).
// Reading gives what this process put there, not what other programs copied.
// Safe to use from any thread; each call is atomic, a sequence of calls is not.
class Pasteboard {
  public:
    // The pasteboard that copying and pasting use: one with the desktop back end
    // unless a test or a headless host set another.
    static std::shared_ptr<Pasteboard> general();
    // Replaces the general pasteboard; nullptr restores the desktop one.
    static void setGeneral(std::shared_ptr<Pasteboard> pasteboard);

    // A pasteboard with the given back end; none keeps the contents in memory only.
    static std::shared_ptr<Pasteboard> make(std::shared_ptr<PasteboardBackend> backend = nullptr);
    // A pasteboard whose plain text reaches the desktop's clipboard when a display is present.
    static std::shared_ptr<Pasteboard> makeDesktop();

    // Counts the times the contents were cleared (a new owner of the pasteboard).
    std::int64_t changeCount() const;
    // Removes every item; returns the new change count.
    std::int64_t clearContents();

    // Every type of every item, each once, in order.
    std::vector<std::string> types() const;
    std::vector<PasteboardItem> pasteboardItems() const;

    // Set on the first item, which is made when there is none. False for an empty type.
    bool setData(Bytes data, std::string_view type);
    bool setString(std::string_view text, std::string_view type);
    // From the first item that has the type.
    std::optional<Bytes> data(std::string_view type) const;
    std::optional<std::string> string(std::string_view type) const;

    // Adds the items after those already there. False, writing nothing, when an
    // item holds no data at all.
    bool writeObjects(std::vector<PasteboardItem> items);
    // The URLs of the items in order: "public.file-url" entries, and with
    // fileURLsOnly false also "public.url" entries; texts that are no URL are skipped.
    std::vector<URL> readURLs(bool fileURLsOnly) const;

    explicit Pasteboard(std::shared_ptr<PasteboardBackend> backend);

  private:
    // Called with mutex_ held after a change: the news for the back end, if any.
    std::optional<std::pair<std::int64_t, std::optional<std::string>>> noteChange();
    void announce(std::optional<std::pair<std::int64_t, std::optional<std::string>>> news);

    const std::shared_ptr<PasteboardBackend> backend_;
    mutable std::mutex mutex_;
    // All guarded by mutex_.
    std::vector<PasteboardItem> items_;
    std::int64_t changeCount_ = 0;
    std::int64_t revision_ = 0;
    std::optional<std::optional<std::string>> announced_;
};

} // namespace kolvane

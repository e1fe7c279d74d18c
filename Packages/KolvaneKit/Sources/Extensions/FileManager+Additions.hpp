#pragma once
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Foundation/URL.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kolvane {

// The kit's file-manager additions. They work synchronously on the real file
// system, keep no state and may be called from any thread. Failures of the
// file system reach the caller as a KolvaneError wrapping the system's error.

// The temporary folder: $TMPDIR, else /tmp. Not created here.
URL temporaryDirectory();

// A new private (0700) folder named by a fresh UUID in the temporary folder
// ($TMPDIR, else /tmp), which is created when missing.
Result<URL> createTemporaryDirectory();

// True only when an item exists at the path and is a folder (links followed).
bool isDirectory(std::string_view path);

// The "Downloads" folder in the user's home folder; it need not exist.
URL downloadsDirectory();

// The "Clipboard" folder in the application's caches folder, created when missing.
Result<URL> createClipboardDirectory();

// Sets the item's permissions to 0755 (links followed). A failure is logged at
// debug level before it is returned.
Result<Unit> makeExecutable(std::string_view path);

// Copies the source item (a file, a link as a link, or a folder with all its
// contents) to the destination, where nothing may be yet. Files and folders
// keep their permission bits. A failure carries the system's own error, such
// as "No space left on device", and leaves what was copied so far to the caller.
Result<Unit> copyItem(const URL& source, const URL& destination);
// The same into an item that InterruptCleanup tracks: each piece (a folder or
// file made, a block written) is written under its write lock, and once the
// process is being interrupted the copy stops with its error.
Result<Unit> copyItemInterruptibly(const URL& source, const URL& destination);

// Puts a copy of the source item (a folder with all its contents; links are
// copied as links) at the destination, creating the destination's parent
// folders unless told not to. The copy is built beside the destination and
// renamed into place, so a failed copy leaves an item that was there as it was.
// True when an item was there and has been replaced, false when the
// destination was free. Copying an item onto itself (the same file, or a link
// and its target) or a folder into itself fails without touching anything.
Result<bool> replaceItem(const URL& destination, const URL& source, bool createParentFolders = true);

// Moves the source item to the destination, whose parent folder must exist. An
// item at the destination is replaced only once the source has taken its place
// (a file by one rename, a folder by swapping the two), never removed first;
// across file systems the source is copied beside the destination, put in
// place, then removed. True when an item was there and has been replaced.
// Moving an item onto itself or a folder into itself fails without touching
// anything. A replaced item that cannot be removed afterwards is logged as a
// warning: the move itself has happened.
Result<bool> moveItem(const URL& source, const URL& destination);

// Whether the two paths name one item: the same entry, or a link and the item it leads to.
bool isSameItem(const URL& url, const URL& other);

// The URL itself when nothing is there, else the first free "<name>-<n>.<extension>"
// beside it, counting from 1. The dot is written even without an extension.
URL findNextValidFileURL(const URL& url);
std::string findNextValidFilePath(std::string_view path);

// The application that opens the item by default and every application that
// can open it (desktop-file URLs), from the shared application lookup. For a
// folder the text editors are added, so that a folder can be opened in one.
std::pair<std::optional<URL>, std::vector<URL>> applications(const URL& url);

} // namespace kolvane

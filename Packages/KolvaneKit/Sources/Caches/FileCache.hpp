#pragma once
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/URL.hpp"
#include "Platform/Foundation/Value.hpp"

#include <string_view>

namespace kolvane {

// A content-addressed store of data files in one folder: a file is named by
// the SHA-256 digest of its bytes (64 lower-case hexadecimal digits), plus
// ".gif", ".tiff", ".png" or ".jpg" when the first byte suggests an image. The
// cache neither creates the folder nor checks that it exists. No lock: stores
// of the same bytes write the same file, each replacing it whole.
class FileCache {
  public:
    // Removes the staged files that stores which crashed before renaming them
    // left in the folder (see deleteAll()).
    explicit FileCache(URL directory);

    const URL& directory() const { return directory_; }

    // Writes the bytes under their name (beside it first, in a hidden file named
    // with the digest, this process's id and a UUID, then renamed into place, so
    // the file is never seen half written) and returns its URL.
    Expected<URL> store(const Bytes& data) const;
    // The bytes of the file with this name, extension included (the last
    // component of what store() returned).
    Expected<Bytes> load(std::string_view key) const;
    // Removes the files whose name without its extension is the key (the
    // digest). Only a failure to list the folder is returned; a file that
    // cannot be removed is skipped.
    Expected<void> deleteKey(std::string_view key) const;
    // Removes every file of the folder except hidden ones (names starting with
    // "."); only a failure to list the folder is returned. Of the hidden files
    // it removes only the cache's own staged ones that no running store will
    // rename: their process has ended, or they are an hour old.
    Expected<void> deleteAll() const;

    // A key must be one plain file name: not empty, not "." or "..", no "/"
    // and no NUL. Anything else is refused with
    // "Invalid cache key: <key in quotes>", so nothing outside the folder is reached.

  private:
    URL directory_;
};

} // namespace kolvane

/*
 * Finds content types in a table built once, on first use, and answers conformance questions by
 * walking the parent links between its rows. Identifiers, extensions and MIME types each have a
 * map to rows; where rows share a key, table order decides which is tried first. A ContentType is
 * a pointer to one row, so equality compares addresses. Nothing writes to the table once it is
 * built, so lookups take no lock. A new type is one more row, and its parents need rows too, or
 * building the table aborts.
 */
#include "Platform/CoreServices/ContentType.hpp"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace kolvane {

// Field order is that of the braces in makeEntries(). A field put between these would shift every
// row; `parents` comes last because the rows leave it out.
struct ContentType::Entry {
    std::string identifier;
    std::vector<std::string> parentIdentifiers;
    // Written in lower case and without the dot: the table stores them as they stand, while
    // lookups lower-case what they are given.
    std::vector<std::string> extensions;
    // May carry parameters, which are cut off for the lookup key only.
    std::vector<std::string> mimeTypes;
    std::vector<const Entry*> parents; // resolved once, when the table is built
};

namespace {

using Entry = ContentType::Entry;

// Parents before children is not required: parents are resolved after the whole table is read.
std::deque<Entry> makeEntries() {
    // Row order matters where rows share a key: "text/plain" and "text/plain;charset=utf-8" both
    // get the key "text/plain", and public.plain-text is tried first because its row comes first.
    return {
        // The roots of the physical (item) and functional (content) hierarchies.
        {"public.item", {}, {}, {}},
        {"public.content", {}, {}, {}},
        {"public.data", {"public.item"}, {}, {"application/octet-stream"}},
        {"public.composite-content", {"public.content"}, {}, {}},
        {"public.directory", {"public.item"}, {}, {}},
        {"public.folder", {"public.directory"}, {}, {"inode/directory"}},
        {"public.volume", {"public.folder"}, {}, {}},
        {"public.symlink", {"public.item"}, {}, {"inode/symlink"}},
        {"com.apple.package", {"public.directory"}, {}, {}},
        {"com.apple.bundle", {"public.directory"}, {"bundle"}, {}},
        {"public.executable", {"public.item"}, {}, {}},
        {"com.apple.application", {"public.executable"}, {}, {}},
        {"com.apple.application-bundle",
         {"com.apple.application", "com.apple.bundle", "com.apple.package"},
         {"app"},
         {}},
        {"public.unix-executable", {"public.data", "public.executable"}, {}, {"application/x-executable"}},
        {"public.url", {"public.data"}, {}, {}},
        {"public.file-url", {"public.url"}, {}, {}},

        // Text.
        {"public.text", {"public.data", "public.content"}, {}, {}},
        {"public.plain-text", {"public.text"}, {"txt", "text"}, {"text/plain"}},
        {"public.utf8-plain-text", {"public.plain-text"}, {}, {"text/plain;charset=utf-8"}},
        {"public.utf16-plain-text", {"public.plain-text"}, {}, {}},
        {"public.log", {"public.plain-text"}, {"log"}, {"text/x-log"}},
        {"net.daringfireball.markdown", {"public.plain-text"}, {"md", "markdown"}, {"text/markdown"}},
        {"public.rtf", {"public.text"}, {"rtf"}, {"text/rtf", "application/rtf"}},
        {"public.html", {"public.text"}, {"html", "htm"}, {"text/html"}},
        {"public.xml", {"public.text"}, {"xml"}, {"application/xml", "text/xml"}},
        {"public.css", {"public.text"}, {"css"}, {"text/css"}},
        {"public.json", {"public.text"}, {"json"}, {"application/json"}},
        {"public.yaml", {"public.text"}, {"yaml", "yml"}, {"application/yaml", "application/x-yaml", "text/yaml"}},
        {"public.delimited-values-text", {"public.text"}, {}, {}},
        {"public.comma-separated-values-text", {"public.delimited-values-text"}, {"csv"}, {"text/csv"}},
        {"public.tab-separated-values-text", {"public.delimited-values-text"}, {"tsv"}, {"text/tab-separated-values"}},
        {"com.apple.property-list", {"public.data"}, {"plist"}, {}},

        // Source code.
        {"public.source-code", {"public.plain-text"}, {}, {}},
        {"public.script", {"public.source-code"}, {}, {}},
        {"public.shell-script", {"public.script"}, {"sh", "command"}, {"application/x-sh", "text/x-shellscript"}},
        {"public.bash-script", {"public.shell-script"}, {"bash"}, {}},
        {"public.zsh-script", {"public.shell-script"}, {"zsh"}, {}},
        {"public.python-script", {"public.script"}, {"py"}, {"text/x-python", "text/x-python3"}},
        {"public.ruby-script", {"public.script"}, {"rb"}, {"text/x-ruby", "application/x-ruby"}},
        {"public.perl-script", {"public.script"}, {"pl", "pm"}, {"text/x-perl", "application/x-perl"}},
        {"com.netscape.javascript-source",
         {"public.script"},
         {"js", "mjs", "cjs", "jsx"},
         {"text/javascript", "application/javascript", "application/x-javascript"}},
        {"com.microsoft.typescript", {"public.source-code"}, {"ts", "tsx", "mts", "cts"}, {"application/typescript"}},
        {"public.c-source", {"public.source-code"}, {"c"}, {"text/x-csrc"}},
        {"public.c-header", {"public.source-code"}, {"h"}, {"text/x-chdr"}},
        {"public.c-plus-plus-source", {"public.source-code"}, {"cpp", "cc", "cxx", "c++"}, {"text/x-c++src"}},
        {"public.c-plus-plus-header", {"public.source-code"}, {"hpp", "hh", "hxx", "h++"}, {"text/x-c++hdr"}},
        {"public.objective-c-source", {"public.source-code"}, {"m"}, {"text/x-objcsrc"}},
        {"public.swift-source", {"public.source-code"}, {"swift"}, {"text/x-swift"}},
        {"public.rust-source", {"public.source-code"}, {"rs"}, {"text/rust", "text/x-rust"}},
        {"public.go-source", {"public.source-code"}, {"go"}, {"text/x-go"}},
        {"com.sun.java-source", {"public.source-code"}, {"java"}, {"text/x-java"}},

        // Images.
        {"public.image", {"public.data", "public.content"}, {}, {}},
        {"public.png", {"public.image"}, {"png"}, {"image/png"}},
        {"public.jpeg", {"public.image"}, {"jpg", "jpeg", "jpe"}, {"image/jpeg"}},
        {"com.compuserve.gif", {"public.image"}, {"gif"}, {"image/gif"}},
        {"public.tiff", {"public.image"}, {"tiff", "tif"}, {"image/tiff"}},
        {"com.microsoft.bmp", {"public.image"}, {"bmp"}, {"image/bmp"}},
        {"org.webmproject.webp", {"public.image"}, {"webp"}, {"image/webp"}},
        {"public.heic", {"public.image"}, {"heic"}, {"image/heic"}},
        {"public.heif", {"public.image"}, {"heif"}, {"image/heif"}},
        {"public.svg-image", {"public.image", "public.xml"}, {"svg"}, {"image/svg+xml"}},
        {"com.microsoft.ico", {"public.image"}, {"ico"}, {"image/vnd.microsoft.icon", "image/x-icon"}},
        {"com.apple.icns", {"public.image"}, {"icns"}, {"image/x-icns"}},

        // Audio and video.
        {"public.audiovisual-content", {"public.data", "public.content"}, {}, {}},
        {"public.audio", {"public.audiovisual-content"}, {}, {}},
        {"public.mp3", {"public.audio"}, {"mp3"}, {"audio/mpeg"}},
        {"com.microsoft.waveform-audio", {"public.audio"}, {"wav"}, {"audio/wav", "audio/x-wav"}},
        {"public.movie", {"public.audiovisual-content"}, {}, {}},
        {"public.mpeg-4", {"public.movie"}, {"mp4"}, {"video/mp4"}},
        {"com.apple.quicktime-movie", {"public.movie"}, {"mov"}, {"video/quicktime"}},

        // Documents.
        {"com.adobe.pdf", {"public.data", "public.composite-content"}, {"pdf"}, {"application/pdf"}},

        // Archives.
        {"public.archive", {"public.data"}, {}, {}},
        {"public.zip-archive", {"public.archive"}, {"zip"}, {"application/zip"}},
        {"org.gnu.gnu-zip-archive", {"public.archive"}, {"gz", "gzip"}, {"application/gzip"}},
        {"public.tar-archive", {"public.archive"}, {"tar"}, {"application/x-tar"}},
        {"org.gnu.gnu-zip-tar-archive", {"public.archive"}, {"tgz"}, {"application/x-compressed-tar"}},
        {"public.bzip2-archive", {"public.archive"}, {"bz2"}, {"application/x-bzip2"}},
        {"org.tukaani.xz-archive", {"public.archive"}, {"xz"}, {"application/x-xz"}},
        {"org.7-zip.7-zip-archive", {"public.archive"}, {"7z"}, {"application/x-7z-compressed"}},
    };
}

// Changes only A to Z, whatever the locale; other bytes, such as those of a UTF-8 name, pass
// unchanged.
std::string lowercased(std::string_view text) {
    std::string result(text);
    std::ranges::transform(result, result.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    return result;
}

// "Text/Plain; charset=UTF-8" -> "text/plain".
std::string essenceOfMIMEType(std::string_view mimeType) {
    // Parameters go before the trimming, so that a space in front of the semicolon is then at the
    // end and goes too: "Text/Plain ;x=1" becomes "Text/Plain " and then "text/plain".
    if (auto semicolon = mimeType.find(';'); semicolon != std::string_view::npos)
        mimeType = mimeType.substr(0, semicolon);
    while (!mimeType.empty() && (mimeType.back() == ' ' || mimeType.back() == '\t'))
        mimeType.remove_suffix(1);
    while (!mimeType.empty() && (mimeType.front() == ' ' || mimeType.front() == '\t'))
        mimeType.remove_prefix(1);
    return lowercased(mimeType);
}

// The rows and three maps into them. The maps and the parent links hold addresses of elements of
// entries_, so a copied Table would still point into the original.
class Table {
  public:
    static const Table& shared() {
        // Built by the first caller; the language makes other threads wait until that is done.
        static const Table table;
        return table;
    }

    // Matches exactly, letter case included. Null means that no row has the identifier.
    const Entry* byIdentifier(std::string_view identifier) const {
        auto found = identifiers_.find(std::string(identifier));
        return found == identifiers_.end() ? nullptr : found->second;
    }
    // Expects a key already lower-cased and without its dot. Gives the rows in table order, or
    // null, never an empty list, when there are none.
    const std::vector<const Entry*>* byExtension(const std::string& extension) const {
        auto found = extensions_.find(extension);
        return found == extensions_.end() ? nullptr : &found->second;
    }
    // Expects a key made by essenceOfMIMEType(), as the constructor makes those of the map.
    const std::vector<const Entry*>* byMIMEType(const std::string& mimeType) const {
        auto found = mimeTypes_.find(mimeType);
        return found == mimeTypes_.end() ? nullptr : &found->second;
    }

  private:
    // Works in two passes, because a parent can be found by name only once its own row is in
    // identifiers_.
    Table() : entries_(makeEntries()) {
        for (const auto& entry : entries_) {
            // A duplicate identifier is a fault of the table above, found by the first test run.
            if (!identifiers_.emplace(entry.identifier, &entry).second) std::abort();
            for (const auto& extension : entry.extensions)
                extensions_[extension].push_back(&entry);
            // Keys go through the same function as the queries do, so both sides agree on case and
            // parameters.
            for (const auto& mimeType : entry.mimeTypes)
                mimeTypes_[essenceOfMIMEType(mimeType)].push_back(&entry);
        }
        for (auto& entry : entries_) {
            for (const auto& parent : entry.parentIdentifiers) {
                const Entry* resolved = byIdentifier(parent);
                // Stopping at a parent without a row keeps null out of `parents`, which
                // ancestors() follows unchecked.
                if (!resolved) std::abort();
                entry.parents.push_back(resolved);
            }
        }
    }

    std::deque<Entry> entries_; // stable addresses; never changed after construction
    std::unordered_map<std::string, const Entry*> identifiers_;
    std::unordered_map<std::string, std::vector<const Entry*>> extensions_;
    std::unordered_map<std::string, std::vector<const Entry*>> mimeTypes_;
};

// For identifiers written in this code: one without a row ends the process, so the result is never
// null.
const Entry* knownEntry(std::string_view identifier) {
    const Entry* entry = Table::shared().byIdentifier(identifier);
    if (!entry) std::abort(); // the well-known types are all in the table
    return entry;
}

// Breadth-first, so that nearer supertypes come first.
std::vector<const Entry*> ancestors(const Entry* entry) {
    std::vector<const Entry*> result;
    // Holding the entry itself from the start keeps it out of the result, and would end the walk
    // even if the parent links formed a circle.
    std::unordered_set<const Entry*> seen{entry};
    std::deque<const Entry*> pending(entry->parents.begin(), entry->parents.end());
    while (!pending.empty()) {
        const Entry* next = pending.front();
        pending.pop_front();
        // A row reached along several ways counts once, at its nearest place. public.svg-image
        // starts with public.image and public.xml queued and gives image, xml, data, content,
        // text, item; the data and content that text queues again are dropped here.
        if (!seen.insert(next).second) continue;
        result.push_back(next);
        pending.insert(pending.end(), next->parents.begin(), next->parents.end());
    }
    return result;
}

} // namespace

// An unknown identifier is an ordinary answer here, unlike in knownEntry().
std::optional<ContentType> ContentType::withIdentifier(std::string_view identifier) {
    if (const Entry* entry = Table::shared().byIdentifier(identifier)) return ContentType(entry);
    return std::nullopt;
}

namespace {

// ancestors() leaves out the entry itself, so equality is tested first. Each further call builds
// the whole list of supertypes anew.
bool entryConforms(const Entry* entry, const Entry* other) {
    if (entry == other) return true;
    const auto above = ancestors(entry);
    return std::ranges::find(above, other) != above.end();
}

// Gives an Entry rather than a ContentType, whose constructor is private to its members.
std::optional<const Entry*> firstConforming(const std::vector<const Entry*>* candidates,
                                            const std::optional<ContentType>& conformingTo) {
    if (!candidates) return std::nullopt;
    // The row inside a ContentType is private too, so it is found again by identifier. That
    // identifier came from this table, so null here means only that no constraint was given.
    const Entry* constraint = conformingTo ? Table::shared().byIdentifier(conformingTo->identifier()) : nullptr;
    for (const Entry* candidate : *candidates) {
        // For "text/plain" under public.utf8-plain-text, public.plain-text is passed over, as it
        // is the parent, and the second candidate is returned. Without the constraint the first
        // one is.
        if (!constraint || entryConforms(candidate, constraint)) return candidate;
    }
    return std::nullopt;
}

} // namespace

std::optional<ContentType> ContentType::withFilenameExtension(std::string_view extension,
                                                              std::optional<ContentType> conformingTo) {
    // Lets ofItem() pass what path.extension() gives, dot included. Only one dot is dropped.
    if (extension.starts_with('.')) extension.remove_prefix(1);
    // Reached for a name without an extension and for a lone dot.
    if (extension.empty()) return std::nullopt;
    if (auto entry = firstConforming(Table::shared().byExtension(lowercased(extension)), conformingTo))
        return ContentType(*entry);
    return std::nullopt;
}

std::optional<ContentType> ContentType::withMIMEType(std::string_view mimeType,
                                                     std::optional<ContentType> conformingTo) {
    // A charset does not narrow the answer: "text/plain;charset=utf-8" alone still gives
    // public.plain-text.
    if (auto entry = firstConforming(Table::shared().byMIMEType(essenceOfMIMEType(mimeType)), conformingTo))
        return ContentType(*entry);
    return std::nullopt;
}

std::optional<ContentType> ContentType::ofItem(const std::filesystem::path& path) {
    std::error_code error;
    // Follows links, so a link to a folder counts as a folder, while the extension used below is
    // that of the path as given. Failures come back in `error` instead of being thrown.
    auto status = std::filesystem::status(path, error);
    // A link that leads nowhere and a path whose status cannot be read give no type either.
    if (error || !std::filesystem::exists(status)) return std::nullopt;
    if (std::filesystem::is_directory(status)) {
        // A folder named like a bundle ("Name.app") is that bundle.
        if (auto bundle = withFilenameExtension(path.extension().string(), directory())) return bundle;
        // A folder named "photo.png" ends here as well, since public.png does not conform to
        // public.directory.
        return folder();
    }
    // Only the last extension counts: "a.tar.gz" is looked up as ".gz" and gives
    // org.gnu.gnu-zip-archive.
    if (auto type = withFilenameExtension(path.extension().string())) {
        // An extension that only names folders ("x.app" as a plain file) says nothing about a file.
        if (!type->conforms(directory())) return type;
    }
    // Also the answer for anything else that is not a folder, such as a device or a socket.
    return data();
}

// This and the functions below find their row by name at each call, so an identifier changed in
// the table must change here too, or the call aborts.
ContentType ContentType::item() {
    return ContentType(knownEntry("public.item"));
}
ContentType ContentType::content() {
    return ContentType(knownEntry("public.content"));
}
// Conforms to public.item but not to public.content; text and images name both parents.
ContentType ContentType::data() {
    return ContentType(knownEntry("public.data"));
}
// Wider than folder(): bundles and packages conform to this type but not to public.folder, which
// is why ofItem() uses it as the constraint.
ContentType ContentType::directory() {
    return ContentType(knownEntry("public.directory"));
}
ContentType ContentType::folder() {
    return ContentType(knownEntry("public.folder"));
}
ContentType ContentType::text() {
    return ContentType(knownEntry("public.text"));
}
ContentType ContentType::plainText() {
    return ContentType(knownEntry("public.plain-text"));
}
ContentType ContentType::utf8PlainText() {
    return ContentType(knownEntry("public.utf8-plain-text"));
}
// Lies below public.plain-text, whereas public.json lies directly below public.text and is neither
// plain text nor source code here.
ContentType ContentType::sourceCode() {
    return ContentType(knownEntry("public.source-code"));
}
ContentType ContentType::json() {
    return ContentType(knownEntry("public.json"));
}
ContentType ContentType::image() {
    return ContentType(knownEntry("public.image"));
}
ContentType ContentType::png() {
    return ContentType(knownEntry("public.png"));
}
ContentType ContentType::jpeg() {
    return ContentType(knownEntry("public.jpeg"));
}
ContentType ContentType::archive() {
    return ContentType(knownEntry("public.archive"));
}
ContentType ContentType::zip() {
    return ContentType(knownEntry("public.zip-archive"));
}
ContentType ContentType::url() {
    return ContentType(knownEntry("public.url"));
}
ContentType ContentType::fileURL() {
    return ContentType(knownEntry("public.file-url"));
}
// Not below public.data, because an application bundle, which is a directory, conforms to it as
// well.
ContentType ContentType::executable() {
    return ContentType(knownEntry("public.executable"));
}
ContentType ContentType::applicationBundle() {
    return ContentType(knownEntry("com.apple.application-bundle"));
}

// The reference points into the shared table, so it outlives this ContentType.
const std::string& ContentType::identifier() const {
    return entry_->identifier;
}

// Looks at the type's own row only, never at its supertypes: public.jpeg gives "jpg", and
// public.image, which lists none, gives nothing.
std::optional<std::string> ContentType::preferredFilenameExtension() const {
    if (entry_->extensions.empty()) return std::nullopt;
    return entry_->extensions.front();
}

// Gives the string as the table has it, parameters included: "text/plain;charset=utf-8" for
// public.utf8-plain-text.
std::optional<std::string> ContentType::preferredMIMEType() const {
    if (entry_->mimeTypes.empty()) return std::nullopt;
    return entry_->mimeTypes.front();
}

const std::vector<std::string>& ContentType::filenameExtensions() const {
    return entry_->extensions;
}
const std::vector<std::string>& ContentType::mimeTypes() const {
    return entry_->mimeTypes;
}

// Keeps the order of ancestors(); empty for the two roots, public.item and public.content.
std::vector<ContentType> ContentType::supertypes() const {
    std::vector<ContentType> result;
    for (const Entry* entry : ancestors(entry_))
        result.push_back(ContentType(entry));
    return result;
}

// Goes upwards only: public.png conforms to public.image, not the other way round.
bool ContentType::conforms(const ContentType& other) const {
    return entryConforms(entry_, other.entry_);
}

} // namespace kolvane

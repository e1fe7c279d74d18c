// The system workspace over GIO: default applications and desktop files from
// GIO's application database, programs started by GIO's spawning (argument
// vectors, never a shell), the file manager reached over GDBus.
#include "Platform/AppKit/ApplicationLookup.hpp"
#include "Platform/AppKit/Workspace.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace kolvane {

namespace {

constexpr const char* kErrorDomain = "Workspace";
constexpr int kFileManagerTimeoutMilliseconds = 5000;

// Not called for null, since unique_ptr skips its deleter then; a GObjectPtr takes over a
// reference already held and adds none.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Drops the reference held by each element and then frees the nodes, which suits lists handed over
// whole, such as that of g_app_info_get_all.
struct GListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using GAppInfoList = std::unique_ptr<GList, GListFree>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

// Takes ownership of raw and frees it on return. With a GError the result keeps GLib's own domain
// and code, and the message reads "context: message"; a null raw gives code 0 in this file's
// domain with the context alone.
ErrorPtr toError(GError* raw, std::string_view context) {
    std::unique_ptr<GError, GErrorFree> error(raw);
    if (!error) return makeError(kErrorDomain, 0, std::string(context));
    std::string message(context);
    if (!message.empty()) message += ": ";
    message += error->message ? error->message : "unknown error";
    return makeError(g_quark_to_string(error->domain), error->code, std::move(message));
}

// "org.example.Editor" becomes "org.example.Editor.desktop", and a text that already ends so is
// unchanged. An empty text would become ".desktop", so callers test for emptiness on the
// identifier they were given, not on this result.
std::string withDesktopSuffix(std::string_view identifier) {
    std::string text(identifier);
    if (!text.ends_with(".desktop")) text += ".desktop";
    return text;
}

std::optional<URL> urlOf(GAppInfo* info) {
    // Null is accepted, so that a failed lookup can be passed straight in and comes out as no URL.
    if (!info || !G_IS_DESKTOP_APP_INFO(info)) return std::nullopt;
    const char* filename = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info));
    if (!filename) return std::nullopt;
    return URL::fileURL(filename, false);
}

std::string caseFolded(std::string_view text) {
    // The length is passed because a string_view need not end in a null byte. GLib allocates the
    // folded text, which is copied and then freed here; it serves for comparison, not for display.
    gchar* folded = g_utf8_casefold(text.data(), static_cast<gssize>(text.size()));
    std::string result = folded ? folded : "";
    g_free(folded);
    return result;
}

// The file name of the application's program. GIO gives the first word of the
// Exec line as it is written, quotes and all, so it is split as the desktop
// entry rules say (shell-like quoting; nothing is run).
std::optional<std::string> programName(GAppInfo* info) {
    const char* executable = g_app_info_get_executable(info);
    if (!executable || !*executable) return std::nullopt;
    std::string program = executable;
    gchar** words = nullptr;
    // A successful parse yields at least one word, so words[0] exists. "/opt/My App/run" written
    // with its quotes comes out without them and gives "run"; text that does not parse, such as
    // one with an unclosed quote, is used as it stands.
    if (g_shell_parse_argv(executable, nullptr, &words, nullptr)) {
        program = words[0];
        g_strfreev(words);
    }
    return std::filesystem::path(program).filename().string();
}

// Owns the texts of a list of URIs for GIO.
class URIList {
  public:
    explicit URIList(std::vector<std::string> uris) : uris_(std::move(uris)) {
        // The nodes point into the strings' own buffers, so uris_ must not change once the list is
        // built. A copied object would share the nodes and free them twice, hence the deleted copy
        // operations.
        for (auto& uri : uris_)
            list_ = g_list_append(list_, uri.data());
    }
    // Frees the nodes alone; the texts belong to uris_.
    ~URIList() { g_list_free(list_); }
    URIList(const URIList&) = delete;
    URIList& operator=(const URIList&) = delete;
    GList* get() const { return list_; }

  private:
    std::vector<std::string> uris_;
    GList* list_ = nullptr;
};

// The caller owns the returned reference. A URL that is not a file URL and a file that GIO cannot
// load as a desktop entry both end in the same error, code 2.
Expected<GObjectPtr<GDesktopAppInfo>> desktopApplication(const URL& applicationURL) {
    if (applicationURL.isFileURL()) {
        if (auto* info = g_desktop_app_info_new_from_filename(applicationURL.path().c_str()))
            return GObjectPtr<GDesktopAppInfo>(info);
    }
    return std::unexpected(makeError(kErrorDomain, 2, "Not an application: " + applicationURL.absoluteString()));
}

// Borrows info. No URIs make a null list, which is GIO's empty list, so the application starts
// without any documents.
Expected<void> launch(GDesktopAppInfo* info, std::vector<std::string> uris) {
    URIList list(std::move(uris));
    GError* error = nullptr;
    if (!g_app_info_launch_uris(G_APP_INFO(info), list.get(), nullptr, &error))
        return std::unexpected(toError(error, std::string("Cannot launch ") + g_app_info_get_name(G_APP_INFO(info))));
    return {};
}

// A text with a URL scheme is a URL, anything else the path of a file.
std::string uriOfArgument(const std::string& argument) {
    if (auto url = URL::parse(argument); url && url->scheme()) return argument;
    // A file URL needs an absolute path, so a relative one is resolved against this process's
    // current directory: with /tmp as that directory, "notes.txt" stands for /tmp/notes.txt. The
    // file need not exist.
    return URL::fileURL(std::filesystem::absolute(argument), false).absoluteString();
}

bool isExecutableFile(const std::string& path) {
    struct stat status;
    // The regular-file test matters because access() with X_OK also succeeds for a directory that
    // may be searched. stat() follows symbolic links, so a link to a program passes.
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Only a bus that is there: GIO would otherwise try to start one for an X11 display.
bool hasSessionBus() {
    // The variable being set is enough here; an address that nobody answers shows up later as a
    // failed connection. Without it, the socket named "bus" in the runtime directory must exist.
    if (ProcessInfo::environment("DBUS_SESSION_BUS_ADDRESS")) return true;
    auto runtime = ProcessInfo::environment("XDG_RUNTIME_DIR");
    if (!runtime) return false;
    struct stat status;
    const auto socket = std::filesystem::path(*runtime) / "bus";
    return ::stat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// A connection of its own to the session bus of the moment, closed after the call:
// the process-wide shared one outlives its bus (every later call would fail on it,
// and it ends the process when that bus goes away).
GObjectPtr<GDBusConnection> connectToSessionBus(GError** error) {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error);
    if (!address) return GObjectPtr<GDBusConnection>(nullptr);
    GObjectPtr<GDBusConnection> connection(
        g_dbus_connection_new_for_address_sync(address,
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, error));
    g_free(address);
    return connection;
}

Expected<void> showItemsOverDBus(const std::vector<URL>& fileURLs) {
    GError* error = nullptr;
    auto connection = connectToSessionBus(&error);
    if (!connection) return std::unexpected(toError(error, "No session bus"));
    // Declared after connection and so destroyed before it: the connection is closed while its
    // reference is still held, on every return path below.
    struct Closing {
        GDBusConnection* connection;
        ~Closing() { g_dbus_connection_close_sync(connection, nullptr, nullptr); }
    } closing{connection.get()};
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& url : fileURLs)
        g_variant_builder_add(&uris, "s", url.absoluteString().c_str());
    // Blocks the calling thread for up to 5000 ms. g_variant_new consumes the builder and the call
    // takes over the floating variant it returns, so neither is freed here; the reply is owned and
    // must be released.
    GVariant* reply =
        g_dbus_connection_call_sync(connection.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                    "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMilliseconds, nullptr, &error);
    if (!reply) return std::unexpected(toError(error, "The file manager cannot show the items"));
    g_variant_unref(reply);
    return {};
}

// Has no fields: each request asks GIO or ApplicationLookup afresh, so applications installed
// meanwhile can be found without resetting anything here.
class GIOWorkspace final : public Workspace {
  public:
    Expected<void> open(const URL& url) override {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(url.absoluteString().c_str(), nullptr, &error))
            return std::unexpected(toError(error, "Cannot open " + url.absoluteString()));
        return {};
    }

    Expected<void> open(const std::vector<URL>& urls, const URL& applicationURL) override {
        auto info = desktopApplication(applicationURL);
        if (!info) return std::unexpected(info.error());
        std::vector<std::string> uris;
        for (const auto& url : urls)
            uris.push_back(url.absoluteString());
        return launch(info->get(), std::move(uris));
    }

    Expected<void> open(const std::vector<URL>& urls, std::string_view withAppBundleIdentifier) override {
        const auto identifier = withDesktopSuffix(withAppBundleIdentifier);
        // Emptiness is tested on the argument, since identifier already carries the suffix. An
        // unknown identifier also gives null and ends in the same error.
        GObjectPtr<GDesktopAppInfo> info(withAppBundleIdentifier.empty() ? nullptr
                                                                         : g_desktop_app_info_new(identifier.c_str()));
        if (!info)
            return std::unexpected(makeError(kErrorDomain, 2, "No application with the identifier " + identifier));
        std::vector<std::string> uris;
        for (const auto& url : urls)
            uris.push_back(url.absoluteString());
        return launch(info.get(), std::move(uris));
    }

    Expected<void> launchApplication(const URL& applicationURL, const std::vector<std::string>& arguments) override {
        // A file URL without the .desktop ending is run as a program and gets its arguments
        // unchanged. A desktop entry gets them as URIs instead, so "notes.txt" reaches it as a
        // file URL. URLs that are not file URLs fail in desktopApplication.
        if (applicationURL.isFileURL() && !applicationURL.path().ends_with(".desktop")) {
            return spawnDetached(applicationURL.path(), arguments);
        }
        auto info = desktopApplication(applicationURL);
        if (!info) return std::unexpected(info.error());
        std::vector<std::string> uris;
        for (const auto& argument : arguments)
            uris.push_back(uriOfArgument(argument));
        return launch(info->get(), std::move(uris));
    }

    Expected<void> activateFileViewerSelecting(const std::vector<URL>& fileURLs) override {
        // A D-Bus failure, a timeout included, is dropped and leads to the folders below; the
        // caller sees only what opening those gives.
        if (hasSessionBus() && showItemsOverDBus(fileURLs)) return {};
        // No file manager service: open each folder that holds an item, once.
        std::vector<URL> folders;
        for (const auto& url : fileURLs) {
            auto folder = url.deletingLastPathComponent();
            // The linear search keeps the folders in the order of their first item: /a/x, /b/y,
            // /a/z opens /a and then /b.
            if (std::ranges::find(folders, folder) == folders.end()) folders.push_back(std::move(folder));
        }
        Expected<void> outcome;
        for (const auto& folder : folders) {
            auto opened = open(folder);
            // A failure does not stop the remaining folders, and the first one is what is
            // reported: if the first and third of three fail, the second still opens and the first
            // error is returned. No folders at all counts as success.
            if (!opened && outcome) outcome = std::move(opened);
        }
        return outcome;
    }

    std::optional<URL> urlForApplication(std::string_view bundleIdentifier) const override {
        if (bundleIdentifier.empty()) return std::nullopt;
        GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new(withDesktopSuffix(bundleIdentifier).c_str()));
        return urlOf(G_APP_INFO(info.get()));
    }

    // A file is looked up by its content type, any other URL by its scheme; a URL with neither has
    // no application.
    std::optional<URL> urlForApplicationToOpen(const URL& url) const override {
        const auto lookup = ApplicationLookup::system();
        std::optional<Application> application;
        if (url.isFileURL())
            application = lookup->defaultApplication(lookup->contentType(url.filePath()));
        else if (auto scheme = url.scheme())
            application = lookup->defaultApplicationForURLScheme(*scheme);
        if (!application) return std::nullopt;
        return URL::fileURL(application->path, false);
    }

    // Tries the identifier first, then scans all applications. A display name matches regardless
    // of case and ends the scan; a program name must match exactly and is held back, because a
    // display name further on takes precedence.
    std::optional<URL> urlForApplicationNamed(std::string_view name) const override {
        if (name.empty()) return std::nullopt;
        if (auto byIdentifier = urlForApplication(name)) return byIdentifier;
        const std::string folded = caseFolded(name);
        GAppInfoList all(g_app_info_get_all());
        std::optional<URL> byProgram;
        for (GList* node = all.get(); node; node = node->next) {
            auto* info = static_cast<GAppInfo*>(node->data);
            const char* displayName = g_app_info_get_name(info);
            if (displayName && caseFolded(displayName) == folded) return urlOf(info);
            // An absent program name compares unequal to any name. If the matching entry has no
            // file, byProgram stays empty and a later match can still fill it.
            if (!byProgram && programName(info) == name) byProgram = urlOf(info);
        }
        return byProgram;
    }

    std::optional<std::string> applicationIdentifier(const URL& applicationURL) const override {
        auto info = desktopApplication(applicationURL);
        if (!info) return std::nullopt;
        // The identifier belongs to info, so it is copied into a string before info is released.
        const char* identifier = g_app_info_get_id(G_APP_INFO(info->get()));
        if (!identifier) return std::nullopt;
        return std::string(identifier);
    }

  private:
    static Expected<void> spawnDetached(const std::string& path, const std::vector<std::string>& arguments) {
        if (!isExecutableFile(path))
            return std::unexpected(makeError(kErrorDomain, 3, "Cannot launch " + path + ": not an executable file"));
        // The path is argv[0] as well as the program to run, as no search of PATH is requested.
        // texts must be complete before pointers are taken, since growing it could move the
        // strings; argv ends with the null that GLib expects.
        std::vector<std::string> texts{path};
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        std::vector<gchar*> argv;
        for (auto& text : texts)
            argv.push_back(text.data());
        argv.push_back(nullptr);
        // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the program through an
        // intermediate child, so nothing is left to reap; its standard input is
        // /dev/null and descriptors other than 0, 1 and 2 are closed.
        GError* error = nullptr;
        // The null directory and environment make the program inherit those of this process.
        // Success means that it was started; its exit status is not observed.
        if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error))
            return std::unexpected(toError(error, "Cannot launch " + path));
        return {};
    }
};

} // namespace

// The one instance is made at the first call, which C++ guarantees to happen once even when
// threads race, and it is shared by all callers.
std::shared_ptr<Workspace> Workspace::system() {
    static const std::shared_ptr<Workspace> workspace = std::make_shared<GIOWorkspace>();
    return workspace;
}

} // namespace kolvane

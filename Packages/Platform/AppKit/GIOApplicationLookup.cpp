// The system application lookup over GIO's desktop-file database. GIO watches
// the application folders itself, so desktop files installed while the process
// runs are found without a restart.
//
// GIO answers "which applications open this type" from the folders' mimeinfo.cache,
// which only exists where the desktop database tool has run. The MimeType lines
// of the desktop files themselves are read as well, so an application is found
// on machines without that cache and before the cache is rebuilt.
#include "Platform/AppKit/ApplicationLookup.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <system_error>

namespace kolvane {

namespace {

constexpr std::string_view kUnknownContentType = "application/octet-stream";

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeString {
    void operator()(gchar* text) const { g_free(text); }
};
using OwnedText = std::unique_ptr<gchar, GFreeString>;

struct GListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using GAppInfoList = std::unique_ptr<GList, GListFree>;

// Only applications described by a desktop file have a path to stand for them.
std::optional<Application> makeApplication(GAppInfo* info) {
    if (!info || !G_IS_DESKTOP_APP_INFO(info)) return std::nullopt;
    const char* filename = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info));
    if (!filename) return std::nullopt;
    const char* identifier = g_app_info_get_id(info);
    const char* name = g_app_info_get_name(info);
    return Application{identifier ? identifier : "", name ? name : "", filename};
}

// GIO's own content types are MIME types on this platform; the conversion keeps that a fact.
std::string mimeTypeOf(const char* contentType) {
    if (!contentType) return std::string(kUnknownContentType);
    OwnedText mime(g_content_type_get_mime_type(contentType));
    return mime ? std::string(mime.get()) : std::string(contentType);
}

enum class Match { none, exact, parent };

// How the MimeType line of the application's desktop file covers the type.
Match declaredMatch(GAppInfo* info, const std::string& type) {
    if (!G_IS_DESKTOP_APP_INFO(info)) return Match::none;
    gchar** declared = g_desktop_app_info_get_string_list(G_DESKTOP_APP_INFO(info), "MimeType", nullptr);
    if (!declared) return Match::none;
    Match match = Match::none;
    for (gchar** entry = declared; *entry && match != Match::exact; ++entry) {
        if (**entry == '\0') continue;
        if (g_content_type_equals(type.c_str(), *entry))
            match = Match::exact;
        else if (g_content_type_is_a(type.c_str(), *entry))
            match = Match::parent;
    }
    g_strfreev(declared);
    return match;
}

class GIOApplicationLookup final : public ApplicationLookup {
  public:
    std::string contentType(const std::filesystem::path& path) const override {
        std::error_code error;
        if (std::filesystem::exists(path, error)) {
            GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
            GObjectPtr<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                                         G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
            if (info) {
                if (const char* type = g_file_info_get_content_type(info.get())) return mimeTypeOf(type);
            }
        }
        gboolean uncertain = false;
        OwnedText guessed(g_content_type_guess(path.filename().c_str(), nullptr, 0, &uncertain));
        return mimeTypeOf(guessed.get());
    }

    std::optional<Application> defaultApplication(std::string_view contentType) const override {
        const std::string type(contentType);
        GObjectPtr<GAppInfo> info(g_app_info_get_default_for_type(type.c_str(), false));
        if (auto application = makeApplication(info.get())) return application;
        // No default set and no cache to pick one from: the preferred application that opens it.
        auto all = applications(contentType);
        if (all.empty()) return std::nullopt;
        return std::move(all.front());
    }

    std::vector<Application> applications(std::string_view contentType) const override {
        const std::string type(contentType);
        std::vector<Application> result;
        auto add = [&](GAppInfo* info) {
            auto application = makeApplication(info);
            if (application && std::ranges::none_of(result, [&](const Application& listed) {
                    return listed.identifier == application->identifier;
                }))
                result.push_back(std::move(*application));
        };
        GAppInfoList known(g_app_info_get_all_for_type(type.c_str()));
        for (GList* node = known.get(); node; node = node->next)
            add(static_cast<GAppInfo*>(node->data));

        // Then those that name the type itself, then those that name a type it is a kind of
        // (an editor of text/plain opens text/x-python too).
        GAppInfoList all(g_app_info_get_all());
        std::vector<GAppInfo*> ofParentTypes;
        for (GList* node = all.get(); node; node = node->next) {
            auto* info = static_cast<GAppInfo*>(node->data);
            switch (declaredMatch(info, type)) {
            case Match::exact:
                add(info);
                break;
            case Match::parent:
                ofParentTypes.push_back(info);
                break;
            case Match::none:
                break;
            }
        }
        for (GAppInfo* info : ofParentTypes)
            add(info);
        return result;
    }

    std::optional<Application> defaultApplicationForURLScheme(std::string_view scheme) const override {
        const std::string text(scheme);
        GObjectPtr<GAppInfo> info(g_app_info_get_default_for_uri_scheme(text.c_str()));
        if (auto application = makeApplication(info.get())) return application;
        // Desktop files declare the schemes they handle as this pseudo content type.
        return defaultApplication("x-scheme-handler/" + text);
    }
};

} // namespace

std::shared_ptr<ApplicationLookup> ApplicationLookup::system() {
    static const auto lookup = std::make_shared<GIOApplicationLookup>();
    return lookup;
}

} // namespace kolvane

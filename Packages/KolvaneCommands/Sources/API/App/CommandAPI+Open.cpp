/*
 * Opens URLs, files and applications, or shows files in the file manager, and reports the outcome
 * through a completion. The dictionary form parses a Launch, the typed form picks a method by its
 * kind, and that method closes the window on the main thread before it starts the work. The
 * closures hold copies of what they need and not the command, so an opening under way does not
 * depend on the command staying alive.
 */
#include "KolvaneCommands/API/CommandAPI.hpp"

#include "KolvaneKit/Extensions/Workspace+Additions.hpp"
#include "KolvaneKit/Helpers/MainThread.hpp"
#include "Platform/AppKit/Workspace.hpp"

namespace kolvane {

namespace {

// Typed callers may pass an empty completion; calling it unchecked would throw or be undefined,
// depending on its type.
void complete(CommandAPI::OpenCompletion& completion, Result<Unit> result) {
    if (completion) completion(std::move(result));
}

} // namespace

void CommandAPI::open(ValueMap arguments, Completion completion) {
    auto launchArgument = arguments.find("launch");
    if (launchArgument == arguments.end() || !launchArgument->second.asMap())
        return completion(std::unexpected(KolvaneError("Missing launch info")));
    auto launch = Launch::fromArguments(*launchArgument->second.asMap());
    if (!launch) return completion(std::unexpected(launch.error().wrapped("Invalid launch info")));
    // Adapts the two completion types: success carries no value here, so it is answered with true,
    // while an error passes through unchanged.
    open(std::move(*launch), [completion = std::move(completion)](Result<Unit> opened) mutable {
        if (!opened) return completion(std::unexpected(std::move(opened).error()));
        completion(Value(true));
    });
}

void CommandAPI::open(Launch launch, OpenCompletion completion) {
    // The visitor takes the kind and the completion by reference and moves out of them. That works
    // because `launch` is this call's own copy and just one branch runs, so the completion is
    // moved once.
    std::visit(
        [&](auto& kind) {
            using Kind = std::decay_t<decltype(kind)>;
            // A file already holds a file URL by now, so it takes the same way as any other URL.
            // The last branch catches whatever kind is left: a new one in Launch::Kind needs its
            // own branch here.
            if constexpr (std::is_same_v<Kind, Launch::OpenURL> || std::is_same_v<Kind, Launch::OpenFile>)
                openURL(std::move(kind.url), std::move(completion));
            else if constexpr (std::is_same_v<Kind, Launch::OpenApp>)
                openApp(std::move(kind.name), std::move(kind.arguments), std::move(completion));
            else
                openInFinder(std::move(kind.urls), std::move(completion));
        },
        launch.kind);
}

void CommandAPI::openURL(URL url, OpenCompletion completion) {
    mainCurrentOrAsync([url = std::move(url), completion = std::move(completion)]() mutable {
        // Closed before the outcome is known, so a failure is shown as a HUD and not in the
        // window.
        appManager()->closeWindow(false);
        // `url` is copied into the callback, not moved: the order in which arguments are evaluated
        // is unspecified, and a move could empty the one passed to openAsync.
        openAsync(url, "", [url, completion = std::move(completion)](Result<Unit> opened) mutable {
            if (opened) return complete(completion, Unit{});
            appManager()->showHUD("Cannot open URL " + url.absoluteString());
            complete(completion, std::unexpected(opened.error().wrapped("Cannot open URL")));
        });
    });
}

void CommandAPI::openApp(std::string name, std::vector<std::string> arguments, OpenCompletion completion) {
    mainCurrentOrAsync([name = std::move(name), arguments = std::move(arguments),
                        completion = std::move(completion)]() mutable {
        appManager()->closeWindow(false);
        // Starting the application waits for the desktop: off the main thread, back on it to report.
        auto workspace = Workspace::shared();
        // The first closure does the work and its result goes to the second. Both need `name`, so
        // each has a copy; `arguments` serves only the first and is moved.
        workspace->inBackground(
            [name, arguments = std::move(arguments)](Workspace& workspace) {
                return workspace.launchApplicationNamed(name, arguments);
            },
            [name, completion = std::move(completion)](Expected<void> launched) mutable {
                if (launched) return complete(completion, Unit{});
                appManager()->showHUD("Cannot open " + name);
                complete(completion, std::unexpected(KolvaneError::wrapping(launched.error(), "Cannot open " + name)));
            });
    });
}

void CommandAPI::openInFinder(std::vector<URL> urls, OpenCompletion completion) {
    mainCurrentOrAsync([urls = std::move(urls), completion = std::move(completion)]() mutable {
        appManager()->closeWindow(false);
        auto workspace = Workspace::shared();
        // Unlike the other two ways of opening, a failure here shows no HUD: only the completion
        // learns of it.
        workspace->inBackground(
            [urls = std::move(urls)](Workspace& workspace) { return workspace.activateFileViewerSelecting(urls); },
            [completion = std::move(completion)](Expected<void> shown) mutable {
                // The file manager may be missing or refuse: that is no success.
                if (!shown)
                    return complete(completion,
                                    std::unexpected(KolvaneError::wrapping(shown.error(), "Cannot show files")));
                complete(completion, Unit{});
            });
    });
}

} // namespace kolvane

/*
 * Takes a copy request through three layers: the dictionary form validates it, the typed form
 * unpacks it, and copyToClipboard hands it to the main thread, where the copy and its confirmation
 * happen together. Typed callers can enter at either lower layer and skip the argument checks. The
 * completion says that the request was accepted, not that the pasteboard took it.
 */
#include "KolvaneCommands/API/CommandAPI.hpp"

#include "KolvaneKit/Extensions/Pasteboard+Additions.hpp"
#include "KolvaneKit/Helpers/MainThread.hpp"
#include "Platform/AppKit/Pasteboard.hpp"

namespace kolvane {

namespace {

// On the main thread: the copy, then its confirmation.
void copyAndConfirm(const std::string& content, const std::optional<std::string>& name, bool shouldCloseWindow) {
    copyToClipboard(std::string_view(content));
    // With the name "Link" this reads "Copied Link to clipboard".
    auto confirmation = name ? "Copied " + *name + " to clipboard" : std::string("Copied to clipboard");
    const auto manager = CommandAPI::appManager();
    // A toast is used only while the window stays open; once it is closed, the HUD carries the
    // confirmation.
    if (shouldCloseWindow) {
        manager->closeWindow(false);
        return manager->showClipboardHUD(std::move(confirmation));
    }
    // Not the command's current toast: hiding or changing its toast does not reach it.
    manager->showToast(ToastStyle::success, std::move(confirmation), content);
}

} // namespace

void CommandAPI::setClipboardContents(ValueMap arguments, Completion completion) {
    auto contentsArgument = arguments.find("contents");
    if (contentsArgument == arguments.end() || !contentsArgument->second.asMap())
        return completion(std::unexpected(KolvaneError("Missing contents info")));
    auto contents = ClipboardContents::fromArguments(*contentsArgument->second.asMap());
    if (!contents) return completion(std::unexpected(contents.error().wrapped("Invalid contents info")));
    auto flag = arguments.find("shouldCloseWindow");
    // Absent and non-boolean flags both mean that the window stays open.
    const bool shouldCloseWindow = flag != arguments.end() && flag->second.asBool().value_or(false);
    setClipboardContents(std::move(*contents), shouldCloseWindow);
    completion(Value(true));
}

void CommandAPI::setClipboardContents(ClipboardContents contents, bool shouldCloseWindow) {
    copyToClipboard(std::move(contents.text), std::move(contents.name), shouldCloseWindow);
}

void CommandAPI::copyToClipboard(std::string content, std::optional<std::string> name, bool shouldCloseWindow) {
    // The closure owns its strings and does not capture the command, so it may run after the
    // command is gone.
    mainCurrentOrAsync([content = std::move(content), name = std::move(name), shouldCloseWindow] {
        copyAndConfirm(content, name, shouldCloseWindow);
    });
}

void CommandAPI::clearClipboardContents() {
    Pasteboard::general()->clearContents();
}

} // namespace kolvane

#include "KolvaneCommands/API/CommandAPI.hpp"
#include "KolvaneCommands/API/App/LocalStorage.hpp"

#include "KolvaneKit/Helpers/Optional+Additions.hpp"
#include "KolvaneKit/Logging/FileLogger.hpp"
#include "Platform/Foundation/UserDefaults.hpp"

KOLVANE_FILE_LOGGER(::kolvane::Logger::Category::commands())

namespace kolvane {

namespace {

constexpr std::string_view kSystemLogSubsystemPrefix = "com.kolvane.extensions.";

} // namespace

std::shared_ptr<CommandAPI> CommandAPI::make(ExtensionId id, ExtensionPackage package,
                                             const std::shared_ptr<KolvaneCommandView>& view) {
    return std::shared_ptr<CommandAPI>(new CommandAPI(std::move(id), std::move(package), view));
}

CommandAPI::CommandAPI(ExtensionId id, ExtensionPackage package, const std::shared_ptr<KolvaneCommandView>& view)
    : id_(std::move(id)), package_(std::move(package)), view_(view) {
    logger().debug("Init: " + id_.rawValue());
}

CommandAPI::~CommandAPI() {
    cancelHTTPRequests();
    clearTimeouts();
    // Hidden on the releasing thread: the launcher accepts it from any thread.
    if (auto toast = currentToast()) toast->hide();
    logger().debug("Deinit: " + id_.rawValue());
}

std::string CommandAPI::extensionDirectory() const {
    return "extensions/" + (package_.id.id == ExtensionId::kDevId ? package_.id.name : package_.id.id);
}

std::shared_ptr<AppManager> CommandAPI::appManager() {
    return KolvaneAPI::shared()->appManager();
}

std::shared_ptr<CommandToast> CommandAPI::currentToast() const {
    std::lock_guard guard(toastLock_);
    return currentToast_.lock();
}

void CommandAPI::setCurrentToast(const std::shared_ptr<CommandToast>& toast) {
    std::lock_guard guard(toastLock_);
    currentToast_ = toast;
}

void CommandAPI::uninstall() {
    // A command of the extension that still runs, here or in another launcher,
    // can no longer write items that no installed extension would own.
    auto removed = [&]() -> Result<Unit> {
        auto store = KOLVANE_TRY(LocalStorage::standard());
        return store->forget(localStorageKey());
    }();
    if (!removed) logger().error("Could not remove stored data: " + id_.rawValue(), removed.error());
    logger().info("Uninstall: " + id_.rawValue());
}

void CommandAPI::clearTimeouts() {
    std::unordered_map<std::string, std::shared_ptr<DispatchWorkItem>> pending;
    {
        std::lock_guard guard(lock_);
        pending.swap(timeoutTasks_);
    }
    // Outside the lock: cancelling releases the handlers and whatever they hold.
    for (auto& [timeoutId, item] : pending)
        item->cancel();
}

bool CommandAPI::hasPendingWork() {
    if (*callsInProgress_ > 0) return true;
    std::lock_guard guard(lock_);
    return !httpRequests_.empty() || !timeoutTasks_.empty();
}

std::shared_ptr<void> CommandAPI::beginCall() {
    ++*callsInProgress_;
    // A token that owns nothing; its deleter runs once, when the last copy goes.
    return std::shared_ptr<void>(nullptr, [calls = callsInProgress_](void*) { --*calls; });
}

const OSLog& CommandAPI::systemLog() const {
    std::call_once(systemLogOnce_, [this] {
        systemLog_.emplace(std::string(kSystemLogSubsystemPrefix) + package_.id.name, id_.commandName());
    });
    return *systemLog_;
}

void CommandAPI::writeSystemLog(OSLogType type, std::string_view text) const {
    osLog(systemLog(), type, "%{public}s", text);
}

} // namespace kolvane

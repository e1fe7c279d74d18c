#include "KolvaneCommands/API/CommandAPI.hpp"
#include "KolvaneCommands/API/UI/KolvaneViewState.hpp"

#include "KolvaneKit/Logging/FileLogger.hpp"

KOLVANE_FILE_LOGGER(::kolvane::Logger::Category::commands())

namespace kolvane {

void CommandAPI::render(std::string_view, ValueMap arguments, Callback callback, Completion completion) {
    // The arguments (the whole tree of a big list) are released on return, once the view has its state.
    auto state = KolvaneViewState::fromArguments(arguments, package_.assetURL(), std::move(callback));
    auto view = view_.lock();
    if (state) {
        if (view) view->render(*state);
        return completion(std::optional<Value>(Value(true)));
    }
    auto error = std::make_shared<const KolvaneError>(state.error());
    if (view) view->render(error);
    // The failing dictionary may hold form values such as passwords: never in public log text.
    logger().error("Render error", {{"error", Logger::MetadataValue::privateValue(error->description())}});
    completion(std::unexpected(KolvaneError::wrapping(error, "Render error")));
}

} // namespace kolvane

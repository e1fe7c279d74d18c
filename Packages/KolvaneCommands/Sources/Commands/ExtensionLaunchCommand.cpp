/*
 * Turns the launch command into JSON and back, leaving out the key of an absent preference list
 * but writing an empty list as an empty array, so that a round trip keeps the two apart.
 */
#include "KolvaneCommands/Commands/ExtensionLaunchCommand.hpp"

#include "KolvaneKit/Helpers/Result.hpp"

namespace kolvane {

Value ExtensionLaunchCommand::encoded() const {
    ValueMap object{{"id", id.encoded()}};
    if (preferences) object.emplace("preferences", encodedPreferences(*preferences));
    return Value(std::move(object));
}

Expected<ExtensionLaunchCommand> ExtensionLaunchCommand::decode(const ValueReader& reader) {
    auto keyed = KOLVANE_TRY(reader.keyed());
    auto id = KOLVANE_TRY(keyed.decode("id", ExtensionId::decode));
    auto preferences = KOLVANE_TRY(keyed.optionalDecode("preferences", decodePreferences));
    return ExtensionLaunchCommand(std::move(id), std::move(preferences));
}

} // namespace kolvane

#pragma once
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Foundation/Value.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <variant>

namespace kolvane::launcher {

// One line of the launcher's input, read and checked.
struct InputCommand {
    // An event for the shown view (search, select, action, submenu, set, submit,
    // dropdown, suggestions, view, status), handed to the view presenter as it is.
    struct ViewEvent {
        std::string name;
        ValueMap event;
        bool operator==(const ViewEvent&) const = default;
    };
    // Waits for the next render, for the command to be idle, or for a time.
    struct Wait {
        enum class Until { render, idle, time };
        Until until = Until::render;
        std::chrono::milliseconds time{0};
        bool operator==(const Wait&) const = default;
    };
    struct Quit {
        bool operator==(const Quit&) const = default;
    };

    std::variant<ViewEvent, Wait, Quit> action;

    // One JSON object with "event"; fails with a message that says what is wrong.
    static Result<InputCommand> parse(std::string_view line);

    bool operator==(const InputCommand&) const = default;
};

} // namespace kolvane::launcher

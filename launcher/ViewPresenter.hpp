#pragma once

#include "KolvaneCommands/API/UI/KolvaneViewState.hpp"
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Foundation/Value.hpp"

#include <optional>
#include <string>

namespace kolvane::launcher {

// What the headless launcher shows of a command's view, and the part of a
// window that a person would click and type into. It keeps the state of the
// last render and what the user chose in it (selected item, search text, form
// values). Used on the main thread only.
class ViewPresenter {
  public:
    // Replaces the shown state with the one a render produced.
    void setState(KolvaneViewState state);
    bool hasState() const { return state_.has_value(); }

    // The shown state: as one JSON object (the fields of a "render" line, without
    // "type"), and as a readable outline for people.
    Value renderValue() const;
    std::string renderText() const;

    // Runs one view input event (an object with "event": search, select, action,
    // submenu, set, submit, dropdown, suggestions, view or status) through the view
    // models' own closures. `done` is called exactly once: with the answer the
    // command gave when the event expects one, with no value when it expects none,
    // or with a failure for an event that does not fit the shown view.
    void handle(const ValueMap& event, Completion<std::optional<Value>> done);

  private:
    std::optional<KolvaneViewState> state_;
};

} // namespace kolvane::launcher

/*
 * Turns one line of JSON into a checked command or a message that says why it was refused. The
 * parser reads the "event" text first: quit needs nothing more, wait has its own parser, and the
 * other names are looked up in a table of required fields. Checks stop at the first problem, so a
 * line yields one message. Fields that no rule names are not refused; for a view event they stay
 * in the object that is passed on.
 */
#include "launcher/InputCommand.hpp"

#include <array>
#include <cmath>
#include <optional>

namespace kolvane::launcher {

namespace {

// What a required field must hold; in each case the key itself must be there. With textOrNull,
// {"event":"select","id":null} passes but {"event":"select"} fails, and any accepts null too.
enum class Need { text, textOrNull, any };

struct Field {
    std::string_view key;
    Need need;
};

// The field loop stops at fieldCount, so it must match the fields filled in: a slot left empty has
// an empty key and would be demanded as a text.
struct EventRule {
    std::string_view name;
    std::array<Field, 2> fields;
    std::size_t fieldCount;
};

// Required fields of each view event; "action" needs one of two, checked apart.
constexpr std::array<EventRule, 10> kViewEvents = {{
    {"search", {{{"text", Need::text}}}, 1},
    {"select", {{{"id", Need::textOrNull}}}, 1},
    {"action", {}, 0},
    {"submenu", {{{"title", Need::text}, {"text", Need::text}}}, 2},
    {"set", {{{"id", Need::text}, {"value", Need::any}}}, 2},
    {"submit", {}, 0},
    {"dropdown", {{{"id", Need::text}, {"text", Need::text}}}, 2},
    {"suggestions", {{{"id", Need::text}, {"text", Need::text}}}, 2},
    {"view", {{{"tag", Need::text}}}, 1},
    {"status", {{{"value", Need::text}}}, 1},
}};

std::unexpected<KolvaneError> failure(std::string message) {
    return std::unexpected(KolvaneError(std::move(message)));
}

// Null means the key is missing, while a JSON null gives a pointer to a null value. The pointer
// leads into the map and must not outlive it.
const Value* member(const ValueMap& map, std::string_view key) {
    auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

// The longest wait, about 31 years: its deadline, counted in nanoseconds of the
// clock, can never overflow.
constexpr double kLongestWaitMilliseconds = 1e12;
// The upper bound is written out here, so it must change together with kLongestWaitMilliseconds.
constexpr std::string_view kWaitNeeds =
    "event 'wait' needs \"for\": \"render\", \"idle\" or a number of milliseconds from 0 to 1000000000000";

Result<InputCommand> parseWait(const ValueMap& object) {
    const Value* until = member(object, "for");
    if (!until) return failure(std::string(kWaitNeeds));
    if (const auto* text = until->asString()) {
        if (*text == "render") return InputCommand{InputCommand::Wait{InputCommand::Wait::Until::render, {}}};
        if (*text == "idle") return InputCommand{InputCommand::Wait{InputCommand::Wait::Until::idle, {}}};
    } else if (until->isNumber()) {
        // A number that gives no double becomes -1, which the range check below refuses.
        const double milliseconds = until->asDouble().value_or(-1);
        // Also refuses NaN, for which every comparison is false.
        if (milliseconds >= 0 && milliseconds <= kLongestWaitMilliseconds) {
            // Rounds to the nearest whole millisecond, halves upward: 2.5 waits 3 ms and 0.4 waits
            // 0. The range check must come first, as it keeps the value within what llround can
            // return.
            const auto time = std::chrono::milliseconds(std::llround(milliseconds));
            return InputCommand{InputCommand::Wait{InputCommand::Wait::Until::time, time}};
        }
    }
    return failure(std::string(kWaitNeeds) + ", not " + until->toJSON());
}

Result<InputCommand> parseViewEvent(const EventRule& rule, ValueMap object) {
    const std::string name(rule.name);
    for (std::size_t index = 0; index < rule.fieldCount; ++index) {
        const auto& [key, need] = rule.fields[index];
        const Value* value = member(object, key);
        const bool fits =
            value && (need == Need::any || value->isString() || (need == Need::textOrNull && value->isNull()));
        if (fits) continue;
        const std::string_view what = need == Need::any ? "a value" : need == Need::text ? "a text" : "a text or null";
        return failure("event '" + name + "' needs " + std::string(what) + " \"" + std::string(key) + "\"");
    }
    if (name == "action") {
        const Value* title = member(object, "title");
        const Value* id = member(object, "id");
        if (!(title && title->isString()) && !(id && id->isString()))
            return failure("event 'action' needs a text \"title\" or \"id\"");
    }
    if (name == "status") {
        // The table's rule for "status" has already required a text "value", so neither at() nor
        // the dereference can fail here.
        const std::string& status = *object.at("value").asString();
        if (status != "active" && status != "background")
            return failure("event 'status' needs \"value\": \"active\" or \"background\"");
    }
    return InputCommand{InputCommand::ViewEvent{name, std::move(object)}};
}

} // namespace

Result<InputCommand> InputCommand::parse(std::string_view line) {
    auto parsed = Value::fromJSON(line);
    if (!parsed) return failure("not JSON: " + parsed.error()->localizedDescription());
    auto* object = parsed->asMap();
    if (!object) return failure("not a JSON object");
    const Value* event = member(*object, "event");
    if (!event || !event->isString()) return failure("no text \"event\"");
    const std::string& name = *event->asString();
    if (name == "quit") return InputCommand{Quit{}};
    if (name == "wait") return parseWait(*object);
    // `name` refers into the object, which is moved only on a match that returns at once. The
    // message below can therefore still use it, and parseViewEvent takes the name from the rule
    // instead.
    for (const auto& rule : kViewEvents)
        if (rule.name == name) return parseViewEvent(rule, std::move(*object));
    return failure("unknown event '" + name + "'");
}

} // namespace kolvane::launcher

// The throwaway run with which a machine made ahead compiles the API script's
// code before the command that will run in it arrives. JavaScriptCore compiles a
// function at its first call, separately in every machine, and its C API keeps
// no compiled code across machines; within one machine, though, a second context
// that evaluates the same script under the same URL reuses what the first one
// compiled. So a sibling context runs what every load runs: the API script, init,
// a command's builders, renders and their answers.
#include "KolvaneCommands/JavaScript/JSEngine.hpp"
#include "KolvaneKit/Logging/FileLogger.hpp"
#include "Platform/JavaScriptCore/JSContext.hpp"

#include <utility>
#include <vector>

KOLVANE_FILE_LOGGER(::kolvane::Logger::Category::commands())

namespace kolvane {
namespace {

constexpr std::string_view kWarmUpURL = "kolvane://warm-up/command.js";

// A command as extensions write them, bundled to CommonJS: a stateful list with
// sections, items, icons, accessories and action panels, rendered and answered.
// What only later events run (a second render and its patch, action panels) is
// left out: it would make each spare slower to make, for no gain in the load.
constexpr std::string_view kWarmUpCommand = R"JS("use strict";
var kolvane = require("kolvane-commands");
var planets = [
    { id: "mercury", name: "Mercury", fact: "The closest to the Sun" },
    { id: "venus", name: "Venus", fact: "The hottest of all" },
    { id: "earth", name: "Earth", fact: "Home" },
];
function matches(planet, query) {
    var wanted = query.trim().toLowerCase();
    return planet.name.toLowerCase().includes(wanted) || planet.fact.toLowerCase().includes(wanted);
}
exports.default = async function (context) {
    var sender = context.preferences.name || "world";
    var view = kolvane.createView(function (state, view) {
        return kolvane.List({
            navigationTitle: "Hello from " + sender,
            searchBarPlaceholder: "Search planets",
            onSearchTextChange: function (query) { return view.setState({ query: query }); },
            sections: [
                kolvane.List.Section({
                    title: "Planets",
                    items: planets.filter(function (planet) { return matches(planet, state.query); }).map(function (planet) {
                        return kolvane.List.Item({
                            id: planet.id,
                            title: planet.name,
                            subtitle: planet.fact,
                            icon: "planet.png",
                            accessoryTitle: String(planet.name.length),
                            actions: kolvane.ActionPanel({
                                items: [
                                    kolvane.Action({ title: "Say Hello", onAction: function () {} }),
                                    kolvane.Action({ title: "Copy Name", shortcut: { modifiers: ["cmd"], key: "c" }, onAction: function () {} }),
                                ],
                            }),
                        });
                    }),
                }),
            ],
        });
    }, { query: "" });
    await view.render();
};
)JS";

// Enough for the command above: each turn answers the calls of the turn before.
constexpr int kTurns = 4;

} // namespace

bool JSEngine::warmUp(const URL& api, std::string_view apiSource) const {
    auto sibling = jsContext_->makeSibling();
    if (!sibling) return false;
    std::shared_ptr<JSEngine> scratch(new JSEngine());
    scratch->adopt(std::move(sibling));
    auto threw = std::make_shared<bool>(false);
    scratch->setExceptionHandler([threw](const JSException&) { *threw = true; });
    // Held until the script has returned, as the launcher's replies are, and answered with nothing.
    auto waiting = std::make_shared<std::vector<std::shared_ptr<JSCallback>>>();
    scratch->setAPIHandler(
        [waiting](const std::string&, const std::string&, ValueMap, std::shared_ptr<JSCallback>,
                  std::shared_ptr<JSCallback> completion) { waiting->push_back(std::move(completion)); });
    scratch->setSources(api, apiSource, *URL::parse(kWarmUpURL), kWarmUpCommand);
    const ValueMap preference{{"value", Value()}, {"default", "world"}, {"required", false}, {"type", "textfield"}};
    const ValueMap environment{{"kolvaneVersion", ""},
                               {"extensionName", "warm-up"},
                               {"commandName", "warm-up"},
                               {"preferences", ValueMap{{"name", preference}}},
                               {"vars", ValueMap{}}};
    auto succeeded = std::make_shared<bool>(false);
    scratch->call("KolvaneCommand", "init", {Value(environment)},
                  [succeeded](const Result<std::optional<Value>>& result) { *succeeded = result.has_value(); });
    for (int turn = 0; turn < kTurns && !waiting->empty(); ++turn) {
        for (const auto& completion : std::exchange(*waiting, {}))
            completion->completion(std::nullopt);
    }
    // Nothing of the sibling may outlive it here: its functions' handles would keep its objects alive.
    waiting->clear();
    if (*succeeded && !*threw) return true;
    logger().debug("The warm-up command failed");
    return false;
}

} // namespace kolvane

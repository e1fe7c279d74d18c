/*
 * Measures how a rendered list becomes view state, on one tree that listRender makes for three
 * benchmarks. One builds the models from a tree already in memory, one only decodes the tree from
 * CBOR, and one goes all the way from a frame's payload to the state. Encoding is done before the
 * timed loops, and where state is built its release falls in a paused stretch, so the figures
 * leave both out.
 */
#include "KolvaneCommands/API/UI/KolvaneViewState.hpp"
#include "Platform/Foundation/Value.hpp"
#include "Platform/XPC/XPCArguments.hpp"
#include "Platform/XPC/XPCFrame.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace kolvane {
namespace {

// Also the item count that each benchmark reports per iteration, so their rates are in rows: 10
// iterations make 100,000 items.
constexpr int kItems = 10'000;

// The arguments of one ui.render of a list of kItems rows, each with a
// subtitle, accessories, an icon and its own action-panel request.
ValueMap listRender() {
    ValueList items;
    items.reserve(kItems);
    for (int index = 0; index < kItems; ++index) {
        auto path = "/list/sections/0/items/" + std::to_string(index);
        // The index ties the row's fields together: row 42 has the node id "item-42", the path
        // "/list/sections/0/items/42" and the number 42 as its id.
        items.emplace_back(ValueMap{
            {"kind", "listViewItem"},
            {"nodeId", "item-" + std::to_string(index)},
            {"path", path},
            {"id", index},
            {"title", "Result number " + std::to_string(index)},
            {"subtitle", "A subtitle that says a little more about it"},
            {"accessoryTitle", "2 days ago"},
            {"icon", ValueMap{{"imageData", "icon.png"}, {"options", ValueMap{{"mask", "circle"}}}}},
            {"accessoryIcon", ValueMap{{"imageData", "star.png"}}},
            {"actions", "item-actions"},
        });
    }
    ValueMap section{{"kind", "listViewSection"}, {"nodeId", "section-0"},    {"path", "/list/sections/0"}, {"id", 0},
                     {"title", "Results"},        {"items", std::move(items)}};
    // The list carries this panel in full, with two actions, while a row's "actions" is only a
    // string; the tree therefore holds one panel body however many rows it has.
    ValueMap panel{
        {"sections", ValueList{ValueMap{{"items", ValueList{ValueMap{{"title", "Open"}, {"onAction", "open"}},
                                                            ValueMap{{"title", "Copy"}, {"onAction", "copy"}}}}}}}};
    ValueMap list{{"kind", "listView"},
                  {"nodeId", "list"},
                  {"path", "/list"},
                  {"navigationTitle", "Search"},
                  {"onSearchTextChange", "search"},
                  {"onSelectItem", "select"},
                  {"selectedItemId", ValueMap{{"value", "0"}, {"id", "selection"}}},
                  {"actions", std::move(panel)},
                  {"sections", ValueList{std::move(section)}}};
    // The patch names the whole items array, whose path is the beginning of each row's own path,
    // and the complete model travels beside it.
    return ValueMap{{"model", std::move(list)},
                    {"patch", ValueList{ValueMap{{"op", "replace"}, {"path", "/list/sections/0/items"}}}}};
}

void BuildListViewModels(benchmark::State& state) {
    const auto arguments = listRender();
    const auto assets = URL::fileURL("/tmp/extension/assets", true);
    for (auto _ : state) {
        state.PauseTiming();
        // The copy is made with the clock stopped because make is given the tree by move, and the
        // next iteration needs the original intact.
        auto copy = arguments; // the handler owns the decoded arguments
        state.ResumeTiming();
        auto built = KolvaneViewState::make(std::move(copy), assets, [](auto) {});
        if (!built) state.SkipWithError("the tree did not build");
        benchmark::DoNotOptimize(built);
        state.PauseTiming();
        // Assigning an error destroys the state held until now. Left to the end of the scope, that
        // would run after ResumeTiming and count as building.
        built = std::unexpected(KolvaneError("")); // release outside the timing
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
    state.SetLabel("baseline=DecodeListRenderMessage");
}
BENCHMARK(BuildListViewModels)->Unit(benchmark::kMillisecond);

void DecodeListRenderMessage(benchmark::State& state) {
    const auto cbor = Value(listRender()).toCBOR();
    // Each decoded tree is a temporary that dies within its iteration, so this time includes
    // releasing it, unlike the view state in the other two benchmarks.
    for (auto _ : state)
        benchmark::DoNotOptimize(Value::fromCBOR(cbor));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * cbor.size()));
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(DecodeListRenderMessage)->Unit(benchmark::kMillisecond);

// The launcher's side of the render as its handler goes, from the payload of the
// frame to the view's state: the frame decoded, the call's arguments taken out
// and the models built from them. The decoded tree goes after the view has its
// state, as in the launcher: outside the timing.
void RenderMessageToViewState(benchmark::State& state) {
    // The tree goes under "arguments", the key that takeDictionary asks for in the loop.
    ValueMap call{{"commandId", "my-extension.search__3F2504E0-4F89-11D3-9A0C-0305E82C3301"},
                  {"namespace", "ui"},
                  {"method", "render"},
                  {"arguments", listRender()},
                  {"callbackId", "default"},
                  {"callbackInfo", ValueMap{}}};
    const auto payload = *XPCFrame::encodeCallPayload(
        7,
        "dispatchMessageWithCommandId:namespace:method:arguments:callbackId:callbackInfo:completion:", std::move(call),
        true);
    const auto assets = URL::fileURL("/tmp/extension/assets", true);
    for (auto _ : state) {
        auto frame = XPCFrame::decode(payload);
        // SkipWithError does not leave the function by itself; the return keeps a failed frame
        // from being dereferenced on the next line.
        if (!frame) return state.SkipWithError("the frame did not decode");
        XPCArguments arguments(std::move(frame->arguments));
        auto render = arguments.takeDictionary("arguments");
        auto built = KolvaneViewState::fromArguments(render, assets, [](auto) {});
        if (!built) return state.SkipWithError("the tree did not build");
        benchmark::DoNotOptimize(built);
        state.PauseTiming();
        // The state and the tree are emptied by hand while the clock is stopped. What is left in
        // frame and arguments is still released at the end of the scope, inside the timing.
        built = std::unexpected(KolvaneError(""));
        render = ValueMap();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(RenderMessageToViewState)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kolvane

// A render's arguments through the view-state builder: the view tree of a
// command ("model") and the patch that says what changed ("patch"). Any
// arguments build a state or fail with an error. The same tree still encoded,
// as a large one arrives from a frame, builds exactly the same state (models,
// events and all) or fails with exactly the same error.
//
// The input is the arguments' JSON text (the wire carries the same values as
// CBOR; JSON seeds are easier to read and to write).

#include "KolvaneCommands/API/UI/KolvaneViewState.hpp"
#include "fuzz/support/FuzzInput.hpp"
#include "support/ViewStateOutline.hpp"

using namespace kolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto arguments = Value::fromJSON(fuzz::asText(data, size));
    if (!arguments || !arguments->asMap()) return 0;
    static const auto assets = URL::parse("file:///extensions/example/assets");
    // Events only come from a user; a build never sends one.
    auto state = KolvaneViewState::make(*arguments->asMap(), assets, [](Result<KolvaneAPI::CallbackParameters>) {
        fuzz::violated("building a view sent an event");
    });

    // The model as the frame's reader keeps it: read from its CBOR, left encoded.
    auto fromBytes = *arguments->asMap();
    if (auto model = fromBytes.find("model"); model != fromBytes.end() && model->second.isMap()) {
        const auto cbor = Value(ValueList{model->second}).toCBOR();
        auto read = Value::fromCBOR(cbor.data(), cbor.size(), Value::kMaximumDepth + 1, Value::kUnlimitedItems, {1, 0});
        if (!read || !read->asList()->front().asEncoded()) fuzz::violated("a tree does not stay encoded");
        model->second = read->asList()->front();
    }
    test::ViewStateOutline treeOutline, bytesOutline;
    auto tree = treeOutline.of(KolvaneViewState::make(std::move(*arguments->asMap()), assets, treeOutline.callback()));
    auto bytes = bytesOutline.of(KolvaneViewState::make(std::move(fromBytes), assets, bytesOutline.callback()));
    if (tree != bytes) fuzz::violated("an encoded tree built another state than its tree");
    (void)state;
    return 0;
}

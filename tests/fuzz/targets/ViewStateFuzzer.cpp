// A render's arguments through the view-state builder: the view tree of a
// command ("model") and the patch that says what changed ("patch"). Any
// arguments build a state or fail with an error.
//
// The input is the arguments' JSON text (the wire carries the same values as
// CBOR; JSON seeds are easier to read and to write).

#include "KolvaneCommands/API/UI/KolvaneViewState.hpp"
#include "fuzz/support/FuzzInput.hpp"

using namespace kolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto arguments = Value::fromJSON(fuzz::asText(data, size));
    if (!arguments || !arguments->asMap()) return 0;
    static const auto assets = URL::parse("file:///extensions/example/assets");
    // Events only come from a user; a build never sends one.
    auto state =
        KolvaneViewState::make(std::move(*arguments->asMap()), assets, [](Result<KolvaneAPI::CallbackParameters>) {
            fuzz::violated("building a view sent an event");
        });
    (void)state;
    return 0;
}

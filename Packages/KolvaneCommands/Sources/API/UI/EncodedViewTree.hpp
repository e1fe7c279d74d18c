#pragma once
#include "KolvaneCommands/API/UI/ViewCallback.hpp"
#include "KolvaneCommands/API/UI/ViewModel.hpp"
#include "Platform/Foundation/URL.hpp"
#include "Platform/Foundation/Value.hpp"

#include <optional>

namespace kolvane {

// Builds the view models of a render's tree straight from its CBOR, while it is
// still encoded (a large tree arrives so, see Value::Laziness): a list of
// thousands of rows then never becomes a tree of values that is built, read
// once and freed.
//
// Only what the tree's own builders (ViewModelFactory) would build without a
// failure is built here, with exactly their result: a list view, its sections
// and their items. Anything else (another kind of view, a property that would
// fail its node, a child of a kind its parent drops, bytes that do not read)
// gives none, and the caller builds the decoded tree as always, which then has
// the last word on every failure and its text.
struct EncodedViewTree {
    // The root's model; `assetURL` is the package's asset location, which every node gets.
    static std::optional<ViewModel> build(const Value::Encoded& tree, const std::optional<URL>& assetURL,
                                          const ViewCallback& callback);
};

} // namespace kolvane

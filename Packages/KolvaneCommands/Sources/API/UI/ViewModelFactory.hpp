#pragma once
#include "KolvaneCommands/API/UI/ViewCallback.hpp"
#include "KolvaneKit/Helpers/Result.hpp"
#include "Platform/Foundation/Value.hpp"

#include <cstddef>
#include <vector>

namespace kolvane {

class ViewModel;

// Builds the view model of a node by its "kind".
struct ViewModelFactory {
    // Deeper trees fail instead of exhausting the stack.
    static constexpr std::size_t kMaximumDepth = 256;

    // First gives the node the parent's "assetURL" (or removes it): the system
    // sets the root's, and no node can name an asset folder of its own. For the
    // root, the parent is the node itself.
    static Result<ViewModel> create(ValueMap& data, const ValueMap& parent, const ViewCallback& callback);

    // The same for a parent that keeps only children of one type (list sections,
    // their items): a child of that kind is built straight into `kept`; one of any
    // other kind is built all the same, so its failure counts, and dropped.
    template <typename Model>
    static Result<Unit> appendIfKind(std::vector<Model>& kept, ValueMap& data, const ValueMap& parent,
                                     const ViewCallback& callback);

    // Whether builders may move the texts they keep out of the dictionaries
    // instead of copying them, on this thread while one lives: yes for a tree
    // that is dropped after the build; no again under a parent that will fail
    // after building its children, printing its dictionary with theirs. A
    // builder takes texts only once its own reads have all passed, so that its
    // failures print its dictionary as the command sent it.
    class TextsScope {
      public:
        explicit TextsScope(bool mayTake);
        ~TextsScope();
        TextsScope(const TextsScope&) = delete;
        TextsScope& operator=(const TextsScope&) = delete;

      private:
        bool previous_;
    };
    static bool mayTakeTexts();
};

} // namespace kolvane

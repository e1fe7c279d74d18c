/*
 * Checks how patch operations are parsed, how a patch answers questions about paths, and how view
 * models turn those answers into update flags. Small dictionaries made by operation become a
 * ViewModelPatch through patchOf, which is then queried directly or passed to applyPatch. Two
 * kinds of lookup must be kept apart: contains matches part of a path, while value wants the exact
 * path and kind.
 */
#include "KolvaneCommands/API/UI/DetailViewModel.hpp"
#include "KolvaneCommands/API/UI/FormViewModel.hpp"
#include "KolvaneCommands/API/UI/ListViewModel.hpp"
#include "KolvaneCommands/API/UI/ViewModelPatch.hpp"
#include "UITestSupport.hpp"

#include <gtest/gtest.h>

namespace kolvane::test {
namespace {

// Without a value the key is left out altogether, since the parser tells an absent value from one
// that was sent.
ValueMap operation(std::string op, std::string path, std::optional<Value> value = std::nullopt) {
    ValueMap data{{"op", Value(op)}, {"path", Value(path)}};
    if (value) data["value"] = *value;
    return data;
}

// Meant for operations that must parse. It returns a value, so it cannot use a fatal assertion; it
// records the failure and goes on with an empty patch.
ViewModelPatch patchOf(std::vector<ValueMap> operations) {
    ValueList list;
    for (auto& op : operations)
        list.emplace_back(std::move(op));
    auto patch = ViewModelPatch::make(list);
    EXPECT_TRUE(patch) << patch.error().errorDescription();
    return patch ? *patch : ViewModelPatch{};
}

TEST(ViewPatchKind, SetOperations) {
    // Kinds are bits that combine: add is 0x01 and move is 0x08, which gives 0x09.
    ViewPatchKind kinds{ViewPatchKind::add(), ViewPatchKind::move()};
    EXPECT_EQ(kinds.rawValue, 0x09);
    EXPECT_TRUE(ViewPatchKind::add().isSubset(kinds));
    EXPECT_FALSE(ViewPatchKind::copy().isSubset(kinds));
    EXPECT_EQ(ViewPatchKind::any(),
              (ViewPatchKind{ViewPatchKind::add(), ViewPatchKind::remove(), ViewPatchKind::replace(),
                             ViewPatchKind::move(), ViewPatchKind::copy()}));
    // Removing add clears its bit only: 0x09 becomes 0x08, which equals move alone.
    kinds.remove(ViewPatchKind::add());
    EXPECT_EQ(kinds, ViewPatchKind::move());
    EXPECT_TRUE(ViewPatchKind::any().isSuperset(kinds));
}

TEST(ViewPatchOperation, ParsesOrFailsWithItsMessage) {
    struct Case {
        ValueMap data;
        // No kind means that parsing must fail with the text in error.
        std::optional<std::uint8_t> kind;
        std::string error;
    };
    // The op is unknown as well, but the missing path is reported first: an operation must have
    // both texts before its name is looked up.
    const ValueMap noPath{{"op", Value("test")}};
    const ValueMap numberOp{{"op", Value(1)}, {"path", Value("/a")}};
    // Names are case-sensitive, so "Add" is unknown. A copy without a source path still parses.
    const Case cases[] = {
        {operation("add", "/a", Value(1)), 0x01, ""},
        {operation("remove", "/a"), 0x02, ""},
        {operation("copy", "/a"), 0x10, ""},
        {{{"op", Value("move")}, {"path", Value("/b")}, {"from", Value("/a")}}, 0x08, ""},
        {operation("test", "/a"), std::nullopt, "Unknown view patch operation 'test'"},
        {operation("Add", "/a"), std::nullopt, "Unknown view patch operation 'Add'"},
        {noPath, std::nullopt, "Incomplete view patch data " + printed(noPath)},
        {numberOp, std::nullopt, "Incomplete view patch data " + printed(numberOp)},
        {{}, std::nullopt, "Incomplete view patch data [:]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(printed(c.data));
        auto parsed = ViewPatchOperation::make(c.data);
        ASSERT_EQ(parsed.has_value(), c.kind.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->kind.rawValue, *c.kind);
            // The value is optional for every kind; the parsed operation has one exactly when the
            // dictionary had the key.
            EXPECT_EQ(parsed->value.has_value(), c.data.contains("value"));
        } else {
            EXPECT_EQ(parsed.error().errorDescription(), c.error);
        }
    }
}

TEST(ViewModelPatch, TheFirstBadOperationFailsThePatch) {
    // The second and third operations are both bad, and the error must be that of the second. The
    // good one before them is not returned as a partial patch.
    ValueList list{Value(operation("add", "/a")), Value(operation("nope", "/b")), Value(ValueMap{})};
    auto patch = ViewModelPatch::make(list);
    ASSERT_FALSE(patch);
    EXPECT_EQ(patch.error().errorDescription(), "Unknown view patch operation 'nope'");
    // An empty list is a valid patch without operations and not an error.
    EXPECT_TRUE(ViewModelPatch::make({})->operations.empty());
}

TEST(ViewModelPatch, ContainsIsASubstringTestFilteredByKind) {
    // The path goes on for several steps after "sections", so a match shows that a change deep
    // inside a property counts as a change of that property.
    auto patch = patchOf({operation("replace", "/root/list/sections/0/title", Value("x"))});
    EXPECT_TRUE(patch.contains("/root/list", "sections", ViewPatchKind::any()));
    EXPECT_TRUE(patch.contains("/root/list", "sections", ViewPatchKind::replace()));
    EXPECT_FALSE(patch.contains("/root/list", "sections", ViewPatchKind::add()));
    EXPECT_FALSE(patch.contains("/root/list", "actions", ViewPatchKind::any()));

    auto items = patchOf({operation("add", "/items/12")});
    // Looking for item 1 also finds item 12, because "/items/12" contains "/items/1". A caller may
    // therefore be told of a change that belongs to another item, but does not miss its own.
    EXPECT_TRUE(items.contains("/items/1", std::nullopt, ViewPatchKind::any()));
}

TEST(ViewModelPatch, ValueNeedsTheExactPathAndKind) {
    // The first operation is a decoy: its path contains the wanted one, and a substring match
    // would give "no".
    auto patch = patchOf({operation("add", "/root/detail/markdown/x", Value("no")),
                          operation("replace", "/root/detail/markdown", Value("# Title")),
                          operation("replace", "/root/detail/isLoading", Value(true))});
    EXPECT_EQ(patch.value<std::string>("/root/detail", ViewPatchKind::replace(), "markdown"), "# Title");
    // The kind is compared for equality and not as a set, so asking with any() does not find a
    // replace.
    EXPECT_EQ(patch.value<std::string>("/root/detail", ViewPatchKind::any(), "markdown"), std::nullopt);
    // A value of another type than the one asked for reads as absent.
    EXPECT_EQ(patch.value<std::int64_t>("/root/detail", ViewPatchKind::replace(), "markdown"), std::nullopt);
    EXPECT_EQ(patch.value<bool>("/root/detail", ViewPatchKind::replace(), "isLoading"), true);
}

// The same three models receive all patches in turn, so a flag left over from one patch would fail
// the next case.
TEST(UpdateFlags, DetailFormAndListFollowTheirProperties) {
    RecordingViewCallback events;
    auto detailData = node("detailView", "/d");
    auto detail = *DetailViewModel::make(detailData, events.callback());
    auto formData = node("formView", "/f", {{"items", Value(ValueList{})}});
    auto form = *FormViewModel::make(formData, events.callback());
    auto listData = node("listView", "/l");
    auto list = *ListViewModel::make(listData, events.callback());
    // Before the first patch there is no update information at all, which is different from
    // information with all flags false.
    EXPECT_FALSE(detail.updatesInfo);
    EXPECT_FALSE(form.updatesInfo);
    EXPECT_FALSE(list.updatesInfo);

    using Detail = DetailViewModel::UpdatesInfo;
    using Form = FormViewModel::UpdatesInfo;
    using List = ListViewModel::UpdatesInfo;
    struct Case {
        std::string path;
        Detail detail;
        Form form;
        List list;
    };
    // The empty path stands for an empty patch, which sets all flags to false. A change to a
    // list's actions also has "sections" in its path but must not set the flag for the list's own
    // sections. A changed selectedView sets the flags of every model, even though its path lies
    // under none of them.
    const Case cases[] = {
        {"", {false, false}, {false, false}, {false, false, false, false}},
        {"/d/markdown", {true, false}, {false, false}, {false, false, false, false}},
        {"/d/actions", {false, false}, {false, false}, {false, false, false, false}},
        {"/f/items/0/value", {false, false}, {true, false}, {false, false, false, false}},
        {"/f/submitTitle", {false, false}, {false, false}, {false, false, false, false}},
        {"/l/sections/0/items/2/title", {false, false}, {false, false}, {false, true, false, false}},
        {"/l/selectedItemId/value", {false, false}, {false, false}, {true, false, false, false}},
        {"/l/actions/sections/0/title", {false, false}, {false, false}, {false, false, true, false}},
        {"/x/selectedView/value", {true, true}, {true, true}, {true, true, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto patch = c.path.empty() ? ViewModelPatch{} : patchOf({operation("replace", c.path, Value(1))});
        detail.applyPatch(patch);
        form.applyPatch(patch);
        list.applyPatch(patch);
        EXPECT_EQ(detail.updatesInfo, c.detail);
        EXPECT_EQ(form.updatesInfo, c.form);
        EXPECT_EQ(list.updatesInfo, c.list);
    }
}

} // namespace
} // namespace kolvane::test

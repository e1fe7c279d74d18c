#include "Platform/Networking/HTTPCookieStore.hpp"

#include <gtest/gtest.h>

namespace kolvane {
namespace {

std::string cookie(std::string name, std::string value, std::string domain = "example.com") {
    return domain + "\tFALSE\t/\tFALSE\t0\t" + name + "\t" + value;
}

TEST(HTTPCookieStore, KeepsPartitionsApart) {
    HTTPCookieStore store;
    store.update("a", {}, {cookie("id", "1")});
    EXPECT_EQ(store.cookies("a"), std::vector{cookie("id", "1")});
    EXPECT_TRUE(store.cookies("b").empty());
}

TEST(HTTPCookieStore, OverlappingTransfersKeepEachOthersChanges) {
    HTTPCookieStore store;
    store.update("p", {}, {cookie("x", "1"), cookie("y", "1"), cookie("z", "1")});
    const auto started = store.cookies("p");
    // Two transfers start with the same cookies; the first changes x and deletes z.
    store.update("p", started, {cookie("x", "2"), cookie("y", "1")});
    // The second only changes y; x and z it left as it found them.
    store.update("p", started, {cookie("x", "1"), cookie("y", "3"), cookie("z", "1")});
    EXPECT_EQ(store.cookies("p"), (std::vector{cookie("x", "2"), cookie("y", "3")}));
    // A cookie the second transfer deleted after the first changed it stays changed.
    store.update("p", started, {cookie("y", "3")});
    EXPECT_EQ(store.cookies("p"), (std::vector{cookie("x", "2"), cookie("y", "3")}));
}

TEST(HTTPCookieStore, AnHTTPOnlyCookieReplacesThePlainOneOfTheSameName) {
    HTTPCookieStore store;
    store.update("p", {}, {cookie("id", "1")});
    store.update("p", store.cookies("p"), {cookie("id", "2", "#HttpOnly_example.com")});
    EXPECT_EQ(store.cookies("p"), std::vector{cookie("id", "2", "#HttpOnly_example.com")});
}

} // namespace
} // namespace kolvane

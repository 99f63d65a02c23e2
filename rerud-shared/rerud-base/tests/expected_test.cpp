#include "rerud/base/expected.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {
using rerud::base::expected;
using rerud::base::unexpected;

expected<int, std::string> parse_positive(int v) {
    if (v <= 0) return unexpected(std::string("not positive"));
    return v;
}

expected<int, std::string> doubled(int v) {
    auto x = RERUD_TRY(parse_positive(v));
    return x * 2;
}

expected<void, std::string> check(bool ok) {
    if (!ok) return unexpected(std::string("failed"));
    return {};
}

TEST(Expected, ValueErrorAndPropagation) {
    EXPECT_EQ(*doubled(4), 8);
    auto bad = doubled(-1);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "not positive");
    EXPECT_EQ(parse_positive(0).value_or(7), 7);
    EXPECT_EQ(parse_positive(3).transform([](int v) { return v + 1; }).value(), 4);
    EXPECT_EQ(parse_positive(-3).transform_error([](const std::string& e) { return e.size(); }).error(), 12u);
    EXPECT_TRUE(check(true));
    EXPECT_EQ(check(false).error(), "failed");
}

TEST(Expected, MoveOnlyValues) {
    expected<std::unique_ptr<int>, std::string> p = std::make_unique<int>(5);
    ASSERT_TRUE(p);
    auto owned = std::move(p).value();
    EXPECT_EQ(*owned, 5);
}
}  // namespace

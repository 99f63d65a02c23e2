#include "rerud/base/log.hpp"

#include <gtest/gtest.h>

TEST(Log, NamedLoggersShareCapture) {
    rerud::base::log::Capture capture;
    rerud::base::log::get("rure_core::lenient")->warn("field {} invalid", "theme");
    rerud::base::log::get("rerud_graph::bus")->info("woke");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "warning rure_core::lenient: field theme invalid");
    EXPECT_EQ(lines[1], "info rerud_graph::bus: woke");
    EXPECT_EQ(rerud::base::log::get("rure_core::lenient"), rerud::base::log::get("rure_core::lenient"));
}

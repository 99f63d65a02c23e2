// rure_component(... TEST_ENVIRONMENT ...) hands every variable to each registered test (see
// CMakeLists.txt beside tests/). Run through CTest: started by hand the variables are unset.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "(unset)";
}

TEST(TestEnvironment, EveryVariableReachesTheTest) {
    EXPECT_EQ(variable("RURE_CHECK_FIRST"), "1");
    EXPECT_EQ(variable("RURE_CHECK_SECOND"), "2");
    EXPECT_EQ(variable("RURE_CHECK_SPACED"), "a value with spaces");
}

}  // namespace

// The main of every test program (rure_tests): GoogleTest's and GoogleMock's flags, then every
// test the filter chose. It ends with 77 when each test it ran was skipped and none failed, so
// that CTest shows a skipped test, or a suite whose tests all skipped, as skipped
// (SKIP_RETURN_CODE in cmake/RureTestList.cmake).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    const int result = RUN_ALL_TESTS();
    const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
    if (result == 0 && run.successful_test_count() == 0 && run.skipped_test_count() > 0) return 77;
    return result;
}

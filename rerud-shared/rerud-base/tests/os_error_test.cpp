// The system's error texts: the C library's own words, nothing after them unless the number is asked for.
#include <rerud/base/os_error.hpp>

#include <cerrno>

#include <gtest/gtest.h>

namespace {

TEST(OsErrorText, IsTheSystemsOwnWordsWithoutTheNumber) {
    const struct {
        int err;
        const char* text;
    } cases[] = {
        {EEXIST, "File exists"},
        {EACCES, "Permission denied"},
        {ENOENT, "No such file or directory"},
        {EISDIR, "Is a directory"},
        {EPIPE, "Broken pipe"},
        {ENOSPC, "No space left on device"},
    };
    for (const auto& c : cases) EXPECT_EQ(rerud::base::os_error_text(c.err), c.text) << c.err;
    EXPECT_EQ(rerud::base::os_error_text(99999), "Unknown error 99999");
}

TEST(OsErrorText, WithTheNumberAfterTheWords) {
    EXPECT_EQ(rerud::base::os_error_text_with_number(EPIPE), "Broken pipe (os error 32)");
    EXPECT_EQ(rerud::base::os_error_text_with_number(99999), "Unknown error 99999 (os error 99999)");
}

}  // namespace

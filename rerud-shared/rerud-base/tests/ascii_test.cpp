// ASCII case: only A-Z fold; other bytes, UTF-8 letters included, stay as they are.
#include <rerud/base/ascii.hpp>

#include <gtest/gtest.h>

namespace {

namespace ascii = rerud::base::ascii;

TEST(Ascii, FoldsOnlyTheLettersAToZ) {
    EXPECT_EQ(ascii::to_lower("RURE://Open?ID=Ab-9_Z"), "rure://open?id=ab-9_z");
    EXPECT_EQ(ascii::to_lower("ÄÖÜ É @[`{"), "ÄÖÜ É @[`{");

    const struct {
        std::string_view a, b;
        bool equal;
    } cases[] = {
        {"Wayland", "wAYLAND", true},
        {"", "", true},
        {"urn:uuid:", "URN:UUID:", true},
        {"gnome", "gnomes", false},
        {"Ä", "ä", false},
        {"@", "`", false},  // one apart from A and a, but no letters
        {"[", "{", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ascii::iequals(c.a, c.b), c.equal) << c.a << " ~ " << c.b;
}

}  // namespace

// The chips of saved list filters and the notes of manual entries.
#include <gtest/gtest.h>

#include <rure/app/services/entry_rules.hpp>

namespace rure::app::services {
namespace {

TEST(EntryRules, FilterChipsAreExactAndListedAsAllWhenUnknown) {
    struct Case {
        std::string chip;
        bool accepted;
        std::string listed;
    };
    for (const Case& c : {Case{"all", true, "all"}, Case{"open", true, "open"}, Case{"riri", true, "riri"},
                          Case{"internal", true, "internal"}, Case{"unassigned", true, "unassigned"},
                          Case{"Open", false, "all"}, Case{" open", false, "all"}, Case{"", false, "all"}}) {
        const auto checked = check_filter_chip(c.chip);
        EXPECT_EQ(checked.has_value(), c.accepted) << c.chip;
        if (!checked) {
            EXPECT_EQ(checked.error(), "unknown filter chip " + c.chip);
        }
        EXPECT_EQ(listed_filter_chip(c.chip), c.listed) << c.chip;
    }
}

TEST(EntryRules, BlankNotesAreStoredAsNone) {
    struct Case {
        std::optional<std::string> notes;
        std::optional<std::string> stored;
    };
    for (const Case& c : {Case{std::nullopt, std::nullopt}, Case{"", std::nullopt}, Case{"   ", std::nullopt},
                          Case{"\t\n\u00A0\u2003", std::nullopt}, Case{" call back ", " call back "}}) {
        EXPECT_EQ(manual_entry_notes(c.notes), c.stored) << c.notes.value_or("(none)");
    }
}

}  // namespace
}  // namespace rure::app::services

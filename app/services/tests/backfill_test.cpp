// The proposal for an untracked span: its description from the sampled titles or application
// names, else the UI text, and the learned project of the span's dominant application.
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <rure/app/services/backfill.hpp>

#include "store_fixture.hpp"

namespace rure::app::services {
namespace {

using namespace services::testing;
namespace cal = core::calc::calendar;

// The UI texts of one language, as the text tables hold them.
core::calc::TextLookup texts_of(const char* file) {
    std::ifstream in(file);
    auto table = std::make_shared<nlohmann::json>(nlohmann::json::parse(in));
    return [table](std::string_view key) {
        const auto found = table->find(std::string(key));
        return found == table->end() ? std::string(key) : found->get<std::string>();
    };
}

class Backfill : public StoreFile {
protected:
    void SetUp() override {
        StoreFile::SetUp();
        client("c1", "Acme");
        project("pa", "c1", "A");
        project("pb", "c1", "B");
    }
    // One sample per minute from `from` for `minutes` minutes.
    void sampled(const std::string& key, const std::string& name, std::optional<std::string> title, UtcDateTime from,
                 int minutes) {
        for (int m = 0; m < minutes; ++m) {
            ASSERT_TRUE(store().insert_activity_sample(key, name, title, *from.plus(m * 60)));
        }
    }
    ipc::BackfillProposal propose(UtcDateTime start, UtcDateTime end, bool learn = true) {
        BackfillInputs inputs{start, end, learn, counts_};
        auto proposal = backfill_proposal(store(), berlin_, inputs, texts_of(RURE_TEXTS_EN));
        EXPECT_TRUE(proposal) << proposal.error().text();
        return proposal ? *proposal : ipc::BackfillProposal{};
    }

    cal::LocalCalendar berlin_ = cal::LocalCalendar::for_zone("Europe/Berlin").value();
    core::calc::LearnedCounts counts_{{"org.editor", {{"pa", 2}, {"pb", 3}}}, {"org.mail", {{"pa", 1}}}};
};

TEST_F(Backfill, DescriptionFromTitlesElseNamesElseTheUiText) {
    const UtcDateTime from = utc(2026, 3, 2, 9);
    const UtcDateTime to = utc(2026, 3, 2, 10);
    const ipc::BackfillProposal empty = propose(from, to);
    EXPECT_EQ(empty.description, "Backfill");
    EXPECT_EQ(empty.suggested_project_id, std::nullopt);
    auto german = backfill_proposal(store(), berlin_, {from, to, true, counts_}, texts_of(RURE_TEXTS_DE));
    ASSERT_TRUE(german);
    EXPECT_EQ(german->description, "Nachtrag");

    sampled("org.mail", "Mail", std::nullopt, utc(2026, 3, 2, 9), 5);
    sampled("org.editor", "Editor", std::nullopt, utc(2026, 3, 2, 9, 10), 20);
    sampled("org.chat", "Chat", std::nullopt, utc(2026, 3, 2, 9, 40), 3);
    sampled("org.shell", "Shell", std::nullopt, utc(2026, 3, 2, 9, 50), 2);
    sampled("org.late", "Late", std::nullopt, utc(2026, 3, 2, 10, 5), 30);  // after the span
    EXPECT_EQ(propose(from, to).description, "Editor \u00B7 Mail \u00B7 Chat");

    sampled("org.editor", "Editor", "Invoice draft", utc(2026, 3, 2, 9, 30), 2);
    sampled("org.editor", "Editor", "Report", utc(2026, 3, 2, 9, 33), 4);
    EXPECT_EQ(propose(from, to).description, "Report");
}

TEST_F(Backfill, TheSpanIsOrderedAndReadFromTheStartOfItsFirstDay) {
    // Samples before midnight belong to a span that crosses it.
    sampled("org.editor", "Editor", std::nullopt, utc(2026, 3, 2, 22, 30), 60);
    const ipc::BackfillProposal forward = propose(utc(2026, 3, 2, 22, 30), utc(2026, 3, 2, 23, 30));
    const ipc::BackfillProposal backward = propose(utc(2026, 3, 2, 23, 30), utc(2026, 3, 2, 22, 30));
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(forward.start, utc(2026, 3, 2, 22, 30));
    EXPECT_EQ(forward.end, utc(2026, 3, 2, 23, 30));
    EXPECT_EQ(forward.description, "Editor");

    // What is sampled after midnight counts as well: 10 minutes before it, 40 after.
    sampled("org.editor", "Editor", std::nullopt, utc(2026, 3, 3, 22, 50), 10);
    sampled("org.shell", "Shell", std::nullopt, utc(2026, 3, 3, 23), 40);
    EXPECT_EQ(propose(utc(2026, 3, 3, 22, 50), utc(2026, 3, 3, 23, 40)).description, "Shell \u00B7 Editor");
}

TEST_F(Backfill, TheLearnedProjectOfTheDominantApplication) {
    const UtcDateTime from = utc(2026, 3, 2, 9);
    const UtcDateTime to = utc(2026, 3, 2, 10);
    sampled("org.editor", "Editor", std::nullopt, from, 30);
    sampled("org.mail", "Mail", std::nullopt, utc(2026, 3, 2, 9, 30), 10);
    const ipc::BackfillProposal learned = propose(from, to);
    EXPECT_EQ(learned.suggested_project_id, "pb") << "3 of 5 observations";
    EXPECT_EQ(learned.suggested_client_id, "c1");
    EXPECT_EQ(propose(from, to, false).suggested_project_id, std::nullopt) << "learning off";
    // The proposal is reviewed before it is saved, so it takes a lower share than the nudge.
    counts_ = {{"org.editor", {{"pa", 3}, {"pb", 4}}}};
    EXPECT_EQ(propose(from, to).suggested_project_id, "pb") << "4 of 7 observations";
    counts_ = {{"org.editor", {{"pa", 3}, {"pb", 3}, {"pc", 2}, {"pd", 2}}}};
    EXPECT_EQ(propose(from, to).suggested_project_id, "pa") << "3 of 10 observations";

    struct Case {
        const char* name;
        core::calc::LearnedCounts counts;
        std::string archive;
    };
    const Case cases[] = {
        {"seen once", {{"org.editor", {{"pb", 1}}}}, ""},
        {"share below the threshold", {{"org.editor", {{"pa", 3}, {"pb", 3}, {"pc", 3}, {"pd", 2}}}}, ""},
        {"project archived", {{"org.editor", {{"pb", 3}}}}, "UPDATE project SET is_active = 0 WHERE id = 'pb'"},
        {"client archived", {{"org.editor", {{"pb", 3}}}}, "UPDATE client SET is_active = 0"},
        {"project gone", {{"org.editor", {{"p-gone", 3}}}}, ""},
    };
    for (const Case& c : cases) {
        if (!c.archive.empty()) sql(c.archive);
        counts_ = c.counts;
        const ipc::BackfillProposal none = propose(from, to);
        EXPECT_EQ(none.suggested_project_id, std::nullopt) << c.name;
        EXPECT_EQ(none.suggested_client_id, std::nullopt) << c.name;
        sql("UPDATE project SET is_active = 1; UPDATE client SET is_active = 1");
    }
}

TEST_F(Backfill, OnlyTheActivityReadCanFailIt) {
    sql("ALTER TABLE activity_sample RENAME TO activity_gone");
    auto failed = backfill_proposal(store(), berlin_, {utc(2026, 3, 2, 9), utc(2026, 3, 2, 10), true, counts_}, {});
    EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace rure::app::services

// The meeting link against a real store and a real suite container: its strict checks, the
// question (asked also for a meeting the suite graph knows, times in the user's zone), the
// import under the entry id "<source>-<id>" that never writes a meeting twice, and the paths
// that write nothing.
#include <thread>

#include <rerud/graph/projection_store.hpp>
#include <rure/app/orchestrator/meeting_link.hpp>

#include "deeplink_test_support.hpp"

namespace rure::app::orchestrator::deeplink {
namespace {

using namespace orchestrator::testing;
using core::calc::calendar::LocalDateTime;

core::deeplink::QueryMap meeting_query(std::initializer_list<std::pair<const std::string, std::string>> changes,
                                       std::initializer_list<std::string> removed = {}) {
    core::deeplink::QueryMap query = {{"source", "riri"},
                                      {"id", "m1"},
                                      {"start", "2026-03-02T09:00:00+01:00"},
                                      {"end", "2026-03-02T10:30:00+01:00"}};
    for (const auto& [key, value] : changes) query[key] = value;
    for (const auto& key : removed) query.erase(key);
    return query;
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(MeetingParams, AreCheckedInOrderAndRefusedWithTheirReason) {
    using R = MeetingRefusal;
    struct Case {
        const char* name;
        core::deeplink::QueryMap query;
        std::optional<R> refusal;
    };
    const std::vector<Case> cases = {
        {"complete", meeting_query({}), std::nullopt},
        {"no start", meeting_query({}, {"start"}), R::missing},
        {"a word as start", meeting_query({{"start", "tomorrow"}}), R::missing},
        {"blank end", meeting_query({{"end", "  "}}), R::missing},
        {"no offset", meeting_query({{"start", "2026-03-02T09:00:00"}}), R::missing},
        {"empty source", meeting_query({{"source", ""}}), R::missing},
        {"no id", meeting_query({}, {"id"}), R::missing},
        {"empty id", meeting_query({{"id", ""}}), R::missing},
        {"capital source", meeting_query({{"source", "Riri"}}), R::invalid_source},
        {"source with a blank", meeting_query({{"source", "ri ri"}}), R::invalid_source},
        {"source with a slash", meeting_query({{"source", "ri/ri"}}), R::invalid_source},
        {"source with a colon", meeting_query({{"source", "riri:x"}}), R::invalid_source},
        {"source of 64", meeting_query({{"source", std::string(64, 'a')}}), std::nullopt},
        {"source of 65", meeting_query({{"source", std::string(65, 'a')}}), R::invalid_source},
        {"source of dots and digits", meeting_query({{"source", "a.b-c_9"}}), std::nullopt},
        {"id of 128 letters (256 bytes)", meeting_query({{"id", repeat("ä", 128)}}), std::nullopt},
        {"id of 129 letters", meeting_query({{"id", repeat("ä", 129)}}), R::id_too_long},
        {"source checked before id", meeting_query({{"source", "Riri"}, {"id", std::string(200, 'i')}}),
         R::invalid_source},
        {"end at the start", meeting_query({{"end", "2026-03-02T09:00:00+01:00"}}), R::implausible_span},
        {"end before the start", meeting_query({{"end", "2026-03-02T08:59:59+01:00"}}), R::implausible_span},
        {"exactly a day", meeting_query({{"end", "2026-03-03T09:00:00+01:00"}}), R::implausible_span},
        {"a second less than a day", meeting_query({{"end", "2026-03-03T08:59:59+01:00"}}), std::nullopt},
        {"half a second", meeting_query({{"start", "1772438400"}, {"end", "1772438400.5"}}), std::nullopt},
        {"unix seconds", meeting_query({{"start", "1772438400"}, {"end", "1772442000.25"}}), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto checked = check_meeting_params(c.query, parse_meeting_time);
        if (c.refusal) {
            ASSERT_TRUE(std::holds_alternative<R>(checked)) << c.name;
            EXPECT_EQ(std::get<R>(checked), *c.refusal) << c.name;
        } else {
            EXPECT_TRUE(std::holds_alternative<MeetingParams>(checked)) << c.name;
        }
    }
}

TEST(MeetingParams, KeepSourceAndIdAsGivenAndClipTheTitle) {
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> titles = {
        {std::nullopt, std::nullopt},
        {"   ", std::nullopt},
        {"  Stand-up \n  weekly ", "Stand-up \n  weekly"},  // clipped, not collapsed
        {repeat("ö", 300), repeat("ö", 200)},
        {"  " + repeat("ö", 200) + "x", repeat("ö", 200)},  // trimmed before it is clipped
    };
    for (const auto& [raw, kept] : titles) {
        auto query = meeting_query({{"id", " m 1 "}});
        if (raw) query["title"] = *raw;
        const auto checked = check_meeting_params(query, parse_meeting_time);
        ASSERT_TRUE(std::holds_alternative<MeetingParams>(checked));
        const auto& params = std::get<MeetingParams>(checked);
        EXPECT_EQ(params.title, kept);
        EXPECT_EQ(params.external_id, " m 1 ");
        EXPECT_EQ(params.source, "riri");
        EXPECT_EQ(params.start, utc(2026, 3, 2, 8));
        EXPECT_EQ(params.end, utc(2026, 3, 2, 9, 30));
    }
}

class MeetingLinks : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        install_meeting_times();
    }

    void install_meeting_times() {
        links_->hooks.meeting_times.span = [this](const LocalDateTime& start, const LocalDateTime& end,
                                                  const core::locale::LocaleFacts& locale) {
            spans_.emplace_back(start, end);
            return meeting_time_span(start, end, locale);
        };
    }

    // A suite container attached to the store and the state, whose graph knows the riri meeting.
    void attach_suite_with_meeting(const std::string& meeting_id) {
        const auto container = dir_ / "rerud";
        std::filesystem::create_directories(container);
        auto projection = rerud::graph::ProjectionStore::open(container, rerud::graph::SuiteApp::riri);
        ASSERT_TRUE(projection) << projection.error().to_string();
        std::string out;
        const int status = run_command(
            "sqlite3 -batch '" + projection->database_path().string() +
                "' \"INSERT INTO nodes (urn, type, app, title, propsJSON, searchText, updatedAt) VALUES "
                "('rerud:riri/meeting/" +
                meeting_id + "','meeting','riri','Stand-up','{}','Stand-up','2026-03-02 08:00:00.000')\" 2>&1",
            &out);
        ASSERT_EQ(status, 0) << out;
        ASSERT_TRUE(state_->services().store.attach_suite_container(container));
        state_->set_suite_container(container);
        ASSERT_TRUE(meeting_in_graph("riri", meeting_id, container));
        EXPECT_FALSE(meeting_in_graph("zar", meeting_id, container));
        EXPECT_FALSE(meeting_in_graph("riri", meeting_id + "x", container));
    }

    std::optional<core::TimeEntry> entry(const std::string& id) {
        auto found = store().get_entry(id);
        EXPECT_TRUE(found);
        return found ? *found : std::nullopt;
    }

    std::vector<std::pair<LocalDateTime, LocalDateTime>> spans_;
};

TEST_F(MeetingLinks, AKnownRiriMeetingIsAskedAndWrittenOnceAfterAllow) {
    if (!have_program("sqlite3")) GTEST_SKIP() << "sqlite3 is not installed";
    attach_suite_with_meeting("m1");
    const std::string text =
        "rure://meeting?source=riri&id=m1&start=2026-03-02T08:00:00Z&end=2026-03-02T09:30:00Z&title=Stand-up%20%20weekly";
    link(text);
    ASSERT_EQ(recorded_.questions.size(), 1u);
    EXPECT_EQ(recorded_.questions[0].label, "meeting");
    EXPECT_EQ(recorded_.questions[0].title, "Add meeting?");
    // Berlin wall-clock times; the end on the start's day shows as a time of day only.
    ASSERT_EQ(spans_.size(), 1u);
    EXPECT_EQ(spans_[0].first, LocalDateTime::at(core::time::Date{2026, 3, 2}, 9));
    EXPECT_EQ(spans_[0].second, LocalDateTime::at(core::time::Date{2026, 3, 2}, 10, 30));
    const std::string& message = recorded_.questions[0].message;
    EXPECT_EQ(message.rfind("A link wants to add the meeting “Stand-up weekly” (", 0), 0u) << message;
    EXPECT_NE(message.find("09:00"), std::string::npos) << message;
    EXPECT_NE(message.find(" to 10:30) as a time entry."), std::string::npos) << message;
    EXPECT_FALSE(entry("riri-m1"));
    EXPECT_EQ(link_lines(), std::vector<std::string>{"info rure://meeting: known to the suite graph, asking all the same"});

    recorded_.answer(0, true);
    auto written = entry("riri-m1");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->entry_description, "Stand-up  weekly");
    EXPECT_EQ(written->start_time, utc(2026, 3, 2, 8));
    EXPECT_EQ(written->end_time, utc(2026, 3, 2, 9, 30));
    ASSERT_EQ(recorded_.webhooks.size(), 1u);
    EXPECT_EQ(recorded_.webhooks[0].event, storage::WebhookEvent::time_entry_created);
    EXPECT_EQ(requests(), (std::vector<bool>{true}));

    log_.clear();
    link(text);
    recorded_.answer(1, true);
    EXPECT_EQ(link_lines(), (std::vector<std::string>{"info rure://meeting: known to the suite graph, asking all the same",
                                                      "info rure://meeting imported (created: false)"}));
    EXPECT_EQ(recorded_.webhooks.size(), 1u);
    EXPECT_EQ(requests(), (std::vector<bool>{true}));
}

TEST_F(MeetingLinks, TheSpanIsShownInTheUsersZoneAcrossTheChangeToSummerTime) {
    // Berlin moves from 02:00 to 03:00 on 29 March 2026; the meeting ends the next local day.
    link("rure://meeting?source=riri&id=dst&start=2026-03-28T23:30:00Z&end=2026-03-29T01:30:00Z");
    ASSERT_EQ(spans_.size(), 1u);
    EXPECT_EQ(spans_[0].first, LocalDateTime::at(core::time::Date{2026, 3, 29}, 0, 30));
    EXPECT_EQ(spans_[0].second, LocalDateTime::at(core::time::Date{2026, 3, 29}, 3, 30));
    recorded_.answer(0, false);

    link("rure://meeting?source=riri&id=late&start=2026-03-02T22:30:00Z&end=2026-03-02T23:30:00Z");
    ASSERT_EQ(spans_.size(), 2u);
    EXPECT_EQ(spans_[1].first, LocalDateTime::at(core::time::Date{2026, 3, 2}, 23, 30));
    EXPECT_EQ(spans_[1].second, LocalDateTime::at(core::time::Date{2026, 3, 3}, 0, 30));
    // The end on the next local day carries its date, not only "00:30".
    const std::string& message = recorded_.questions.at(1).message;
    const auto to = message.find(" to ");
    ASSERT_NE(to, std::string::npos) << message;
    EXPECT_EQ(message.find(" to 00:30)"), std::string::npos) << message;
}

TEST_F(MeetingLinks, ATitleWrittenRightToLeftOrCarryingMarksIsSetApartFromTheTimesAfterIt) {
    // An override left open in the title would otherwise turn "(09:00 to 10:30)" and the warning
    // around; an Arabic title would take the times to its side.
    const auto& cases = names_of_either_direction();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [title, quoted] = cases[i];
        link("rure://meeting?source=riri&id=m" + std::to_string(i) +
             "&start=2026-03-02T08:00:00Z&end=2026-03-02T09:30:00Z&title=" + link_value(title));
        ASSERT_EQ(recorded_.questions.size(), i + 1) << title;
        EXPECT_EQ(recorded_.questions[i].message.rfind("A link wants to add the meeting " + quoted + " (", 0), 0u)
            << recorded_.questions[i].message;
        recorded_.answer(i, true);
        // The entry keeps the title as the link gave it.
        const auto written = entry("riri-m" + std::to_string(i));
        if (written) {
            EXPECT_EQ(written->entry_description, title);
        } else {
            ADD_FAILURE() << "no entry for " << title;
        }
    }
}

TEST_F(MeetingLinks, RefusedLinksAskNothingAndWriteNothing) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"rure://meeting?source=riri&id=m1&start=1772438400&end=1772524800",
         "error rure://meeting ignored: implausible time span"},
        {"rure://meeting?source=riri&id=m1&start=1772438400", "error rure://meeting: missing or invalid parameters"},
        {"rure://meeting?source=Riri&id=m1&start=1772438400&end=1772442000",
         "error rure://meeting ignored: invalid or too long source"},
        {"rure://meeting?source=riri&id=" + std::string(129, 'i') + "&start=1772438400&end=1772442000",
         "error rure://meeting ignored: external id too long"},
    };
    for (const auto& [text, line] : cases) {
        log_.clear();
        link(text);
        EXPECT_EQ(link_lines(), std::vector<std::string>{line}) << text;
    }
    EXPECT_TRUE(recorded_.questions.empty());
    EXPECT_EQ(state_->store().list_finished_entries()->size(), 0u);
}

TEST_F(MeetingLinks, OnlyAllowWrites) {
    const std::string text = "rure://meeting?source=riri&id=m2&start=1772438400&end=1772442000";
    link(text);
    recorded_.answer(0, false);
    {
        const AlertsVariable webview("webview");
        link(text);
    }
    links_->hooks.ask = nullptr;
    link(text);
    EXPECT_FALSE(entry("riri-m2"));
    EXPECT_EQ(link_lines(), (std::vector<std::string>{
                                "info rure://meeting declined: nothing written",
                                "warning question not shown (RURE_ALERTS=webview has no dialog for it): declined",
                                "info rure://meeting declined: nothing written",
                                "warning decision dialog not shown: no dialogs in this build",
                                "info rure://meeting declined: nothing written"}));
    EXPECT_TRUE(recorded_.webhooks.empty());
    EXPECT_TRUE(requests().empty());
}

TEST_F(MeetingLinks, AMeetingWithoutTitleIsRecordedAsMeetingInEitherLanguage) {
    for (const std::string language : {"en", "de"}) {
        make_state(language);
        install_meeting_times();
        const std::string id = "untitled-" + language;
        link("rure://meeting?source=riri&id=" + id + "&start=1772438400&end=1772442000&title=%20");
        ASSERT_EQ(recorded_.questions.size(), 1u) << language;
        if (language == "de") {
            EXPECT_EQ(recorded_.questions[0].title, "Meeting eintragen?");
            EXPECT_EQ(recorded_.questions[0].allow, "Erlauben");
            EXPECT_EQ(recorded_.questions[0].message.rfind("Ein Link möchte das Meeting „Meeting“ (", 0), 0u);
        }
        recorded_.answer(0, true);
        EXPECT_EQ(entry("riri-" + id)->entry_description, "Meeting") << language;
        recorded_.questions.clear();
        recorded_.answers.clear();
    }
}

TEST_F(MeetingLinks, AFailedImportIsLoggedAndNothingFollows) {
    if (!have_program("sqlite3")) GTEST_SKIP() << "sqlite3 is not installed";
    run_command("sqlite3 -batch '" + (dir_ / "rure.sqlite").string() +
                "' \"CREATE TRIGGER refuse_meetings BEFORE INSERT ON time_entry BEGIN SELECT RAISE(ABORT, "
                "'refused'); END;\"");
    link("rure://meeting?source=riri&id=m3&start=1772438400&end=1772442000");
    recorded_.answer(0, true);
    const auto lines = link_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("error rure://meeting import failed: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("refused"), std::string::npos) << lines[0];
    EXPECT_TRUE(recorded_.webhooks.empty());
    EXPECT_TRUE(requests().empty());
}

TEST_F(MeetingLinks, WithoutADesktopTheAppsQuestionIsNeverShownAndNothingIsWritten) {
    links_->hooks = app_link_hooks(state_, {});
    link("rure://meeting?source=riri&id=m4&start=1772438400&end=1772442000");
    // The unanswered question comes back on a thread of its own.
    for (int i = 0; i < 500 && links_->waiting.is_set(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(links_->waiting.is_set());
    EXPECT_FALSE(entry("riri-m4"));
    const auto lines = link_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "info rure://meeting declined: nothing written");

    log_.clear();
    link("rure://client/nobody");
    EXPECT_EQ(link_lines(), (std::vector<std::string>{
                                "info rure://client: client not found",
                                "error rure://client: opening the main window failed: no application"}));
}

}  // namespace
}  // namespace rure::app::orchestrator::deeplink

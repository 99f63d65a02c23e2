#include <gtest/gtest.h>

#include "model_test_util.hpp"
#include "rure/core/calc/agent.hpp"

namespace rure::core::calc::agent {
namespace {

using testing::at;

TEST(AgentWorkspace, FolderNames) {
    struct Case {
        const char* path;
        const char* name;
    };
    for (const Case c : {Case{"/home/ann/site/", "site"}, Case{"C:\\work\\api", "api"}, Case{"site", "site"},
                         Case{"///", "/"}, Case{"\\\\", "\\"}, Case{"", ""}, Case{"/a/b\\c", "c"}}) {
        EXPECT_EQ(folder_name(c.path), c.name) << c.path;
    }
}

TEST(AgentWorkspace, MappedLabels) {
    const ProjectMapping plain = {{"/home/ann/site", "Acme / Site"}};
    EXPECT_EQ(project_for_workspace("/home/ann/site", plain), "Acme / Site");
    EXPECT_EQ(project_for_workspace("/home/ann/site/", plain), "Acme / Site");
    EXPECT_EQ(project_for_workspace("/home/ann/site//", plain), "Acme / Site");
    const ProjectMapping slashed = {{"/home/ann/site/", "Slashed"}};
    EXPECT_EQ(project_for_workspace("/home/ann/site//", slashed), "Slashed");
    EXPECT_EQ(project_for_workspace("/home/ann/site/", slashed), "site");
    EXPECT_EQ(project_for_workspace("/home/ann/site", slashed), "site");
    EXPECT_EQ(project_for_workspace("/home/ann/other/", {}), "other");
    EXPECT_EQ(project_for_workspace("/x", {{"/x", ""}}), "");
}

TEST(AgentWorkspace, SplitLabel) {
    EXPECT_EQ(split_label("Acme / Web / Shop"), (std::pair<std::optional<std::string>, std::string>{"Acme", "Web / Shop"}));
    EXPECT_EQ(split_label("  Site  "), (std::pair<std::optional<std::string>, std::string>{std::nullopt, "Site"}));
    EXPECT_EQ(split_label(" / Site"), (std::pair<std::optional<std::string>, std::string>{std::nullopt, "Site"}));
    EXPECT_EQ(split_label("a/b"), (std::pair<std::optional<std::string>, std::string>{std::nullopt, "a/b"}));
}

TEST(AgentMatch, StagesAndClients) {
    const std::vector<ProjectChoice> choices = {{"1", "Website", "Acme"}, {"2", "Web shop", "Beta"}, {"3", "Kjøkken", "Hjem"},
                                                {"4", "Köln", "Hjem"},     {"5", "ØSTÖL", "Hjem"}};
    using K = ProjectMatch::Kind;
    const auto web = match_project("web", choices);
    EXPECT_EQ(web.kind, K::ambiguous);
    EXPECT_EQ(web.names, (std::vector<std::string>{"Website", "Web shop"}));
    EXPECT_EQ(match_project("Acme / web", choices), ProjectMatch::found("1", "Website"));
    EXPECT_EQ(match_project("WEBSITE ", choices), ProjectMatch::found("1", "Website"));
    EXPECT_EQ(match_project("kjokken", choices), ProjectMatch::found("3", "Kjøkken"));
    EXPECT_EQ(match_project("Kjøkken", choices), ProjectMatch::found("3", "Kjøkken"));
    EXPECT_EQ(match_project("koln", choices), ProjectMatch::found("4", "Köln"));      // ö folds too
    EXPECT_EQ(match_project("ostol", choices), ProjectMatch::found("5", "ØSTÖL"));  // and their capitals
    EXPECT_EQ(match_project("hjem / KJØKKEN", choices), ProjectMatch::found("3", "Kjøkken"));
    const auto beta = match_project("Beta / Website", choices);
    EXPECT_EQ(beta.kind, K::notFound);
    EXPECT_EQ(beta.names, (std::vector<std::string>{"Web shop"}));
    EXPECT_EQ(match_project("x", {}), ProjectMatch::not_found({}));
    EXPECT_EQ(match_project("shop", choices), ProjectMatch::found("2", "Web shop"));  // substring stage
}

TEST(AgentMatch, FindProjectByName) {
    const std::vector<NameCandidate> candidates = {{"a", "ΟΔΟΣ"}, {"b", "Straße"}};
    EXPECT_EQ(find_project_by_name("οδος", candidates), ProjectMatch::found("a", "ΟΔΟΣ"));
    EXPECT_EQ(find_project_by_name("STRASSE", candidates).kind, ProjectMatch::Kind::notFound);
    EXPECT_EQ(find_project_by_name("straße", candidates), ProjectMatch::found("b", "Straße"));
    // Names are trimmed before they are compared, and a match carries the name as passed.
    const std::vector<NameCandidate> padded = {{"c", " Site "}, {"d", "Site map"}};
    EXPECT_EQ(find_project_by_name("site", padded), ProjectMatch::found("c", " Site "));
}

TEST(AgentTime, ActiveMinutes) {
    const std::vector<time::UtcDateTime> times = {at(2024, 5, 1, 10, 22), at(2024, 5, 1, 10), at(2024, 5, 1, 10, 20),
                                                  at(2024, 5, 1, 10, 4)};
    EXPECT_EQ(active_time(times, kAgentIdleLimitSeconds), 6);
    EXPECT_EQ(active_time({at(2024, 5, 1, 10), at(2024, 5, 1, 10, 4), at(2024, 5, 1, 10, 20), at(2024, 5, 1, 10, 22, 30)},
                          kAgentIdleLimitSeconds),
              7);
    EXPECT_EQ(active_time({at(2024, 5, 1, 10)}, kAgentIdleLimitSeconds), 0);
    EXPECT_EQ(active_time({at(2024, 5, 1, 10), at(2024, 5, 1, 10, 5)}, kAgentIdleLimitSeconds), 5);  // exactly the limit
    EXPECT_EQ(active_time({at(2024, 5, 1, 10), at(2024, 5, 1, 10, 5, 1)}, kAgentIdleLimitSeconds), 0);
}

TEST(AgentTime, ATallyOfTimesTakenInOrderGivesTheActiveMinutesOfThoseTakenSoFar) {
    const std::vector<std::vector<time::UtcDateTime>> cases = {
        {at(2024, 5, 1, 10)},
        {at(2024, 5, 1, 10), at(2024, 5, 1, 10), at(2024, 5, 1, 10, 0, 29), at(2024, 5, 1, 10, 0, 31)},
        {at(2024, 5, 1, 10), at(2024, 5, 1, 10, 4), at(2024, 5, 1, 10, 20), at(2024, 5, 1, 10, 22, 30),
         at(2024, 5, 1, 10, 27, 30), at(2024, 5, 1, 10, 32, 31)},
    };
    for (const auto& times : cases) {
        ActiveTimeTally tally(kAgentIdleLimitSeconds);
        std::vector<time::UtcDateTime> taken;
        for (const auto t : times) {
            EXPECT_TRUE(tally.take(t));
            taken.push_back(t);
            EXPECT_EQ(tally.minutes(), active_time(taken, kAgentIdleLimitSeconds)) << taken.size() << " times";
        }
    }
    // An earlier time is refused and changes nothing; the latest one again is taken.
    ActiveTimeTally tally(kAgentIdleLimitSeconds);
    for (const auto t : {at(2024, 5, 1, 10), at(2024, 5, 1, 10, 3)}) EXPECT_TRUE(tally.take(t));
    EXPECT_FALSE(tally.take(at(2024, 5, 1, 10, 2, 59)));
    EXPECT_EQ(tally.minutes(), 3);
    EXPECT_TRUE(tally.take(at(2024, 5, 1, 10, 3)));
    EXPECT_TRUE(tally.take(at(2024, 5, 1, 10, 4)));
    EXPECT_EQ(tally.minutes(), 4);
}

}  // namespace
}  // namespace rure::core::calc::agent

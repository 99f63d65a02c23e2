// Requests to the client: reading elicitation answers, roots and file URIs.
#include <gtest/gtest.h>

#include <rerud/mcp/client.hpp>

#include "server_support.hpp"

namespace rerud::mcp::testing {
namespace {

using client::ElicitOutcome;

TEST(Elicitation, AcceptAllowsUnlessItsContentSetsAllowToFalse) {
    const std::vector<std::pair<std::optional<json>, ElicitOutcome>> cases = {
        {json{{"action", "accept"}, {"content", {{"allow", true}}}}, ElicitOutcome::Allowed},
        {json{{"action", "accept"}, {"content", {{"allow", false}}}}, ElicitOutcome::Declined},
        {json{{"action", "accept"}, {"content", {{"allow", false}, {"note", "x"}}}}, ElicitOutcome::Declined},
        {json{{"action", "accept"}}, ElicitOutcome::Allowed},
        {json{{"action", "accept"}, {"content", nullptr}}, ElicitOutcome::Allowed},
        {json{{"action", "accept"}, {"content", "no"}}, ElicitOutcome::Allowed},
        {json{{"action", "accept"}, {"content", json::object()}}, ElicitOutcome::Allowed},
        {json{{"action", "accept"}, {"content", {{"allow", "no"}}}}, ElicitOutcome::Allowed},
        {json{{"action", "accept"}, {"content", {{"allow", "false"}}}}, ElicitOutcome::Allowed},
        {json{{"action", "accept"}, {"content", {{"allow", 0}}}}, ElicitOutcome::Allowed},
        {json{{"action", "accept"}, {"content", {{"allow", nullptr}}}}, ElicitOutcome::Allowed},
        {json{{"action", "decline"}, {"content", {{"allow", true}}}}, ElicitOutcome::Declined},
        {json{{"action", "decline"}}, ElicitOutcome::Declined},
        {json{{"action", "cancel"}}, ElicitOutcome::Declined},
        {json{{"action", "ACCEPT"}, {"content", {{"allow", true}}}}, ElicitOutcome::Declined},
        {json::object(), ElicitOutcome::Unanswered},
        {json{{"action", 1}}, ElicitOutcome::Unanswered},
        {json::array(), ElicitOutcome::Unanswered},
        {std::nullopt, ElicitOutcome::Unanswered},
    };
    for (const auto& [answer, outcome] : cases) {
        EXPECT_EQ(client::read_elicitation_answer(answer), outcome) << (answer ? answer->dump() : "none");
    }
}

TEST(Elicitation, AsksWithTheQuestionAndTheAllowSchema) {
    ScriptedChannel channel;
    channel.answers.push_back(json{{"action", "accept"}, {"content", {{"allow", true}}}});
    EXPECT_EQ(client::elicit_allow(channel, "May I?"), ElicitOutcome::Allowed);
    ASSERT_EQ(channel.requests.size(), 1u);
    EXPECT_EQ(channel.requests[0]["method"], "elicitation/create");
    EXPECT_EQ(channel.requests[0]["params"],
              json::parse(R"({"message":"May I?","requestedSchema":{"properties":{"allow":{"default":true,)"
                          R"("description":"Allow this once","title":"Allow","type":"boolean"}},"required":["allow"],"type":"object"}})"));
}

TEST(Roots, FileUrisBecomeLocalPaths) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"file:///home/u/proj", "/home/u/proj"},
        {"file://localhost/srv/x", "/srv/x"},
        {"file://LOCALHOST/tmp", "/tmp"},
        {"file:///tmp/a%20b", "/tmp/a b"},
        {"file:///tmp/a+b%2F%2f", "/tmp/a+b//"},
        {"file:///C:/Users", "C:/Users"},
        {"file:///%C3%A4", "/\xC3\xA4"},
        {"file://server/share", std::nullopt},
        {"file:/tmp", std::nullopt},
        {"file:///tmp/%zz", std::nullopt},
        {"file:///tmp/%2", std::nullopt},
        {"file:///%FF", std::nullopt},
        {"FILE:///tmp", std::nullopt},
        {"file://host", std::nullopt},
        {"https://example.org/x", std::nullopt},
    };
    for (const auto& [uri, path] : cases) EXPECT_EQ(client::file_uri_to_path(uri), path) << uri;
}

TEST(Roots, ListKeepsUsableFileRootsInOrder) {
    ScriptedChannel channel;
    channel.answers = {
        json::parse(R"({"roots":[{"uri":"file:///home/u/proj","name":"p"},{"uri":"https://x"},{"name":"no uri"},7,)"
                    R"({"uri":"file://localhost/srv/x"}]})"),
        json{{"roots", json::array()}},
        json{{"roots", "x"}},
        std::nullopt,
    };
    EXPECT_EQ(client::list_roots(channel), (std::vector<std::string>{"/home/u/proj", "/srv/x"}));
    EXPECT_EQ(client::list_roots(channel), std::vector<std::string>{});
    EXPECT_EQ(client::list_roots(channel), std::nullopt);
    EXPECT_EQ(client::list_roots(channel), std::nullopt);
    EXPECT_EQ(channel.requests[0], (json{{"method", "roots/list"}, {"params", json::object()}}));
}

}  // namespace
}  // namespace rerud::mcp::testing

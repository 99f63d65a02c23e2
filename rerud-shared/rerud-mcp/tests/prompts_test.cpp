// The three prompts: the list, the argument rules and the message texts.
#include <gtest/gtest.h>

#include <rerud/mcp/prompts.hpp>

#include "server_support.hpp"

namespace rerud::mcp::testing {
namespace {

std::string message_of(const json& params) {
    const auto result = prompts::get(params);
    EXPECT_TRUE(result.has_value()) << params.dump();
    return result ? result->at("messages").at(0).at("content").at("text").get<std::string>() : std::string();
}

TEST(Prompts, ListsThreePromptsInOrder) {
    const auto list = prompts::list();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["name"], "week_review");
    EXPECT_EQ(list[0]["arguments"][0], (json{{"name", "week"},
                                             {"description", "Which week, e.g. \"last week\" or a start date "
                                                             "(YYYY-MM-DD). Default: the current week."},
                                             {"required", false}}));
    EXPECT_EQ(list[1]["name"], "prepare_invoice");
    EXPECT_EQ(list[1]["arguments"][0]["required"], true);
    EXPECT_EQ(list[2]["name"], "meeting_follow_up");
    EXPECT_EQ(list[2]["arguments"], json::array());
}

TEST(Prompts, BadRequestsAreInvalidParams) {
    const std::vector<std::pair<json, std::string>> cases = {
        {nullptr, "Invalid params: missing prompt name"},
        {json::array({"week_review"}), "Invalid params: missing prompt name"},
        {{{"name", 3}}, "Invalid params: missing prompt name"},
        {{{"name", "Week_Review"}}, "Invalid params: unknown prompt: Week_Review"},
        {{{"name", "prepare_invoice"}}, "Invalid params: missing required argument: client"},
        {{{"name", "prepare_invoice"}, {"arguments", {{"client", 5}}}}, "Invalid params: missing required argument: client"},
        {{{"name", "prepare_invoice"}, {"arguments", {{"client", " \t\n "}}}},
         "Invalid params: missing required argument: client"},
        {{{"name", "prepare_invoice"}, {"arguments", json::array({"Acme"})}},
         "Invalid params: missing required argument: client"},
    };
    for (const auto& [params, message] : cases) {
        const auto result = prompts::get(params);
        ASSERT_FALSE(result) << params.dump();
        EXPECT_EQ(result.error().code, -32602);
        EXPECT_EQ(result.error().message, message);
    }
}

TEST(Prompts, ArgumentsAreNormalisedIntoTheMessage) {
    const auto invoice = message_of({{"name", "prepare_invoice"}, {"arguments", {{"client", "  Acme \t GmbH\n\x01x "}}}});
    EXPECT_TRUE(invoice.starts_with("Prepare an invoice for the client \"Acme GmbH x\".\n"
                                    "1. Call list_projects and pick the projects whose client matches \"Acme GmbH x\" "
                                    "(case-insensitive)."));
    const std::string long_name(250, 'a');
    const auto cut = message_of({{"name", "prepare_invoice"}, {"arguments", {{"client", long_name}}}});
    EXPECT_NE(cut.find("\"" + std::string(200, 'a') + "\""), std::string::npos);
    EXPECT_EQ(cut.find(std::string(201, 'a')), std::string::npos);

    const std::vector<std::pair<json, std::string>> weeks = {
        {json::object(), "Review my tracked time in Rure for the current week (Monday to today).\n"},
        {{{"week", ""}}, "Review my tracked time in Rure for the current week (Monday to today).\n"},
        {{{"week", 12}}, "Review my tracked time in Rure for the current week (Monday to today).\n"},
        {{{"week", " last  week "}}, "Review my tracked time in Rure for the week the user called \"last week\".\n"},
    };
    for (const auto& [arguments, first_line] : weeks) {
        EXPECT_TRUE(message_of({{"name", "week_review"}, {"arguments", arguments}}).starts_with(first_line))
            << arguments.dump();
    }
}

// Words are split at every Unicode white space, not only ASCII's, and the cut counts characters,
// so a name in another script keeps 200 of them and no character is split.
TEST(Prompts, ArgumentsSplitAtUnicodeWhiteSpaceAndAreCutByCharacters) {
    std::string umlauts;
    std::string emoji;
    for (int i = 0; i < 250; ++i) {
        umlauts += "\xC3\xBC";
        emoji += "\xF0\x9F\x98\x80";
    }
    const std::vector<std::pair<std::string, std::string>> clients = {
        {"\xC2\xA0" "Acme\xE3\x80\x80\xE2\x80\xA8GmbH\xC2\x85&\xE2\x80\x83" "Co\xC2\xA0", "Acme GmbH & Co"},
        {"Ac\xE2\x80\x8Bme", "Ac\xE2\x80\x8Bme"},  // a zero-width space is no white space
        {umlauts, umlauts.substr(0, 400)},
        {emoji, emoji.substr(0, 800)},
    };
    for (const auto& [client, shown] : clients) {
        const auto text = message_of({{"name", "prepare_invoice"}, {"arguments", {{"client", client}}}});
        EXPECT_TRUE(text.starts_with("Prepare an invoice for the client \"" + shown + "\".\n")) << client;
        EXPECT_NE(text.find("whose client matches \"" + shown + "\" (case-insensitive)"), std::string::npos) << client;
    }
    const auto unknown = prompts::get({{"name", "week_r\xC3\xA9view"}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "Invalid params: unknown prompt: week_r\xC3\xA9view");
}

TEST(Prompts, EveryMessageEndsWithTheRulesAfterOneEmptyLine) {
    for (const json& params : {json{{"name", "week_review"}},
                              json{{"name", "prepare_invoice"}, {"arguments", {{"client", "Acme"}}}},
                              json{{"name", "meeting_follow_up"}, {"arguments", {{"x", 1}}}}}) {
        const auto text = message_of(params);
        EXPECT_NE(text.find("\n\nRules:\n- Use only the rerud tools;"), std::string::npos) << params.dump();
        EXPECT_TRUE(text.ends_with("\n- Answer in the user's language. Say plainly when data is missing instead of guessing."));
        EXPECT_EQ(prompts::get(params)->at("messages").at(0).at("role"), "user");
    }
    EXPECT_EQ(prompts::get(json{{"name", "meeting_follow_up"}})->at("description"),
              "Recap the latest riri meeting (summary, action items) and draft a follow-up message.");
}

}  // namespace
}  // namespace rerud::mcp::testing

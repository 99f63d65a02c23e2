#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <rerud/ai/statusline.hpp>

#include "ai_test_support.hpp"

namespace rerud::ai {
namespace {

using namespace testing;
using nlohmann::json;

class StatuslineTest : public ::testing::Test {
protected:
    fs::path folder() const { return dir / ".claude"; }
    fs::path settings_path() const { return folder() / "settings.json"; }
    json settings() const { return json::parse(read_file(settings_path())); }
    json kept() const { return json::parse(read_file(statusline_file(folder()))); }
    std::string command() const {
        return "/c/runtime/rerud-mcp statusline --chain " + statusline_file(folder()).string();
    }

    TempDir dir;
};

TEST_F(StatuslineTest, WithoutSettingsInstallRemembersNullAndRemovalDeletesTheKey) {
    ASSERT_TRUE(install_statusline(folder(), command()));
    EXPECT_EQ(settings(), json::parse(R"({"statusLine":{"type":"command","command":")" + command() + R"("}})"));
    EXPECT_EQ(kept(), json::parse(R"({"original":null})"));
    ASSERT_TRUE(remove_statusline(folder()));
    EXPECT_EQ(settings(), json::object());
    EXPECT_FALSE(fs::exists(statusline_file(folder())));
}

TEST_F(StatuslineTest, TheUsersStatusLineIsKeptWholeAndRestoredExactly) {
    const struct {
        const char* previous;
        json app_extra;
    } cases[] = {
        {R"({"type":"command","command":"my-line.sh","padding":2})", json{{"padding", 2}}},
        {R"("plain string")", json::object()},
        {R"([1,2])", json::object()},
    };
    for (const auto& c : cases) {
        write_file(settings_path(), std::string(R"({"model":"x","statusLine":)") + c.previous + "}", 0600);
        ASSERT_TRUE(install_statusline(folder(), command())) << c.previous;
        EXPECT_EQ(kept()["original"], json::parse(c.previous));
        json expected = json{{"type", "command"}, {"command", command()}};
        expected.update(c.app_extra);
        EXPECT_EQ(settings()["statusLine"], expected);
        EXPECT_EQ(settings()["model"], "x");
        ASSERT_TRUE(remove_statusline(folder()));
        EXPECT_EQ(settings(), json::parse(std::string(R"({"model":"x","statusLine":)") + c.previous + "}"));
        EXPECT_FALSE(fs::exists(statusline_file(folder())));
    }
}

TEST_F(StatuslineTest, InstallingTwiceKeepsTheFirstMemoryAndDoesNotRewriteUnchangedSettings) {
    write_file(settings_path(), R"({"statusLine":{"type":"command","command":"mine.sh"}})", 0600);
    ASSERT_TRUE(install_statusline(folder(), command()));
    const std::string memory = read_file(statusline_file(folder()));
    const auto before = fs::last_write_time(settings_path());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(install_statusline(folder(), command()));
    EXPECT_EQ(read_file(statusline_file(folder())), memory);
    EXPECT_EQ(fs::last_write_time(settings_path()), before);

    // A changed command is refreshed, the memory stays.
    ASSERT_TRUE(install_statusline(folder(), command() + " "));
    EXPECT_EQ(read_file(statusline_file(folder())), memory);
    EXPECT_EQ(settings()["statusLine"]["command"], command() + " ");

    // Lost memory: a re-install records null, and removal then deletes the key.
    fs::remove(statusline_file(folder()));
    ASSERT_TRUE(install_statusline(folder(), command()));
    EXPECT_EQ(kept(), json::parse(R"({"original":null})"));
}

TEST_F(StatuslineTest, RemovalLeavesAStatusLineTheUserReplacedAndStillDeletesTheMemory) {
    ASSERT_TRUE(install_statusline(folder(), command()));
    const std::string users = "{\n  \"statusLine\": \"their own\"\n}";
    write_file(settings_path(), users, 0600);
    ASSERT_TRUE(remove_statusline(folder()));
    EXPECT_EQ(read_file(settings_path()), users);
    EXPECT_FALSE(fs::exists(statusline_file(folder())));
}

TEST_F(StatuslineTest, AMemoryThatCannotBeReadBackLeavesBothFilesAndFailsTheRemoval) {
    write_file(settings_path(), R"({"statusLine":{"type":"command","command":"mine.sh"}})", 0600);
    ASSERT_TRUE(install_statusline(folder(), command()));
    const std::string installed = read_file(settings_path());
    const struct {
        const char* memory;  // nullptr: a folder stands at the memory's name
        ToolConfigError::Kind kind;
    } cases[] = {
        {"not json", ToolConfigError::Kind::MalformedConfig},
        {"[]", ToolConfigError::Kind::MalformedConfig},
        {R"({"other":1})", ToolConfigError::Kind::MalformedConfig},
        {"{\"original\": \"\xff\"}", ToolConfigError::Kind::MalformedConfig},
        {nullptr, ToolConfigError::Kind::Io},
    };
    for (const auto& c : cases) {
        const std::string label = c.memory ? c.memory : "a folder";
        fs::remove_all(statusline_file(folder()));
        if (c.memory) {
            write_file(statusline_file(folder()), c.memory, 0600);
        } else {
            fs::create_directories(statusline_file(folder()) / "inner");
        }
        auto removed = remove_statusline(folder());
        ASSERT_FALSE(removed) << label;
        EXPECT_EQ(removed.error().kind(), c.kind) << label;
        if (c.kind == ToolConfigError::Kind::MalformedConfig) {
            EXPECT_EQ(removed.error().path(), statusline_file(folder())) << label;
        }
        EXPECT_EQ(read_file(settings_path()), installed) << label;
        if (c.memory) {
            EXPECT_EQ(read_file(statusline_file(folder())), c.memory) << label;
        } else {
            EXPECT_TRUE(fs::exists(statusline_file(folder()) / "inner")) << label;
        }
    }

    // Once the user fixes the memory, removal puts their status line back.
    fs::remove_all(statusline_file(folder()));
    write_file(statusline_file(folder()), R"({"original":{"type":"command","command":"mine.sh"}})", 0600);
    ASSERT_TRUE(remove_statusline(folder()));
    EXPECT_EQ(settings(), json::parse(R"({"statusLine":{"type":"command","command":"mine.sh"}})"));
}

TEST_F(StatuslineTest, AMissingMemoryRemovesOnlyTheAppsStatusLine) {
    write_file(settings_path(), R"({"model":"x","statusLine":{"command":"x rure-statusline.json"}})", 0600);
    ASSERT_TRUE(remove_statusline(folder()));
    EXPECT_EQ(settings(), json::parse(R"({"model":"x"})"));
}

TEST_F(StatuslineTest, AMalformedSettingsFileIsRefusedByBoth) {
    write_file(settings_path(), "[]", 0600);
    auto installed = install_statusline(folder(), command());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().kind(), ToolConfigError::Kind::MalformedConfig);
    auto removed = remove_statusline(folder());
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind(), ToolConfigError::Kind::MalformedConfig);
    EXPECT_EQ(read_file(settings_path()), "[]");
    EXPECT_FALSE(fs::exists(statusline_file(folder())));
}

TEST_F(StatuslineTest, OwnershipIsRecognisedByTheMemoryFileName) {
    EXPECT_TRUE(statusline_belongs_to_app(json{{"command", "rerud-mcp statusline --chain /x/rure-statusline.json"}}));
    EXPECT_FALSE(statusline_belongs_to_app(json{{"command", "my-line.sh"}}));
    EXPECT_FALSE(statusline_belongs_to_app(json("rure-statusline.json")));
    EXPECT_FALSE(statusline_belongs_to_app(json{{"command", 1}}));
}

}  // namespace
}  // namespace rerud::ai

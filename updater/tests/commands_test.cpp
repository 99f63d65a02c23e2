// The plugin commands over a window's resource table, against the local HTTPS server with
// files signed by minisign and an AppImage in a temporary folder.
#include <gtest/gtest.h>

#include "rure/updater/commands.hpp"
#include "updater_test_support.hpp"

namespace rure::updater {
namespace {

using rerud::support::testing::HttpsReceiver;
using testing::MinisignKey;
using testing::TempFolder;

class PluginCommands : public rerud::support::testing::HttpsReceiverSuite {
protected:
    void SetUp() override {
        HttpsReceiverSuite::SetUp();
        if (IsSkipped()) return;
        if (!testing::have_program("minisign")) GTEST_SKIP() << "minisign is not installed";
        ASSERT_TRUE(key_.ok());
        std::filesystem::create_directories(tmp_ / "apps");
        testing::write_file(app_, "old");
        env_.app_version = *SemVer::parse("0.19.4");
        env_.appimage = app_;
        serve_update("update", std::string(10, 'a') + std::string(20, 'b') + std::string(5, 'c'));
        state_.config.pubkey = key_.pubkey_text();
        state_.config.require_signed_version = true;
        state_.config.endpoints = {*Url::parse(receiver_->url("/scripted/release"))};
        state_.headers = {{"X-Check", "from-state"}};
    }

    // The release JSON pointing at a signed update served in three pieces.
    // `signed_body` is what the signature covers, the body itself unless given.
    void serve_update(const std::string& name, const std::string& body, const std::string& status_route = {},
                      std::optional<std::string> signed_body = std::nullopt) {
        testing::write_file(tmp_ / name, signed_body.value_or(body));
        const std::string sig = testing::to_base64(key_.sign(tmp_ / name, "timestamp:1\tversion:2.0.0"));
        Json chunks = Json::array();
        std::size_t at = 0;
        for (const std::size_t n : {10u, 20u, 5u}) {
            if (at < body.size()) chunks.push_back(testing::to_base64(body.substr(at, n)));
            at += n;
        }
        receiver_->script(name, Json{{"status", 200},
                                     {"headers", Json::array({Json::array({"Content-Length", std::to_string(body.size())})})},
                                     {"chunks", chunks},
                                     {"pauseMs", 120}});
        const std::string url = status_route.empty() ? receiver_->url("/scripted/" + name) : receiver_->url(status_route);
        const Json release{{"version", "v2.0.0"},
                           {"notes", "New"},
                           {"platforms", {{"linux-x86_64-appimage", {{"url", url}, {"signature", sig}}}}}};
        receiver_->script("release", Json{{"status", 200}, {"chunks", Json::array({testing::to_base64(release.dump())})}});
    }

    commands::Host host() {
        DownloadOptions d;
        d.staging_base = tmp_ / "staging";
        InstallOptions i;
        i.package_kind = PackageKind::appimage;
        i.candidate_folders = {tmp_ / "apps"};
        return commands::Host{state_, env_, table_, d, i};
    }
    std::uint32_t checked() {
        const auto r = commands::check(host(), Json::object());
        EXPECT_TRUE(r.has_value()) << r.error();
        return Json::parse(*r)["rid"].get<std::uint32_t>();
    }

    TempFolder tmp_;
    MinisignKey key_{tmp_ / "key"};
    std::filesystem::path app_ = tmp_ / "apps" / "Rure.AppImage";
    UpdaterState state_;
    StartupEnvironment env_;
    webview::ResourceTable table_;
    std::vector<std::string> events_;
    commands::Channel channel_ = [this](const std::string& m) { events_.push_back(m); };
};

TEST_F(PluginCommands, CheckKeepsEveryFoundUpdateUnderANewId) {
    const auto first = commands::check(host(), Json::object());
    ASSERT_TRUE(first.has_value()) << first.error();
    const Json meta = Json::parse(*first);
    EXPECT_EQ(meta["currentVersion"], "0.19.4");
    EXPECT_EQ(meta["version"], "2.0.0");
    EXPECT_EQ(meta["body"], "New");
    EXPECT_TRUE(meta["date"].is_null());
    EXPECT_EQ(meta["rawJson"]["version"], "v2.0.0");
    EXPECT_TRUE(first->starts_with(R"({"rid":)"));
    const auto second = checked();
    EXPECT_NE(meta["rid"].get<std::uint32_t>(), second);
    EXPECT_NE(table_.get<UpdateResource>(meta["rid"].get<std::uint32_t>()), nullptr);
    EXPECT_NE(table_.get<UpdateResource>(second), nullptr);

    // 204: null, nothing added.
    receiver_->script("release", Json{{"status", 204}});
    EXPECT_EQ(*commands::check(host(), Json::object()), "null");
    EXPECT_EQ(table_.size(), 2u);
}

TEST_F(PluginCommands, CheckArgumentsReplaceTheStatesHeadersAndAreCheckedFirst) {
    const std::size_t before = receiver_->requests().size();
    checked();
    (void)commands::check(host(), Json{{"headers", Json::array({Json::array({"x-check", "first"}), Json::array({"X-CHECK", "second"})})}});
    const auto got = receiver_->requests_since(before);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].header("x-check"), "from-state");
    EXPECT_EQ(got[1].header("x-check"), "second");

    struct Case {
        Json args;
        const char* error;
    };
    const Case cases[] = {
        {Json{{"proxy", "not a url"}}, "relative URL without a base"},
        {Json{{"headers", Json::array({Json::array({"Bad Name", "v"})})}}, "invalid HTTP header name"},
        {Json{{"headers", Json::array({Json::array({"X-Ok", "line\nbreak"})})}}, "failed to parse header value"},
        {Json{{"timeout", -1}}, "invalid args `timeout` for command `check`: invalid value: integer `-1`, expected u64"},
        {Json{{"headers", Json::object()}}, "invalid args `headers` for command `check`: invalid type: map, expected a sequence"},
        {Json{{"timeout", 1.5}}, "invalid args `timeout` for command `check`: invalid type: floating point `1.5`, expected u64"},
        {Json{{"headers", Json::array({Json::array({"a", "b", "c"})})}}, "invalid args `headers` for command `check`: invalid length 3, expected a tuple of size 2"},
    };
    const std::size_t after = receiver_->requests().size();
    for (const auto& c : cases) {
        const auto r = commands::check(host(), c.args);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(receiver_->requests().size(), after);
    EXPECT_EQ(table_.size(), 2u);  // the two checks above
}

TEST_F(PluginCommands, DownloadReportsOnTheChannelAndKeepsTheVerifiedFile) {
    const auto rid = checked();
    const std::size_t before = receiver_->requests().size();
    const auto bytes = commands::download(host(), Json{{"rid", rid}, {"headers", Json::array()}}, channel_);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(events_, (std::vector<std::string>{
                           R"({"event":"Started","data":{"contentLength":35}})",
                           R"({"event":"Progress","data":{"chunkLength":10}})",
                           R"({"event":"Progress","data":{"chunkLength":20}})",
                           R"({"event":"Progress","data":{"chunkLength":5}})",
                           R"({"event":"Finished"})",
                       }));
    const auto file = table_.get<DownloadedBytes>(static_cast<std::uint32_t>(std::stoul(*bytes)));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->file->size(), 35u);
    // headers [] sends none of the check's headers.
    const auto got = receiver_->requests_since(before);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].header("x-check").has_value());
    EXPECT_EQ(got[0].header("accept"), "application/octet-stream");
    // An Accept pair of its own is sent alone, in place of the default.
    const auto accepting =
        commands::download(host(), Json{{"rid", rid}, {"headers", Json::array({Json::array({"Accept", "application/x-rure"})})}},
                           channel_);
    ASSERT_TRUE(accepting.has_value()) << accepting.error();
    EXPECT_EQ(receiver_->requests_since(before).back().header("accept"), "application/x-rure");

    // An id of the other type is invalid, before any request or message.
    events_.clear();
    const auto wrong = commands::download(host(), Json{{"rid", std::stoul(*bytes)}}, channel_);
    EXPECT_EQ(wrong.error(), "The resource id " + *bytes + " is invalid.");
    EXPECT_TRUE(events_.empty());
}

TEST_F(PluginCommands, DownloadFailuresAddNothing) {
    struct Case {
        const char* name;
        std::string body;
        std::string route;
        const char* error;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"missing", "x", "/status/404", "`Download request failed with status: 404 Not Found`", {}},
        {"empty", "", "", "The signature verification failed", {R"({"event":"Finished"})"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty body is served under a signature of other bytes.
        serve_update(c.name, c.body, c.route, std::string("signed bytes"));
        const auto rid = checked();
        const std::size_t before = table_.size();
        events_.clear();
        auto r = commands::download(host(), Json{{"rid", rid}}, channel_);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(events_, c.events);
        EXPECT_EQ(table_.size(), before);
    }
}

TEST_F(PluginCommands, InstallConsumesTheBytesOnlyOnSuccess) {
    const auto rid = checked();
    const auto bytes = static_cast<std::uint32_t>(std::stoul(*commands::download(host(), Json{{"rid", rid}}, channel_)));
    // The app file is missing: the installation fails and both ids stay.
    std::filesystem::remove(app_);
    const auto failed = commands::install(host(), Json{{"updateRid", rid}, {"bytesRid", bytes}});
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(table_.get<DownloadedBytes>(bytes), nullptr);
    // Again with the same ids once the app is back.
    testing::write_file(app_, "old");
    const auto args = Json{{"updateRid", rid}, {"bytesRid", bytes}, {"restartAfterInstall", true}};
    ASSERT_TRUE(commands::install(host(), args).has_value());
    EXPECT_EQ(testing::read_file(app_), std::string(10, 'a') + std::string(20, 'b') + std::string(5, 'c'));
    const auto twice = commands::install(host(), args);
    EXPECT_EQ(twice.error(), "The resource id " + std::to_string(bytes) + " is invalid.");
    EXPECT_NE(table_.get<UpdateResource>(rid), nullptr);
    // The update's id is looked up first: its error is the one named when both are wrong.
    const auto both_wrong = commands::install(host(), Json{{"updateRid", bytes}, {"bytesRid", rid}});
    EXPECT_EQ(both_wrong.error(), "The resource id " + std::to_string(bytes) + " is invalid.");

    const auto yes = commands::install(host(), Json{{"updateRid", rid}, {"bytesRid", bytes}, {"restartAfterInstall", "yes"}});
    EXPECT_EQ(yes.error(),
              "invalid args `restartAfterInstall` for command `install`: invalid type: string \"yes\", expected a boolean");
}

TEST_F(PluginCommands, DownloadAndInstallKeepsNoBytes) {
    const auto rid = checked();
    testing::write_file(app_, "old");
    const std::size_t before = table_.size();
    const auto r = commands::download_and_install(host(), Json{{"rid", rid}, {"restartAfterInstall", false}}, channel_);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, "null");
    EXPECT_EQ(table_.size(), before);
    EXPECT_EQ(events_.back(), R"({"event":"Finished"})");
    EXPECT_EQ(testing::read_file(app_).size(), 35u);
}

// A time-out of centuries, up to the largest the argument takes, leaves the request all the time
// it needs: the check and the download both end with their answer.
TEST_F(PluginCommands, ATimeOutOfCenturiesIsNoLimit) {
    for (const std::uint64_t ms : {std::uint64_t{10'000'000'000'000}, std::uint64_t{UINT64_MAX}}) {
        SCOPED_TRACE(ms);
        const auto checked_now = commands::check(host(), Json{{"timeout", ms}});
        ASSERT_TRUE(checked_now.has_value()) << checked_now.error();
        const auto rid = Json::parse(*checked_now)["rid"].get<std::uint32_t>();
        const auto bytes = commands::download(host(), Json{{"rid", rid}, {"timeout", ms}}, channel_);
        EXPECT_TRUE(bytes.has_value()) << bytes.error();
    }
}

TEST(UpdaterSetUp, StateAndBuilderFromTheApp) {
    Config config;
    config.pubkey = "configured";
    config.allow_downgrades = true;
    PluginSettings settings;
    settings.pubkey = "from the builder";
    settings.installer_args = {"/NS"};
    const auto state = make_updater_state(config, settings);
    EXPECT_EQ(state.config.pubkey, "from the builder");
    EXPECT_FALSE(state.config.windows.has_value());  // installer arguments dropped without the section

    StartupEnvironment env{*SemVer::parse("1.1.0-rc.1+7"), std::nullopt};
    const auto b = builder_from_app(state, env);
    EXPECT_EQ(b.current_version.to_string(), "1.1.0-rc.1+7");
    ASSERT_TRUE(b.comparator);  // allowDowngrades
    EXPECT_FALSE(b.executable_path.has_value());

    TempFolder tmp;
    testing::write_file(tmp / "Rure.AppImage", "x");
    EXPECT_EQ(appimage_from_env((tmp / "Rure.AppImage").c_str()), tmp / "Rure.AppImage");
    EXPECT_FALSE(appimage_from_env(nullptr).has_value());
    EXPECT_FALSE(appimage_from_env("Rure.AppImage").has_value());     // relative
    EXPECT_FALSE(appimage_from_env(tmp.path().c_str()).has_value());  // a folder
    EXPECT_FALSE(appimage_from_env((tmp / "missing").c_str()).has_value());
}

}  // namespace
}  // namespace rure::updater

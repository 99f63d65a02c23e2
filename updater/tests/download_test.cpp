// The streamed download against a real local HTTPS server, with files signed by minisign.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "connect_proxy.hpp"
#include "file_size_limit.hpp"
#include "rure/updater/download.hpp"
#include "scoped_env.hpp"
#include "updater_test_support.hpp"

namespace rure::updater {
namespace {

using rerud::support::testing::HttpsReceiver;
using testing::MinisignKey;
using testing::TempFolder;
using Kind = UpdaterError::Kind;

unsigned download_folder_mode(const std::filesystem::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

class UpdateDownload : public rerud::support::testing::HttpsReceiverSuite {
protected:
    void SetUp() override {
        HttpsReceiverSuite::SetUp();
        if (IsSkipped()) return;
        if (!testing::have_program("minisign")) GTEST_SKIP() << "minisign is not installed";
        ASSERT_TRUE(key_.ok());
        options_.staging_base = tmp_ / "staging";
        options_.idle_timeout = std::chrono::milliseconds(10000);
    }

    // An update of `body` (signed for `signed_version`, or for none) served in these chunks.
    Update serve(const std::string& name, const std::vector<std::string>& chunks, Json headers,
                 const std::optional<std::string>& signed_version = "2.0.0", bool chunked = false) {
        std::string body;
        Json encoded = Json::array();
        for (const auto& c : chunks) {
            body += c;
            encoded.push_back(testing::to_base64(c));
        }
        testing::write_file(tmp_ / name, body);
        Update u;
        u.version = "2.0.0";
        u.current_version = "0.19.4";
        const std::string comment = "timestamp:1" + (signed_version ? "\tversion:" + *signed_version : "");
        u.signature = testing::to_base64(key_.sign(tmp_ / name, comment));
        u.config.pubkey = key_.pubkey_text();
        u.config.require_signed_version = true;
        u.download_url = *Url::parse(receiver_->url(receiver_->script(
            name, Json{{"status", 200}, {"headers", std::move(headers)}, {"chunks", encoded}, {"chunked", chunked},
                       {"pauseMs", 120}})));
        return u;
    }

    struct Seen {
        std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> chunks;
        int finished = 0;
        std::vector<std::string> progress;
    };
    rerud::base::expected<std::shared_ptr<DownloadedUpdate>, UpdaterError> run(const Update& u, Seen& seen) {
        auto reporter = std::make_shared<ProgressReporter>([&seen](const std::string& j) { seen.progress.push_back(j); });
        return download(
            u,
            [&seen, reporter](std::uint64_t n, std::optional<std::uint64_t> total) {
                seen.chunks.emplace_back(n, total);
                reporter->chunk(n, total);
            },
            [&seen, reporter] {
                ++seen.finished;
                reporter->finished();
            },
            options_);
    }
    bool staging_empty() const {
        std::error_code ec;
        return !std::filesystem::exists(options_.staging_base) || std::filesystem::is_empty(options_.staging_base, ec);
    }

    TempFolder tmp_;
    MinisignKey key_{tmp_ / "key"};
    DownloadOptions options_;
};

TEST_F(UpdateDownload, StreamsTheChunksIntoAPrivateFolderAndVerifiesThem) {
    const std::vector<std::string> chunks = {std::string(10, 'a'), std::string(20, 'b'), std::string(5, 'c')};
    struct Case {
        const char* name;
        Json headers;
        bool chunked;
        std::optional<std::uint64_t> announced;
    };
    const Case cases[] = {
        {"with-length", Json::array({Json::array({"Content-Length", "35"})}), false, 35},
        {"plus-length", Json::array({Json::array({"Content-Length", "+35"})}), false, 35},
        {"until-close", Json::array(), false, std::nullopt},
        {"chunked", Json::array(), true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        auto got = run(serve(c.name, chunks, c.headers, "2.0.0", c.chunked), seen);
        ASSERT_TRUE(got.has_value()) << got.error().message();
        EXPECT_EQ(testing::read_file((*got)->file()), chunks[0] + chunks[1] + chunks[2]);
        EXPECT_EQ((*got)->size(), 35u);
        struct stat st {};
        ASSERT_EQ(::stat((*got)->file().parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(seen.finished, 1);
        std::uint64_t sum = 0;
        for (const auto& [n, total] : seen.chunks) {
            sum += n;
            EXPECT_EQ(total, c.announced);
        }
        EXPECT_EQ(sum, 35u);
        if (c.announced) {
            // The server pauses between its pieces, so each arrives as a chunk of its own.
            ASSERT_EQ(seen.chunks.size(), 3u);
            EXPECT_EQ(seen.chunks[1].first, 20u);
        }
        ASSERT_FALSE(seen.progress.empty());
        EXPECT_EQ(seen.progress.back(), R"({"downloaded":35,"total":35,"installing":false})");
        if (!c.announced) {
            for (std::size_t i = 0; i + 1 < seen.progress.size(); ++i) {
                EXPECT_NE(seen.progress[i].find(R"("total":null)"), std::string::npos) << seen.progress[i];
            }
        }
        const auto folder = (*got)->file().parent_path();
        got->reset();
        EXPECT_FALSE(std::filesystem::exists(folder));
    }
    const auto requests = receiver_->requests_since(before_);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].header("accept"), "application/octet-stream");
    EXPECT_EQ(requests[0].header("user-agent"), "revir-plugin-updater/2.13.2");
}

TEST_F(UpdateDownload, TheUpdatesOwnAcceptAndUserAgentHeadersAreSentUnchanged) {
    auto u = serve("own-headers", {"own headers"}, Json::array());
    u.headers = {{"Accept", "application/vnd.rure.bin"}, {"User-Agent", "Rure/2.0"}};
    Seen seen;
    const auto got = run(u, seen);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    const auto requests = receiver_->requests_since(before_);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("accept"), "application/vnd.rure.bin");
    EXPECT_EQ(requests[0].header("user-agent"), "Rure/2.0");
}

TEST_F(UpdateDownload, TheDownloadGoesThroughTheProxyTheUpdateWasCheckedWith) {
    rerud::support::testing::ConnectProxy proxy;
    if (!proxy.ok()) GTEST_SKIP() << "no local proxy: " << proxy.why();
    rerud::support::testing::ScopedEnv env{{"https_proxy", std::nullopt}, {"HTTPS_PROXY", std::nullopt},
                                           {"all_proxy", std::nullopt},   {"ALL_PROXY", std::nullopt}};
    auto u = serve("proxied", {"through the proxy"}, Json::array());
    // Only the proxy reaches the other name.
    u.download_url = *Url::parse(receiver_->url(u.download_url.path(), HttpsReceiver::kOtherHost));
    u.proxy = Url::parse(proxy.url());
    Seen seen;
    auto got = run(u, seen);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(testing::read_file((*got)->file()), "through the proxy");
    const auto proxied = proxy.requests();
    ASSERT_EQ(proxied.size(), 1u);
    EXPECT_EQ(proxied[0].target, std::string(HttpsReceiver::kOtherHost) + ":" + std::to_string(receiver_->port()));

    // The no-proxy flag connects directly, whatever the update's proxy URL.
    auto direct = serve("direct", {"directly"}, Json::array());
    direct.proxy = Url::parse("http://127.0.0.1:9");
    direct.no_proxy = true;
    auto fetched = run(direct, seen);
    ASSERT_TRUE(fetched.has_value()) << fetched.error().message();
    EXPECT_EQ(proxy.requests().size(), 1u);

    // A proxy URL the client cannot use fails before any request.
    auto unusable = serve("unusable", {"never sent"}, Json::array());
    unusable.proxy = Url::parse("ftp://proxy.example");
    before_ = receiver_->requests().size();
    const auto refused = run(unusable, seen);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, Kind::HttpClient);
    EXPECT_TRUE(received().empty());
}

TEST_F(UpdateDownload, EveryFailureLeavesNothingBehind) {
    struct Case {
        const char* name;
        Json route;  // empty: a served update signed as `signed_version` says; a string: a plain path
        Kind kind;
        const char* message;
        bool finished;
        bool body_seen;  // chunks arrived before the failure
        std::optional<std::string> signed_version = "1.9.9";
    };
    const auto b64 = [](const std::string& text) { return testing::to_base64(text); };
    const Case cases[] = {
        {"missing", Json{{"status", 404}, {"headers", Json::array({Json::array({"Content-Length", "0"})})}},
         Kind::DownloadFailed, "`Download request failed with status: 404 Not Found`", false, false},
        {"huge", Json{{"status", 200},
                      {"headers", Json::array({Json::array({"Content-Length", std::to_string(600ull << 20)})})},
                      {"chunks", Json::array({b64(std::string(4096, 'x'))})}},
         Kind::HttpClient, "response body too large", false, false},
        {"huge-error-page", Json{{"status", 503},
                                 {"headers", Json::array({Json::array({"Content-Length", std::to_string(600ull << 20)})})},
                                 {"chunks", Json::array({b64(std::string(4096, 'x'))})}},
         Kind::DownloadFailed, "`Download request failed with status: 503 Service Unavailable`", false, false},
        {"silent", Json{{"silent", true}}, Kind::HttpClient, "operation timed out", false, false},
        {"other-version", Json(), Kind::SignedVersionMismatch, nullptr, true, true},
        // The update asks for a signed version.
        {"unversioned", Json(), Kind::SignedVersionMissing, nullptr, true, true, std::nullopt},
        // The signed bytes, then the connection ends before the length the server announced.
        {"cut-short", Json{{"status", 200}, {"headers", Json::array({Json::array({"Content-Length", "100"})})},
                           {"chunks", Json::array({b64("x")})}},
         Kind::HttpClient, nullptr, false, true},
        {"appended", Json{{"status", 200}, {"chunks", Json::array({b64("x"), b64("tail")})}}, Kind::SignatureCheck,
         "The signature verification failed", true, true},
        // The client never leaves HTTPS: the redirect comes back as the answer.
        {"redirect-to-http", Json("/redirect-to?url=http%3A%2F%2Freceiver.rure.test%2Fx"), Kind::DownloadFailed,
         "`Download request failed with status: 302 Found`", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the silent server is meant to meet the idle time-out.
        options_.idle_timeout = std::chrono::milliseconds(c.route.contains("silent") ? 300 : 5000);
        Update u;
        if (c.route.is_null()) {
            u = serve(c.name, {"payload"}, Json::array(), c.signed_version);
        } else {
            u = serve("template", {"x"}, Json::array());
            u.download_url = *Url::parse(receiver_->url(c.route.is_string() ? c.route.get<std::string>()
                                                                              : receiver_->script(c.name, c.route)));
        }
        Seen seen;
        const auto got = run(u, seen);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().kind, c.kind) << got.error().message();
        if (c.message) {
            EXPECT_EQ(got.error().message(), c.message);
        }
        EXPECT_EQ(seen.finished, c.finished ? 1 : 0);
        EXPECT_EQ(!seen.chunks.empty(), c.body_seen);
        EXPECT_TRUE(staging_empty());
    }
}

// The disk takes the download only in part (the file-size limit stands in for a full disk):
// the download fails with the system's reason, never reaches the signature check and leaves
// no partial file to install.
TEST_F(UpdateDownload, ADiskThatTakesOnlyPartOfTheFileFailsWithItsReasonAndLeavesNothing) {
    const Update u = serve("large", std::vector<std::string>(4, std::string(4096, 'l')), Json::array());
    Seen seen;
    const auto got = [&] {
        const rerud::support::testing::FileSizeLimit limit(6000);  // the first chunk fits, the second in part
        return run(u, seen);
    }();

    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, Kind::FileIo) << got.error().message();
    EXPECT_EQ(got.error().message(), "download file: " + std::make_error_code(std::errc::file_too_large).message());
    EXPECT_EQ(seen.finished, 0);
    EXPECT_FALSE(seen.chunks.empty());
    EXPECT_TRUE(staging_empty());
}

TEST_F(UpdateDownload, TheFolderOfDownloadsMustBeTheUsersOwn) {
    const Update u = serve("own-folder", {"own folder update"}, Json::array());
    const auto base = tmp_ / "downloads";
    struct Case {
        const char* name;
        std::function<bool()> prepare;  // false: the case cannot be set up here
        bool accepted;
    };
    const Case cases[] = {
        {"another user's folder",
         [&] {
             std::filesystem::create_directory(base);
             return ::geteuid() == 0 && ::chown(base.c_str(), 65534, 65534) == 0;
         },
         false},
        {"a link to a folder of ours",
         [&] {
             std::filesystem::create_directory(tmp_ / "elsewhere");
             std::filesystem::create_directory_symlink(tmp_ / "elsewhere", base);
             return true;
         },
         false},
        {"our folder open to everyone", [&] { std::filesystem::create_directory(base); return ::chmod(base.c_str(), 0777) == 0; },
         true},
    };
    options_.staging_base = base;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(base);
        if (!c.prepare()) continue;
        const std::size_t requests_before = receiver_->requests().size();
        Seen seen;
        const auto got = run(u, seen);
        EXPECT_EQ(got.has_value(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(download_folder_mode(base), 0700u);
        } else if (!got) {
            EXPECT_EQ(got.error().kind, Kind::FileIo);
            EXPECT_THAT(got.error().message(), ::testing::HasSubstr("is not this user's own"));
            EXPECT_EQ(receiver_->requests().size(), requests_before);
            EXPECT_TRUE(!std::filesystem::exists(tmp_ / "elsewhere") || std::filesystem::is_empty(tmp_ / "elsewhere"));
        }
    }
}

TEST_F(UpdateDownload, AStoppedDownloadDeletesItsPartialFile) {
    Update u = serve("slow", std::vector<std::string>(40, std::string(100, 's')), Json::array());
    std::stop_source stop;
    options_.stop = stop.get_token();
    Seen seen;
    auto got = download(
        u, [&](std::uint64_t, std::optional<std::uint64_t>) { stop.request_stop(); }, [&] { ++seen.finished; },
        options_);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "request cancelled");
    EXPECT_EQ(seen.finished, 0);
    EXPECT_TRUE(staging_empty());
}

// What a download killed half-way left (its folder with the partial file) is swept before the
// next download; a staged download, whose folder is still in use, stays; another download's
// folder left by a killed run goes too once this one is staged.
TEST_F(UpdateDownload, LeftoversOfAKilledDownloadAreSweptBeforeTheNext) {
    const auto killed = options_.staging_base / "revir_download_Kx81qz";
    std::filesystem::create_directories(killed);
    testing::write_file(killed / "update", std::string(4096, 'x'));
    Seen seen;
    auto first = run(serve("first", {"one"}, Json::array()), seen);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    EXPECT_FALSE(std::filesystem::exists(killed));
    const auto staged = (*first)->file().parent_path();

    std::filesystem::create_directories(killed);
    auto second = run(serve("second", {"two"}, Json::array()), seen);
    ASSERT_TRUE(second.has_value()) << second.error().message();
    EXPECT_FALSE(std::filesystem::exists(killed));
    EXPECT_TRUE(std::filesystem::exists((*first)->file())) << "a staged download is in use";
    EXPECT_TRUE(std::filesystem::exists((*second)->file()));
    first->reset();
    EXPECT_FALSE(std::filesystem::exists(staged));
}

// A sweep runs on a thread of its own at the start, beside a download begun at once, and a
// second instance of the app sweeps as it starts: a download's folder is its own from the moment
// it is made, whatever sweep reads the staging folder meanwhile.
TEST_F(UpdateDownload, ASweepBesideDownloadsTakesNoFolderOfOneInProgress) {
    Update u = serve("beside-sweep", {"update beside a sweep"}, Json::array());
    // Served at once: the more downloads begin, the more often a sweep reads a folder just made.
    u.download_url = *Url::parse(receiver_->url(receiver_->script(
        "beside-sweep-at-once",
        Json{{"status", 200}, {"chunks", Json::array({testing::to_base64("update beside a sweep")})}})));
    std::filesystem::create_directories(options_.staging_base);
    std::atomic<bool> done{false};
    std::vector<std::thread> sweepers;
    for (int i = 0; i < 3; ++i) {
        sweepers.emplace_back([&] {
            while (!done.load()) sweep_stale(options_.staging_base, kDownloadPrefix);
        });
    }
    int failed = 0;
    std::string first_failure;
    for (int i = 0; i < 500; ++i) {
        Seen seen;
        const auto got = run(u, seen);
        if (!got) {
            if (failed++ == 0) first_failure = got.error().message();
        } else if (testing::read_file((*got)->file()) != "update beside a sweep") {
            if (failed++ == 0) first_failure = "the staged file lost its bytes";
        }
    }
    done = true;
    for (auto& sweeper : sweepers) sweeper.join();
    EXPECT_EQ(failed, 0) << first_failure;
}

TEST(ProgressEvents, ThrottledToOnePer100MsExceptTheLastChunk) {
    std::vector<std::string> events;
    auto now = std::chrono::steady_clock::time_point{};
    ProgressReporter r([&](const std::string& j) { events.push_back(j); }, [&] { return now; });
    r.chunk(10, 45);  // first: sent
    now += std::chrono::milliseconds(50);
    r.chunk(10, 45);  // within 100 ms: held back
    now += std::chrono::milliseconds(60);
    r.chunk(10, 45);  // 110 ms after the first: sent
    now += std::chrono::milliseconds(99);
    r.chunk(5, 45);   // 99 ms after the last event: held back
    now += std::chrono::milliseconds(1);
    r.chunk(5, 45);   // 100 ms after the last event: sent
    now += std::chrono::milliseconds(1);
    r.chunk(5, 45);   // reaches the length: always sent
    r.finished();
    EXPECT_EQ(events, (std::vector<std::string>{
                          R"({"downloaded":10,"total":45,"installing":false})",
                          R"({"downloaded":30,"total":45,"installing":false})",
                          R"({"downloaded":40,"total":45,"installing":false})",
                          R"({"downloaded":45,"total":45,"installing":false})",
                          R"({"downloaded":45,"total":45,"installing":false})",
                      }));
}

}  // namespace
}  // namespace rure::updater

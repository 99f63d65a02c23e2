// What's-new media: name checks, and fetching into a real cache folder from the local HTTPS
// receiver.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <rerud/support/whats_new.hpp>

#include "../faults/write_faults.hpp"
#include "connect_proxy.hpp"
#include "https_peer.hpp"
#include "scoped_env.hpp"

namespace rerud::support::whats_new {
namespace {

using testing::HttpsReceiver;

// The leading bytes of each kind of media file, enough for the file to be taken as one.
const std::string kPng("\x89PNG\r\n\x1a\n", 8);
const std::string kGif = "GIF89a";
const std::string kWebp = std::string("RIFF\0\0\0\0WEBPVP8 ", 16);
const std::string kMp4 = std::string("\0\0\0\x18" "ftypisom", 12);

TEST(MediaNames, SegmentsAreChecked) {
    EXPECT_TRUE(is_safe_segment("rure"));
    EXPECT_FALSE(is_safe_segment("Rure"));
    EXPECT_FALSE(is_safe_segment(""));
    for (const char* v : {"0.19.4", "1.0.0-rc.1", "a.b"}) EXPECT_TRUE(is_valid_version(v)) << v;
    for (const char* v : {"1", ".1.2", "1..2", "1/2.3", ""}) EXPECT_FALSE(is_valid_version(v)) << v;
    EXPECT_TRUE(is_valid_version(std::string(62, '1') + ".1"));
    EXPECT_FALSE(is_valid_version(std::string(63, '1') + ".1"));
    for (const char* f : {"banner.png", "banner.PNG", "clip.WebM", "a_b-c.jpeg"}) EXPECT_TRUE(is_valid_file(f)) << f;
    EXPECT_TRUE(is_valid_file(std::string(60, 'b') + ".png"));
    EXPECT_FALSE(is_valid_file(std::string(61, 'b') + ".png"));
    for (const char* f : {"banner.svg", "banner.", ".banner.png", "banner", "a/b.png", "a\\b.png"}) {
        EXPECT_FALSE(is_valid_file(f)) << f;
    }
}

TEST(MediaStoreSettings, ADownloadIsEndedOnlyByAStallNeverByItsLength) {
    // 8 MiB at 50 kB/s take close to three minutes; the download must still finish.
    const MediaStore store;
    EXPECT_EQ(store.timeout, std::chrono::milliseconds::max());
    EXPECT_GT(store.idle_timeout, std::chrono::milliseconds::zero());
}

class MediaFetch : public testing::HttpsReceiverSuite {
protected:
    void SetUp() override {
        HttpsReceiverSuite::SetUp();
        if (IsSkipped()) return;
        char tmpl[] = "/tmp/rure-media-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Every media request reaches the route "rure" (/scripted/rure/<version>/<file>).
        store_.base = *net::Url::parse(receiver_->url("/scripted/"));
        store_.idle_timeout = std::chrono::milliseconds(10000);
    }
    void TearDown() override {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    void serve(const nlohmann::json& route) { receiver_->script("rure", route); }
    static nlohmann::json bytes(const std::string& body) {
        return {{"status", 200},
                {"headers", nlohmann::json::array({nlohmann::json::array({"Content-Length", std::to_string(body.size())})})},
                {"chunks", nlohmann::json::array({encode(body)})}};
    }
    static std::string encode(const std::string& s) {
        static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        for (std::size_t i = 0; i < s.size(); i += 3) {
            std::uint32_t v = static_cast<std::uint8_t>(s[i]) << 16;
            if (i + 1 < s.size()) v |= static_cast<std::uint8_t>(s[i + 1]) << 8;
            if (i + 2 < s.size()) v |= static_cast<std::uint8_t>(s[i + 2]);
            out += a[v >> 18 & 63];
            out += a[v >> 12 & 63];
            out += i + 1 < s.size() ? a[v >> 6 & 63] : '=';
            out += i + 2 < s.size() ? a[v & 63] : '=';
        }
        return out;
    }

    std::filesystem::path dir_;
    MediaStore store_;
};

TEST_F(MediaFetch, DownloadsOnceCachesAndKeepsOnlyTheLatestVersion) {
    serve(bytes(kPng + "old"));
    const std::size_t before = receiver_->requests().size();
    EXPECT_EQ(*fetch(dir_, "rure", "0.19.4", "banner.png", store_), kPng + "old");
    const auto got = receiver_->requests_since(before);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].path, "/scripted/rure/0.19.4/banner.png");
    EXPECT_TRUE(std::filesystem::exists(dir_ / "rure/0.19.4/banner.png"));

    // Cached: answered without the network even when the server changed the file.
    serve(bytes(kPng + "new"));
    EXPECT_EQ(*fetch(dir_, "rure", "0.19.4", "banner.png", store_), kPng + "old");
    EXPECT_EQ(receiver_->requests().size(), before + 1);

    EXPECT_EQ(*fetch(dir_, "rure", "0.20.0", "banner.png", store_), kPng + "new");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "rure/0.19.4"));
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "rure/0.20.0")) {
        EXPECT_EQ(e.path().extension(), ".png") << "a partial file was left: " << e.path();
    }
}

TEST_F(MediaFetch, GoesThroughTheProxyTheEnvironmentNames) {
    testing::ConnectProxy proxy;
    if (!proxy.ok()) GTEST_SKIP() << "no local proxy: " << proxy.why();
    const testing::ScopedEnv env{{"https_proxy", proxy.url()}, {"HTTPS_PROXY", std::nullopt}, {"all_proxy", std::nullopt},
                                 {"ALL_PROXY", std::nullopt},  {"no_proxy", std::nullopt},    {"NO_PROXY", std::nullopt}};
    serve(bytes(kGif + "proxied"));
    // Only the proxy reaches this name.
    store_.base = *net::Url::parse(receiver_->url("/scripted/", HttpsReceiver::kOtherHost));
    const auto got = fetch(dir_, "rure", "0.19.4", "a.gif", store_);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, kGif + "proxied");
    const auto proxied = proxy.requests();
    ASSERT_EQ(proxied.size(), 1u);
    EXPECT_EQ(proxied[0].method, "CONNECT");
}

TEST_F(MediaFetch, RefusalsAndFailures) {
    struct Case {
        nlohmann::json route;
        const char* version;
        const char* error;
    };
    const std::string limit = std::to_string(kMaxMediaBytes + 1);
    const Case cases[] = {
        {nlohmann::json{{"status", 404}, {"headers", nlohmann::json::array({nlohmann::json::array({"Content-Length", "0"})})}},
         "0.19.4", "media request answered 404"},
        {nlohmann::json{{"status", 200},
                        {"headers", nlohmann::json::array({nlohmann::json::array({"Content-Length", limit})})},
                        {"chunks", nlohmann::json::array({encode(std::string(1000, 'x'))})}},
         "0.19.4", "media file too large"},
        // An error page longer than any media file is an error page.
        {nlohmann::json{{"status", 404},
                        {"headers", nlohmann::json::array({nlohmann::json::array({"Content-Length", limit})})},
                        {"chunks", nlohmann::json::array({encode(std::string(1000, 'x'))})}},
         "0.19.4", "media request answered 404"},
        {bytes("x"), "1..2", "invalid media name rure/1..2/banner.png"},
    };
    for (const auto& c : cases) {
        serve(c.route);
        const std::size_t before = receiver_->requests().size();
        const auto r = fetch(dir_, "rure", c.version, "banner.png", store_);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error);
        if (std::string(c.version) == "1..2") {
            EXPECT_EQ(receiver_->requests().size(), before);
        }
        EXPECT_FALSE(std::filesystem::exists(dir_ / "rure/0.19.4/banner.png"));
    }
    store_.base = *net::Url::parse("https://receiver.rure.test:1/whatsnew");
    EXPECT_TRUE(fetch(dir_, "rure", "0.19.4", "banner.png", store_).error().starts_with("media request failed: "));
}

TEST_F(MediaFetch, ExactlyTheCapIsAcceptedAndAnUnwritableCacheStillAnswers) {
    constexpr std::uint64_t kEightMiB = 8'388'608;
    const auto big = dir_ / "big.bin";
    {
        std::ofstream out(big, std::ios::binary);
        out << kMp4 << std::string(kEightMiB - kMp4.size(), 'm');
    }
    serve({{"status", 200},
           {"headers", nlohmann::json::array({nlohmann::json::array({"Content-Length", std::to_string(kEightMiB)})})},
           {"file", big.string()}});
    const auto cache = dir_ / "cache";
    const auto whole = fetch(cache, "rure", "0.19.4", "clip.mp4", store_);
    ASSERT_TRUE(whole.has_value()) << whole.error();
    EXPECT_EQ(whole->size(), kEightMiB);
    EXPECT_EQ(std::filesystem::file_size(cache / "rure/0.19.4/clip.mp4"), kEightMiB);

    serve(bytes(kGif));
    // A cache root that is a file: nothing can be written below it, whoever runs the test.
    const auto locked = dir_ / "locked";
    std::ofstream(locked) << "not a folder";
    const std::size_t before = receiver_->requests().size();
    EXPECT_EQ(*fetch(locked, "rure", "0.19.4", "a.gif", store_), kGif);
    EXPECT_EQ(*fetch(locked, "rure", "0.19.4", "a.gif", store_), kGif);
    EXPECT_EQ(receiver_->requests().size(), before + 2);
}

TEST_F(MediaFetch, AFileNotSafelyOnDiskIsNeverPutInPlace) {
    serve(bytes(kPng + "whole"));
    {
        // The bytes never reach the disk for sure: no cached file may claim them.
        testing::FailingCalls unsynced(testing::FailingCall::fsync, dir_, EIO);
        EXPECT_EQ(*fetch(dir_, "rure", "0.19.4", "banner.png", store_), kPng + "whole");
        EXPECT_GT(unsynced.refused(), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "rure/0.19.4/banner.png"));
    EXPECT_EQ(testing::hidden_files_in(dir_ / "rure/0.19.4"), 0u);
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "rure/0.19.4")) {
        ADD_FAILURE() << "left behind: " << e.path();
    }
    const std::size_t before = receiver_->requests().size();
    EXPECT_EQ(*fetch(dir_, "rure", "0.19.4", "banner.png", store_), kPng + "whole");
    EXPECT_EQ(receiver_->requests().size(), before + 1);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "rure/0.19.4/banner.png"));
}

TEST_F(MediaFetch, BytesThatAreNotTheNamedKindOfMediaAreRefused) {
    // A sign-in page of a hotel network, say, answering every address with 200.
    const std::string page = "<!doctype html><title>Sign in</title>";
    struct Case {
        const char* file;
        std::string body;
        const char* error;
    };
    const Case cases[] = {
        {"banner.png", page, "media file is not a png file"},
        {"photo.JPEG", kPng + "png", "media file is not a jpeg file"},
        {"clip.webm", kMp4, "media file is not a webm file"},
        {"clip.mp4", "", "media file is not a mp4 file"},
        {"loop.webp", "RIFF\0\0\0\0WAVEfmt ", "media file is not a webp file"},
    };
    for (const auto& c : cases) {
        serve(bytes(c.body));
        const auto r = fetch(dir_, "rure", "0.19.4", c.file, store_);
        ASSERT_FALSE(r.has_value()) << c.file;
        EXPECT_EQ(r.error(), c.error);
        EXPECT_FALSE(std::filesystem::exists(dir_ / "rure/0.19.4" / c.file)) << c.file;
    }

    // Such a page cached earlier is fetched again rather than shown.
    std::filesystem::create_directories(dir_ / "rure/0.19.4");
    std::ofstream(dir_ / "rure/0.19.4/banner.png") << page;
    serve(bytes(kPng + "whole"));
    const std::size_t before = receiver_->requests().size();
    EXPECT_EQ(*fetch(dir_, "rure", "0.19.4", "banner.png", store_), kPng + "whole");
    EXPECT_EQ(*fetch(dir_, "rure", "0.19.4", "banner.png", store_), kPng + "whole");
    EXPECT_EQ(receiver_->requests().size(), before + 1);
    for (const char* f : {"a.jpg", "a.gif", "a.webp", "a.webm", "a.mp4"}) {
        const std::string lead = std::string(f).ends_with("jpg") ? std::string("\xff\xd8\xff\xe0", 4)
                                 : std::string(f).ends_with("gif") ? kGif
                                 : std::string(f).ends_with("webp") ? kWebp
                                 : std::string(f).ends_with("webm") ? std::string("\x1a\x45\xdf\xa3", 4)
                                                                     : kMp4;
        serve(bytes(lead + "rest"));
        EXPECT_EQ(fetch(dir_, "rure", "0.19.4", f, store_).value_or("refused"), lead + "rest") << f;
    }
}

TEST_F(MediaFetch, ParallelDownloadsOfOneFileLeaveOneWholeFile) {
    serve(bytes(kWebp + std::string(200'000 - kWebp.size(), 'w')));
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            if (fetch(dir_, "rure", "0.19.4", "w.webp", store_).value_or("").size() == 200'000) ++ok;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 4);
    EXPECT_EQ(std::filesystem::file_size(dir_ / "rure/0.19.4/w.webp"), 200'000u);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_ / "rure/0.19.4")) ++entries;
    EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace rerud::support::whats_new

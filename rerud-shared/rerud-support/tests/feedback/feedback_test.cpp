// Feedback: the payload, the log excerpt from real files with set modification times, and the
// upload to the local HTTPS receiver.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include <rerud/support/feedback.hpp>

#include "connect_proxy.hpp"
#include "https_peer.hpp"
#include "scoped_env.hpp"

namespace rerud::support::feedback {
namespace {

using testing::HttpsReceiver;

class FeedbackLogs : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/rure-feedback-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // A log file changed `age` before now.
    void log(const std::string& name, const std::string& text, std::chrono::seconds age) {
        std::ofstream(dir_ / name, std::ios::binary) << text;
        const auto when = now_ - age;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
        const timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
        ::utimensat(AT_FDCWD, (dir_ / name).c_str(), times, 0);
    }
    // Lines of 99 letters and a line feed, `bytes` in all.
    static std::string lines(char letter, std::size_t bytes) {
        std::string out;
        while (out.size() < bytes) {
            out.append(99, letter);
            out += '\n';
        }
        out.resize(bytes);
        return out;
    }

    std::filesystem::path dir_;
    std::chrono::system_clock::time_point now_ =
        std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
};

TEST_F(FeedbackLogs, NewestWholeSecondCutAtALineStartThirdLeftOut) {
    log("rure.log.2", lines('c', 300'000), std::chrono::seconds(300));
    log("rure.log.1", lines('b', 300'000), std::chrono::seconds(200));
    log("rure.log", lines('a', 300'000), std::chrono::seconds(100));
    const std::string out = collect_logs(dir_, std::nullopt, now_);
    const std::string newest = "===== rure.log =====\n" + lines('a', 300'000);
    ASSERT_TRUE(out.ends_with("\n" + newest));
    const std::string second = out.substr(0, out.size() - newest.size() - 1);
    ASSERT_TRUE(second.starts_with("===== rure.log.1 =====\n" + std::string(99, 'b') + "\n"));
    EXPECT_EQ(out.find('c'), std::string::npos);
    // 512,000 bytes of headers and text at most, and one line feed between the two pieces.
    EXPECT_LE(out.size(), 512'000u + 1);
    EXPECT_GT(out.size(), 512'000u - 200);
}

TEST_F(FeedbackLogs, AgeHomeAndMissingFolder) {
    log("old.log", "eight days", std::chrono::seconds(8 * 86'400));
    log("late.log", "a minute past the week", std::chrono::seconds(7 * 86'400 + 60));
    log("edge.log", "at the cut-off", std::chrono::seconds(7 * 86'400));
    log("home.log", "/home/ana/x and /home/ana/y\n", std::chrono::seconds(10));
    std::filesystem::create_symlink(dir_ / "home.log", dir_ / "link.log");
    const std::string out = collect_logs(dir_, std::filesystem::path("/home/ana"), now_);
    EXPECT_EQ(out, "===== edge.log =====\nat the cut-off\n===== home.log =====\n~/x and ~/y\n");
    EXPECT_NE(collect_logs(dir_, std::filesystem::path("/"), now_).find("/home/ana/x and /home/ana/y"),
              std::string::npos);
    EXPECT_EQ(collect_logs(dir_ / "missing", std::nullopt, now_), "");
}

// Bytes that are no UTF-8 read as U+FFFD, one for each maximal part that cannot be completed.
TEST_F(FeedbackLogs, InvalidBytesBecomeOneReplacementEach) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"valid text of every length", "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a character cut off at the end", "ok \xF0\x9F\x98", "ok " + r},
        {"a character cut off before a letter", "\xE2\x82x", r + "x"},
        {"a lone continuation byte", "\x80x", r + "x"},
        {"an overlong form", "\xC0\x80", r + r},
        {"an overlong three-byte form", "\xE0\x80\x80", r + r + r},
        {"a surrogate", "\xED\xA0\x80", r + r + r},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"a byte that never starts a character", "\xFFx", r + "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        log("rure.log", c.bytes, std::chrono::seconds(10));
        EXPECT_EQ(collect_logs(dir_, std::nullopt, now_), "===== rure.log =====\n" + c.text);
    }
}

TEST(FeedbackPayloadTest, ChecksTheInputAndLeavesEmptyValuesOut) {
    struct Case {
        const char* kind;
        const char* message;
        std::optional<std::string> email;
        std::optional<std::string> system;
        std::optional<std::string> logs;
        const char* expected;  // JSON, or the error
        bool ok;
    };
    const Case cases[] = {
        {"bug", "  It broke \n", std::string("   "), std::string(" \n "), std::string(""),
         R"({"app":"rure","version":"0.19.4","kind":"bug","message":"It broke"})", true},
        {"idea", "More", std::string(" ana@example.org "), std::nullopt, std::string("===== rure.log =====\nx"),
         R"({"app":"rure","version":"0.19.4","kind":"idea","message":"More","email":"ana@example.org","logs":"===== rure.log =====\nx"})",
         true},
        // Every field the user filled in, each under its own key and in its place.
        {"bug", "Crash", std::string("ana@example.org"), std::string(" Debian 12, GNOME 43 \n"), std::string("L"),
         R"({"app":"rure","version":"0.19.4","kind":"bug","message":"Crash","email":"ana@example.org","system":"Debian 12, GNOME 43","logs":"L"})",
         true},
        {"other", "Hi", std::nullopt, std::string("Fedora"), std::nullopt,
         R"({"app":"rure","version":"0.19.4","kind":"other","message":"Hi","system":"Fedora"})", true},
        {"Bug", "x", std::nullopt, std::nullopt, std::nullopt, "unknown feedback kind: Bug", false},
        {"other", " \t ", std::nullopt, std::nullopt, std::nullopt, "feedback message is empty", false},
        // Unicode white space (no-break, em, ideographic space, line separator) is trimmed like
        // ASCII blanks; inside the text it stays.
        {"other", "\u00a0\u3000\u2028\n", std::nullopt, std::nullopt, std::nullopt, "feedback message is empty", false},
        {"idea", "\u2003tap\u00a0twice\u00a0", std::string("\u00a0"), std::nullopt, std::nullopt,
         "{\"app\":\"rure\",\"version\":\"0.19.4\",\"kind\":\"idea\",\"message\":\"tap\u00a0twice\"}", true},
    };
    for (const auto& c : cases) {
        const auto p = make_payload("rure", "0.19.4", c.kind, c.message, c.email, c.system, c.logs);
        ASSERT_EQ(p.has_value(), c.ok) << c.kind;
        EXPECT_EQ(c.ok ? p->to_json() : p.error(), c.expected);
    }
}

class FeedbackUpload : public testing::HttpsReceiverSuite {};

TEST_F(FeedbackUpload, StatusDecides) {
    const auto payload = *make_payload("rure", "0.19.4", "bug", "It broke", std::nullopt, std::nullopt, std::nullopt);
    const std::size_t before = receiver_->requests().size();
    EXPECT_TRUE(send(payload, *net::Url::parse(receiver_->url("/status/201"))).has_value());
    const auto got = receiver_->requests_since(before);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].header("content-type"), "application/json");
    EXPECT_EQ(got[0].body, payload.to_json());

    // Only a 2xx answer is a report taken.
    for (const int status : {200, 299}) {
        EXPECT_TRUE(send(payload, *net::Url::parse(receiver_->url("/status/" + std::to_string(status)))).has_value())
            << status;
    }
    for (const int status : {300, 500}) {
        const auto sent = send(payload, *net::Url::parse(receiver_->url("/status/" + std::to_string(status))));
        ASSERT_FALSE(sent.has_value()) << status;
        EXPECT_EQ(sent.error(), "feedback not sent: HTTP " + std::to_string(status));
    }
    EXPECT_EQ(send(payload, *net::Url::parse(receiver_->url("/sleep/3000")), std::chrono::milliseconds(300)).error(),
              "feedback not sent: operation timed out");
    EXPECT_EQ(feedback_url("https://feedback.example/")->href(), "https://feedback.example/v1/feedback");
}

TEST_F(FeedbackUpload, AnAcceptedReportIsSentHoweverSlowlyItsAnswerBodyFollows) {
    const auto payload = *make_payload("rure", "0.19.4", "idea", "Thanks", std::nullopt, std::nullopt, std::nullopt);
    // The service takes the report (201 and its head at once), then its answer body trickles.
    const auto path = receiver_->script(
        "feedback-slow-body",
        {{"status", 201},
         {"headers", nlohmann::json::array({nlohmann::json::array({"Content-Length", "16"})})},
         {"chunks", nlohmann::json::array({"eyJvayI6", "dHJ1ZX0gICAg"})},
         {"pauseMs", 3000}});
    const std::size_t before = receiver_->requests().size();
    const auto sent = send(payload, *net::Url::parse(receiver_->url(path)), std::chrono::milliseconds(1000));
    EXPECT_TRUE(sent.has_value()) << sent.error();
    EXPECT_EQ(receiver_->requests_since(before).size(), 1u);
}

TEST_F(FeedbackUpload, GoesThroughTheProxyTheEnvironmentNames) {
    testing::ConnectProxy proxy;
    if (!proxy.ok()) GTEST_SKIP() << "no local proxy: " << proxy.why();
    const testing::ScopedEnv env{{"https_proxy", proxy.url()}, {"HTTPS_PROXY", std::nullopt}, {"all_proxy", std::nullopt},
                                 {"ALL_PROXY", std::nullopt},  {"no_proxy", std::nullopt},    {"NO_PROXY", std::nullopt}};
    const auto payload = *make_payload("rure", "0.19.4", "idea", "Behind a proxy", std::nullopt, std::nullopt, std::nullopt);
    const std::size_t before = receiver_->requests().size();
    // Only the proxy reaches this name.
    const auto sent = send(payload, *net::Url::parse(receiver_->url("/status/201", HttpsReceiver::kOtherHost)));
    ASSERT_TRUE(sent.has_value()) << sent.error();
    EXPECT_EQ(receiver_->requests_since(before).size(), 1u);
    const auto proxied = proxy.requests();
    ASSERT_EQ(proxied.size(), 1u);
    EXPECT_EQ(proxied[0].method, "CONNECT");
}

}  // namespace
}  // namespace rerud::support::feedback

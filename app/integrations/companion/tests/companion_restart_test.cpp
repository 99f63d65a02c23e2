// The companion as a process of its own, with its keys in a real Secret Service (an unlocked
// gnome-keyring-daemon on a private bus): killed between booking a phone entry and noting it as
// received, it books that entry only once when the phone sends it again to the next process;
// traced by strace, it syncs everything a delivered entry needs before it answers the phone.
#include <algorithm>
#include <csignal>

#include <rerud/remote/companion/base64url.hpp>
#include <rerud/remote/companion/companion.hpp>
#include <rerud/remote/hex.hpp>

#include "companion_app_support.hpp"
#include "keyring_peer.hpp"

namespace rure::app::integrations::companion {
namespace {

namespace keyring = storage::backup::keyring;
using ::rerud::support::testing::PrivateKeyring;
using testing::json;

class CompanionRestartTest : public testing::CompanionStoreTest {
protected:
    void SetUp() override {
        testing::CompanionStoreTest::SetUp();
        if (!testing::have_tool("sqlite3")) GTEST_SKIP() << "sqlite3 is not installed";
        keyring_ = std::make_unique<PrivateKeyring>(dir.path(), &keyring::SecretServiceStore::disconnect);
        if (!keyring_->ok()) GTEST_SKIP() << keyring_->why();
    }
    void TearDown() override { keyring_.reset(); }

    // An offer made by the app in this process, whose service then stops; the invite key as hex.
    std::string offer_then_stop() {
        auto runtime = runtime::Runtime::create(runtime::RuntimeOptions{.name = "restart-test"});
        OpenOptions o;
        o.app_folder = app_folder();
        o.shared_folder = shared();
        o.desktop_name = "Werkbank";
        o.credentials = std::make_shared<RemoteSecrets>(
            std::make_shared<keyring::KeyringHandle>(std::make_shared<keyring::SecretServiceStore>()));
        o.hooks = std::make_shared<AppCompanionHooks>(companion_state());
        o.clock = [] { return core::time::UtcDateTime::now().unix_seconds(); };
        o.settings = testing::quick_settings();
        auto service = CompanionService::available(open_companion(std::move(o)), shared(), runtime);
        EXPECT_TRUE(service);
        if (!service) return {};
        const auto offer = testing::on_service<Outcome<ipc::PairingOffer>>(**service, [](CompanionService& s) {
            return s.start_pairing();
        });
        (*service)->stop();
        runtime->shutdown(std::chrono::seconds(5));
        EXPECT_TRUE(offer) << offer.error();
        if (!offer) return {};
        const std::string key = keyring_->lookup(std::string(kSecretService), "rerud-remote-" + offer->id + "-qr");
        auto bytes = rerud::remote::companion::base64url_decode(key);
        return bytes ? rerud::remote::hex_lower(*bytes) : std::string();
    }
    std::string child_command(bool kill_after_import) const {
        return std::string(RURE_COMPANION_CHECK) + " '" + data().string() + "' '" + (dir.path() / "container").string() +
               "'" + (kill_after_import ? " --kill-after-import" : "");
    }
    // The port the child listens on, from its first line "port pid".
    static std::pair<std::uint16_t, pid_t> listening(testing::ChildProgram& child) {
        const auto line = child.line();
        EXPECT_TRUE(line) << "the companion program did not start listening";
        if (!line) return {0, 0};
        const auto space = line->find(' ');
        return {static_cast<std::uint16_t>(std::stoi(line->substr(0, space))),
                static_cast<pid_t>(std::stoi(line->substr(space + 1)))};
    }
    // The system calls of the companion program as strace logs them (threads followed, paths and
    // peers of descriptors shown): the syncs, renames and removals of files and the sends to the
    // phone, in the order they began.
    std::string traced_command(const std::filesystem::path& log) const {
        // The leak check of a sanitizer build cannot run under a tracer.
        return "env ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" strace -f -qq -yy -e trace=fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat,sendto -o '" +
               log.string() + "' " + child_command(false);
    }
    bool noted_as_received() const {
        return testing::slurp(app_folder() / "pairings.json").find("0f8fad5b") != std::string::npos;
    }

    std::unique_ptr<PrivateKeyring> keyring_;
};

TEST_F(CompanionRestartTest, AnEntryLandsOnceWhenTheAppDiesBetweenBookingAndNotingIt) {
    const std::string qr_key = offer_then_stop();
    ASSERT_EQ(qr_key.size(), 64u);
    const testing::PhoneEntry entry{testing::kPhoneItem, R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","start":1700000000,)"
                                           R"("end":1700003600,"utcOffsetSecs":0,"note":"Baustelle"})"};

    std::string new_key;
    {
        testing::ChildProgram child(child_command(true));
        const auto [port, pid] = listening(child);
        ASSERT_NE(port, 0);
        auto events = testing::run_phone(port,
                                         json::array({
                                             {{"hello", qr_key}},
                                             {{"recv", 1}},
                                             {{"send", {{"t", "claim"}, {"device_name", "Pixel\u202e"}}}},
                                             {{"recv", 1}},
                                             {{"send", {{"t", "key_stored"}}}},
                                             {{"offer", entry.offer()}, {"content", entry.content}},
                                         }),
                                         false);
        if (!events) GTEST_SKIP() << "python3 with the cryptography module is not installed";
        ASSERT_GE(events->size(), 4u) << json(*events).dump();
        new_key = (*events)[3]["msg"]["key"];
        const int status = child.wait();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "wait status " << status;
    }
    EXPECT_EQ(sql("SELECT COUNT(*) FROM time_entry"), "1");
    EXPECT_FALSE(noted_as_received()) << "the process died before it noted the entry";
    const auto shared_file = rerud::remote::companion::pairing_store::load(shared());
    ASSERT_TRUE(shared_file && shared_file->pairings.size() == 1u);
    EXPECT_TRUE(shared_file->pairings[0].claimed_at) << "key_stored made the pairing active";
    EXPECT_EQ(shared_file->pairings[0].device_name, std::optional<std::string>("Pixel"));

    testing::ChildProgram child(child_command(false));
    const auto [port, pid] = listening(child);
    ASSERT_NE(port, 0);
    const auto key_bytes = rerud::remote::companion::base64url_decode(new_key);
    ASSERT_TRUE(key_bytes);
    auto again = testing::run_phone(port, json::array({
        {{"hello", rerud::remote::hex_lower(*key_bytes)}},
        {{"recv", 1}},
        {{"offer", entry.offer()}, {"content", entry.content}},
        {{"send", {{"t", "bye"}}}},
        {{"read_to_end", true}},
    }));
    ASSERT_TRUE(again);
    EXPECT_EQ(testing::last_message(*again), "delivered") << json(*again).dump();
    EXPECT_EQ(sql("SELECT COUNT(*) FROM time_entry"), "1");
    EXPECT_TRUE(testing::eventually([&] { return noted_as_received(); }));
    ::kill(pid, SIGTERM);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(shared() / "apps" / "rure.port")) << "a stopped service removes its port file";
}

// What makes a delivered entry last a power cut is on the disk before the phone hears
// "delivered" and drops it: the staged item synced before it is read, the store's log and file
// synced by the checkpoint, the received list synced and renamed into place and its folder synced.
TEST_F(CompanionRestartTest, EverySyncOfADeliveredEntryHappensBeforeThePhoneHearsDelivered) {
    if (testing::shell("strace -qq -o /dev/null true >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not usable here";
    const std::string qr_key = offer_then_stop();
    ASSERT_EQ(qr_key.size(), 64u);
    const testing::PhoneEntry entry{testing::kPhoneItem, R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","start":1700000000,)"
                                           R"("end":1700003600,"utcOffsetSecs":0,"note":"Baustelle"})"};
    const auto log = dir.path() / "companion.strace";
    {
        testing::ChildProgram child(traced_command(log));
        const auto [port, pid] = listening(child);
        ASSERT_NE(port, 0);
        auto events = testing::run_phone(port, json::array({
            {{"hello", qr_key}},
            {{"recv", 1}},
            {{"send", {{"t", "claim"}, {"device_name", "Pixel"}}}},
            {{"recv", 1}},
            {{"send", {{"t", "key_stored"}}}},
            {{"offer", entry.offer()}, {"content", entry.content}},
            {{"send", {{"t", "bye"}}}},
            {{"read_to_end", true}},
        }));
        if (!events) GTEST_SKIP() << "python3 with the cryptography module is not installed";
        ASSERT_EQ(testing::last_message(*events), "delivered") << json(*events).dump();
        ::kill(pid, SIGTERM);
        EXPECT_EQ(child.wait(), 0);
    }

    std::vector<std::string> calls;
    std::istringstream lines(testing::slurp(log));
    for (std::string line; std::getline(lines, line);) {
        if (line.find("resumed>") == std::string::npos) calls.push_back(line);
    }
    const auto is_sync = [](const std::string& call) {
        return call.find(" fsync(") != std::string::npos || call.find(" fdatasync(") != std::string::npos;
    };
    const auto is_phone_send = [](const std::string& call) {
        return call.find(" sendto(") != std::string::npos && call.find("<TCP") != std::string::npos;
    };
    const std::string companion = app_folder().string();
    const std::string staged = std::string("/staging/") + testing::kPhoneItem + ".part>";
    struct Step {
        const char* what;
        std::function<bool(const std::string&)> matches;
    };
    const std::vector<Step> steps = {
        {"the staged item synced", [&](const std::string& c) { return is_sync(c) && c.find(staged) != std::string::npos; }},
        {"the store's log synced", [&](const std::string& c) { return is_sync(c) && c.find("rure.sqlite-wal>") != std::string::npos; }},
        {"the store synced", [&](const std::string& c) { return is_sync(c) && c.find("rure.sqlite>") != std::string::npos; }},
        {"the received list synced",
         [&](const std::string& c) { return is_sync(c) && c.find(".pairings.json.tmp>") != std::string::npos; }},
        {"the received list renamed into place",
         [&](const std::string& c) {
             return c.find(" rename") != std::string::npos && c.find(".pairings.json.tmp\"") != std::string::npos &&
                    c.find(companion + "/pairings.json\"") != std::string::npos;
         }},
        {"its folder synced", [&](const std::string& c) { return is_sync(c) && c.find("<" + companion + ">") != std::string::npos; }},
    };
    std::size_t at = 0;
    const std::size_t first = [&] {
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (steps[0].matches(calls[i])) return i;
        }
        return calls.size();
    }();
    ASSERT_LT(first, calls.size()) << steps[0].what << " is missing from the trace";
    at = first;
    for (const Step& step : steps) {
        while (at < calls.size() && !step.matches(calls[at])) {
            EXPECT_FALSE(is_phone_send(calls[at])) << "the phone heard from the desktop before " << step.what << ": " << calls[at];
            ++at;
        }
        ASSERT_LT(at, calls.size()) << step.what << " is missing from the trace, or came in another order";
        ++at;
    }
    const bool answered = std::any_of(calls.begin() + static_cast<std::ptrdiff_t>(at), calls.end(), is_phone_send);
    EXPECT_TRUE(answered) << "no answer to the phone after the last sync";
}

}  // namespace
}  // namespace rure::app::integrations::companion

// What the companion's application tests share: a temporary data folder with a real
// "rure.sqlite" and a suite container, the companion's hooks over that store, the service over
// in-memory or desktop secrets with a short listener tick and no announcement, the sqlite3
// shell on the store, the Python phone (the remote library's test phone, a second
// implementation of the protocol), and the QR image read back with rsvg-convert and zbarimg.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <rure/app/integrations/companion/hooks.hpp>
#include <rure/app/integrations/companion/service.hpp>
#include <rure/storage/backup/keyring.hpp>
#include <rure/storage/store.hpp>

#include "keyring_peer.hpp"
#include "support/python.hpp"

namespace rure::app::integrations::companion::testing {

using nlohmann::json;

// A shell command's exit status, and its standard output without its final line breaks.
using ::rerud::support::testing::shell;

inline bool have_tool(const std::string& tool) { return shell("command -v " + tool + " >/dev/null 2>&1") == 0; }

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void put_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The text a QR image holds, read back from its SVG (nothing when the tools are missing).
inline std::optional<std::string> read_qr(const std::string& svg, const std::filesystem::path& dir) {
    if (!have_tool("rsvg-convert") || !have_tool("zbarimg")) return std::nullopt;
    put_file(dir / "offer.svg", svg);
    std::string out;
    const auto png = (dir / "offer.png").string();
    if (shell("rsvg-convert -o '" + png + "' '" + (dir / "offer.svg").string() + "'") != 0) return std::nullopt;
    if (shell("zbarimg --raw -q '" + png + "'", &out) != 0) return std::nullopt;
    return out;
}

// The value of one query key of a pairing link (as written: form-encoded).
inline std::string link_value(const std::string& link, const std::string& key) {
    const std::string needle = key + "=";
    for (std::size_t at = link.find('?'); at != std::string::npos; at = link.find('&', at + 1)) {
        if (link.compare(at + 1, needle.size(), needle) == 0) {
            const std::size_t from = at + 1 + needle.size();
            return link.substr(from, link.find('&', from) - from);
        }
    }
    return {};
}

// The Python phone against 127.0.0.1:port with a script of steps; its events, or nothing
// when python3 with the cryptography module is missing.
// `clean`: the phone must end without an error (false where the desktop goes away mid-session).
inline std::optional<std::vector<json>> run_phone(std::uint16_t port, const json& script, bool clean = true) {
    using rerud::remote::testing_support::Process;
    using rerud::remote::testing_support::python_binary;
    static const bool usable = rerud::remote::testing_support::run_python("import cryptography", {}).has_value();
    if (!usable) return std::nullopt;
    Process p({python_binary(), RURE_PHONE_SCRIPT, std::to_string(port)}, script.dump());
    std::istringstream lines(p.read_all());
    std::vector<json> events;
    for (std::string line; std::getline(lines, line);) events.push_back(json::parse(line));
    const int status = p.wait();
    if (clean) {
        EXPECT_EQ(status, 0) << "the phone failed: " << json(events).dump();
    }
    return events;
}

// The type ("t") of the last message the phone received.
inline std::string last_message(const std::vector<json>& events) {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        if (it->contains("msg")) return (*it)["msg"].value("t", "");
    }
    return {};
}

// The phone's item id of the tests' entries, and the entry's id in the store.
inline constexpr const char* kPhoneItem = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr const char* kBookedId = "remote-0f8fad5b-d9cb-469f-a165-70867728950e";

// An offered time entry as the phone sends it.
struct PhoneEntry {
    std::string item_id;
    std::string content;

    json offer() const {
        return {{"item_id", item_id}, {"kind", "time_entry"}, {"created_at", 1700000000}, {"name_hint", nullptr}};
    }
};

class CompanionTempDir {
public:
    CompanionTempDir() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                ("rure-companion-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~CompanionTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    CompanionTempDir(const CompanionTempDir&) = delete;
    CompanionTempDir& operator=(const CompanionTempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Records what the hooks hand on after a booking.
class RecordingNotice final : public BookingNotice {
public:
    void entry_booked(const storage::RemoteBookingOutcome& booking) override {
        const std::lock_guard guard(mutex_);
        booked_.push_back(booking);
    }
    std::vector<storage::RemoteBookingOutcome> booked() const {
        const std::lock_guard guard(mutex_);
        return booked_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<storage::RemoteBookingOutcome> booked_;
};

// A data folder with a real store and a suite container beside it.
class CompanionStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(app_folder());
        auto opened = storage::Store::open(data() / "rure.sqlite", nullptr);
        ASSERT_TRUE(opened) << opened.error().text();
        store_.emplace(std::move(opened->store));
    }

    std::filesystem::path data() const { return dir.path() / "data"; }
    std::filesystem::path app_folder() const { return data() / "companion"; }
    std::filesystem::path shared() const { return dir.path() / "container" / "remote"; }
    const storage::Store& store() const { return *store_; }

    // One value of the store through the sqlite3 shell (as any other program reads it).
    std::string sql(const std::string& statement) const {
        std::string out;
        shell("sqlite3 -batch '" + (data() / "rure.sqlite").string() + "' \"" + statement + "\" 2>&1", &out);
        return out;
    }
    void sql_exec(const std::string& statement) const {
        std::string out;
        ASSERT_EQ(shell("sqlite3 -batch '" + (data() / "rure.sqlite").string() + "' \"" + statement + "\" 2>&1", &out), 0)
            << out;
    }

    std::shared_ptr<CompanionState> companion_state() {
        return CatalogState::load(app_folder(), store(), notice);
    }

    CompanionTempDir dir;
    std::shared_ptr<RecordingNotice> notice = std::make_shared<RecordingNotice>();
    std::optional<storage::Store> store_;
};

// A program started through the shell; its standard output read line by line.
class ChildProgram {
public:
    explicit ChildProgram(const std::string& command) : pipe_(::popen(("exec " + command).c_str(), "r")) {}
    ~ChildProgram() { (void)wait(); }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // The next line without its line break; nothing at the end of the output.
    std::optional<std::string> line() {
        if (pipe_ == nullptr) return std::nullopt;
        char buffer[256];
        if (std::fgets(buffer, sizeof buffer, pipe_) == nullptr) return std::nullopt;
        std::string text(buffer);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    // The wait status of the program.
    int wait() {
        if (pipe_ == nullptr) return status_;
        status_ = ::pclose(pipe_);
        pipe_ = nullptr;
        return status_;
    }

private:
    FILE* pipe_;
    int status_ = -1;
};

// Runs a task of the service on its loop and waits for its result.
template <class T>
T on_service(CompanionService& service, std::function<Task<T>(CompanionService&)> make) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    service.run<T>(std::move(make), [promise](T value) { promise->set_value(std::move(value)); });
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the companion's task did not end in time";
        std::abort();
    }
    return future.get();
}

// Polls `done` every 20 ms for up to `seconds`.
inline bool eventually(const std::function<bool()>& done, int seconds = 10) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The listener settings of the tests: a short tick, no local-network announcement.
inline rerud::remote::companion::ServerSettings quick_settings() {
    rerud::remote::companion::ServerSettings s;
    s.tick = std::chrono::milliseconds(100);
    s.local_network = false;
    return s;
}

}  // namespace rure::app::integrations::companion::testing

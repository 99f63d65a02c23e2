// The link tests' world: a real store file, the application state over it in Europe/Berlin with
// the real UI text tables, and hooks that record what the links asked of the rest of the app.
// Questions are kept with their answer, for the test to answer (or leave unanswered).
#pragma once

#include <cctype>
#include <cstdlib>
#include <utility>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <rerud/base/log.hpp>
#include <rure/app/orchestrator/deeplink.hpp>
#include <rure/app/runtime/clock.hpp>
#include <rure/app/runtime/runtime.hpp>
#include <rure/app/surface/text.hpp>
#include <rure/core/time.hpp>

#include "orchestrator_test_support.hpp"
#include "state_over_store.hpp"

namespace rure::app::orchestrator::testing {

// A link's query value with every byte outside the unreserved letters percent-encoded.
inline std::string link_value(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (std::isalnum(byte) != 0 || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

// Names a link may carry, each with the form its question quotes it in: one holding letters
// written right to left or direction marks set apart in an isolate, any other as it is.
struct QuotedName {
    std::string name;
    std::string quoted;
};
inline const std::vector<QuotedName>& names_of_either_direction() {
    static const std::vector<QuotedName> names = {
        {"Stand-up", "“Stand-up”"},
        {"\u05dc\u05e7\u05d5\u05d7", "“\u2068\u05dc\u05e7\u05d5\u05d7\u2069”"},
        {"\u0627\u062c\u062a\u0645\u0627\u0639", "“\u2068\u0627\u062c\u062a\u0645\u0627\u0639\u2069”"},
        {"ACME\u202e", "“\u2068ACME\u202e\u2069”"},
        {"\u200fACME\u200f", "“\u2068\u200fACME\u200f\u2069”"},
    };
    return names;
}

// What the hooks were asked.
struct LinkRecorder {
    std::mutex mutex;
    std::vector<ipc::MainNavigation> opened;
    std::vector<deeplink::LinkQuestion> questions;
    std::vector<deeplink::LinkAnswer> answers;
    std::vector<storage::WebhookTrigger> webhooks;
    int notified = 0;

    // Answers the question at `index` as the dialog would (true: the allow button).
    void answer(std::size_t index, bool allowed) {
        deeplink::LinkAnswer answer;
        {
            const std::lock_guard lock(mutex);
            answer = answers.at(index);
        }
        answer(allowed);
    }
};

// RURE_ALERTS set for one test, restored afterwards.
class AlertsVariable {
public:
    explicit AlertsVariable(const char* value) {
        if (const char* old = std::getenv("RURE_ALERTS")) old_ = old;
        ::setenv("RURE_ALERTS", value, 1);
    }
    ~AlertsVariable() {
        if (old_) {
            ::setenv("RURE_ALERTS", old_->c_str(), 1);
        } else {
            ::unsetenv("RURE_ALERTS");
        }
    }

private:
    std::optional<std::string> old_;
};

class LinkTest : public TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        ::unsetenv("RURE_ALERTS");
        make_state("en");
    }
    void TearDown() override {
        links_.reset();
        state_.reset();
        if (tasks_) tasks_->shutdown(std::chrono::seconds(5));
        TempFolder::TearDown();
    }

    void make_state(const std::string& language) {
        links_.reset();
        state_.reset();
        auto opened = storage::Store::open(dir_ / "rure.sqlite", nullptr);
        ASSERT_TRUE(opened) << opened.error().text();
        const auto berlin = core::calc::calendar::LocalCalendar::for_zone("Europe/Berlin");
        ASSERT_TRUE(berlin);
        auto parts = state::testing::state_parts(std::move(opened->store), dir_, berlin->zone());
        parts.dirs = {dir_, dir_ / "config"};
        parts.services->locale = core::locale::LocaleFacts{"de-DE", core::locale::HourCycle::h23, 2};
        parts.settings.language = language;
        parts.texts = [](std::string_view lang, std::string_view key) { return surface::text::text(lang, key); };
        parts.services->tasks = tasks_;
        state_ = state::AppState::create(std::move(parts));
        requests_ = state_->take_request_receiver();
        links_ = std::make_shared<deeplink::Links>(state_, hooks());
    }

    deeplink::LinkHooks hooks() {
        deeplink::LinkHooks h;
        h.open_main_window = [this](const ipc::MainNavigation& navigation) -> rerud::base::expected<void, std::string> {
            const std::lock_guard lock(recorded_.mutex);
            recorded_.opened.push_back(navigation);
            if (open_fails_) return rerud::base::unexpected(std::string("no display"));
            return {};
        };
        h.ask = [this](const deeplink::LinkQuestion& question, deeplink::LinkAnswer answer) {
            const std::lock_guard lock(recorded_.mutex);
            recorded_.questions.push_back(question);
            recorded_.answers.push_back(std::move(answer));
        };
        h.is_wayland_session = [this] { return wayland_; };
        h.notify_decision_needed = [this] {
            const std::lock_guard lock(recorded_.mutex);
            ++recorded_.notified;
        };
        h.coordinator = [this] { return coordinator_; };
        h.trigger_webhooks = [this](std::vector<storage::WebhookTrigger> triggers) {
            const std::lock_guard lock(recorded_.mutex);
            for (auto& trigger : triggers) recorded_.webhooks.push_back(std::move(trigger));
        };
        h.highlight_check_after = std::chrono::milliseconds(50);
        return h;
    }

    const storage::Store& store() const { return state_->store(); }

    // The snapshot requests sent so far (true: data changed).
    std::vector<bool> requests() { return state::testing::sent_requests(*requests_); }

    // The captured lines of the link handling's log target, without the target.
    std::vector<std::string> link_lines() const {
        const std::string target = " rure_app::orchestrator::deeplink: ";
        std::vector<std::string> out;
        for (const auto& line : log_.lines()) {
            const auto at = line.find(target);
            if (at == std::string::npos) continue;
            out.push_back(line.substr(0, at) + " " + line.substr(at + target.size()));
        }
        return out;
    }

    void link(std::string_view text) { deeplink::handle_url(links_, text); }

    // The app's task runtime, when a test gives the state one (before `make_state`).
    std::shared_ptr<runtime::Runtime> tasks_;
    std::shared_ptr<state::AppState> state_;
    std::optional<runtime::Receiver<bool>> requests_;
    std::shared_ptr<deeplink::Links> links_;
    std::shared_ptr<agents::coordinator::CoordinatorCell> coordinator_;
    LinkRecorder recorded_;
    bool wayland_ = false;
    bool open_fails_ = false;
    rerud::base::log::Capture log_;
};

}  // namespace rure::app::orchestrator::testing

// Shared pieces of the agent tracking tests: a settable clock, a host that records every call,
// a host over a real store in a temporary folder, event lines and times.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <map>
#include <mutex>

#include <rure/agents/coordinator.hpp>
#include <rure/agents/event.hpp>
#include <rure/core/calc/agent.hpp>
#include <rure/storage/store.hpp>

#include "ai_test_support.hpp"

namespace rure::agents::testing {

using namespace rerud::ai::testing;
using core::time::UtcDateTime;

// 2025-03-04 at the given time of day (UTC).
inline UtcDateTime at(unsigned h, unsigned m, unsigned s = 0, std::uint32_t nanos = 0) {
    return *UtcDateTime::from_ymd_hms(2025, 3, 4, h, m, s, nanos);
}

inline UtcDateTime plus_ms(UtcDateTime t, std::int64_t ms) { return *t.plus(ms / 1000, (ms % 1000) * 1'000'000); }

class FakeClock final : public CoordinatorClock {
public:
    explicit FakeClock(UtcDateTime start) : now_(start) {}
    UtcDateTime now() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }
    void set(UtcDateTime t) {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ = t;
    }

private:
    std::mutex mutex_;
    UtcDateTime now_;
};

// An event line as the hook script writes it.
inline std::string event_line(std::string_view tool, std::string_view session, std::string_view cwd,
                              std::string_view kind, UtcDateTime t, std::optional<std::string> project = {},
                              std::optional<std::string> transcript = {}) {
    std::string line = fmt::format(R"({{"tool": "{}", "sessionId": "{}", "cwd": "{}")", tool, session, cwd);
    if (project) line += fmt::format(R"(, "project": "{}")", *project);
    if (transcript) line += fmt::format(R"(, "transcriptPath": "{}")", *transcript);
    const auto d = t.date();
    const auto sod = t.seconds_of_day();
    line += fmt::format(R"(, "kind": "{}", "timestamp": "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z"}})", kind, d.year,
                        d.month, d.day, sod / 3600, sod / 60 % 60, sod % 60);
    return line + "\n";
}

inline void append_line(const fs::path& file, const std::string& line) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::app) << line;
}

// A host that answers from its fields and records every call by name.
class RecordingHost : public CoordinatorHost {
public:
    core::settings::AgentSettings settings;
    std::atomic<bool> allowed{true};  // the runner thread asks while a test changes it
    std::map<std::string, ProjectRef> projects;  // hint → project
    std::vector<RunningEntryRef> running;
    std::vector<rerud::base::expected<std::string, std::string>> start_results;  // consumed in order
    std::optional<StoppedEntry> stop_result;
    std::int64_t active = 0;

    std::vector<std::string> calls;
    std::vector<std::pair<std::string, std::string>> started;  // (project id, label)
    std::vector<std::pair<std::string, std::optional<UtcDateTime>>> stopped;
    std::vector<SessionReview> reviews;
    std::vector<std::pair<std::string, std::string>> summaries;

    core::settings::AgentSettings agent_settings() override { return record("agent_settings"), settings; }
    bool tracking_allowed() override { return record("tracking_allowed"), allowed; }
    std::optional<ProjectRef> resolve_project(std::string_view hint) override {
        record("resolve_project");
        auto it = projects.find(std::string(hint));
        if (it == projects.end()) return std::nullopt;
        return it->second;
    }
    std::vector<RunningEntryRef> running_entries() override { return record("running_entries"), running; }
    rerud::base::expected<std::string, std::string> start_timer(std::string_view project_id,
                                                                std::string_view label) override {
        record("start_timer");
        started.emplace_back(project_id, label);
        if (start_results.empty()) return std::string("e") + std::to_string(started.size());
        auto r = start_results.front();
        start_results.erase(start_results.begin());
        return r;
    }
    std::optional<StoppedEntry> stop_timer(std::string_view entry_id, std::optional<UtcDateTime> at) override {
        record("stop_timer");
        stopped.emplace_back(entry_id, at);
        return stop_result;
    }
    std::int64_t active_minutes(UtcDateTime, UtcDateTime) override { return record("active_minutes"), active; }
    void offer_session_review(const SessionReview& review) override {
        record("offer_session_review");
        std::lock_guard<std::mutex> lock(mutex_);
        reviews.push_back(review);
    }
    void apply_agent_summary(std::string_view entry_id, std::string_view title) override {
        record("apply_agent_summary");
        std::lock_guard<std::mutex> lock(mutex_);
        summaries.emplace_back(entry_id, title);
    }
    void data_changed() override { record("data_changed"); }
    void request_snapshot() override { record("request_snapshot"); }

    int count(std::string_view name) {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(std::count(calls.begin(), calls.end(), name));
    }

private:
    void record(std::string name) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls.push_back(std::move(name));
    }
    std::mutex mutex_;
};

// The host as the application builds it, over a real store file: parallel timer starts, stops at
// an instant (never later than now, never before the start), descriptions written back.
class StoreHost : public CoordinatorHost {
public:
    StoreHost(storage::Store store, std::shared_ptr<FakeClock> clock) : store_(std::move(store)), clock_(std::move(clock)) {}

    storage::Store& store() { return store_; }
    core::settings::AgentSettings settings;

    core::settings::AgentSettings agent_settings() override { return settings; }
    bool tracking_allowed() override { return true; }
    std::optional<ProjectRef> resolve_project(std::string_view hint) override {
        auto projects = store_.list_active_projects(std::nullopt);
        auto clients = store_.list_clients();
        if (!projects || !clients) return std::nullopt;
        std::vector<core::calc::agent::ProjectChoice> choices;
        for (const auto& p : *projects) {
            std::string client_name;
            for (const auto& c : *clients) {
                if (p.client_id && c.id == *p.client_id) client_name = c.name.value_or("");
            }
            choices.push_back({p.id, p.name.value_or(""), client_name});
        }
        const auto match = core::calc::agent::match_project(hint, choices);
        if (match.kind != core::calc::ProjectMatch::Kind::found) return std::nullopt;
        return ProjectRef{match.id, match.name};
    }
    std::vector<RunningEntryRef> running_entries() override {
        std::vector<RunningEntryRef> out;
        if (auto entries = store_.running_entries()) {
            for (const auto& e : *entries) out.push_back({e.id, e.project_id});
        }
        return out;
    }
    rerud::base::expected<std::string, std::string> start_timer(std::string_view project_id,
                                                                std::string_view label) override {
        const UtcDateTime now = clock_->now();
        auto started = store_.start_timer(project_id, std::string(label), now, true, now);
        if (!started) return rerud::base::unexpected(started.error().text());
        return started->entry.id;
    }
    std::optional<StoppedEntry> stop_timer(std::string_view entry_id, std::optional<UtcDateTime> at) override {
        const UtcDateTime now = clock_->now();
        auto entry = store_.get_entry(entry_id);
        if (!entry || !*entry || !(*entry)->is_running) return std::nullopt;
        auto stopped = store_.stop_timer(entry_id, std::min(at.value_or(now), now), now);
        if (!stopped || !stopped->entry.start_time || !stopped->entry.end_time) return std::nullopt;
        StoppedEntry out{stopped->entry.id, stopped->entry.client_id, stopped->entry.project_id, std::nullopt,
                         *stopped->entry.start_time, *stopped->entry.end_time};
        if (out.project_id) {
            if (auto project = store_.get_project(*out.project_id); project && *project) out.project_name = (*project)->name;
        }
        return out;
    }
    std::int64_t active_minutes(UtcDateTime, UtcDateTime) override { return 0; }
    void offer_session_review(const SessionReview& review) override {
        std::lock_guard<std::mutex> lock(mutex_);
        reviews_.push_back(review);
    }
    void apply_agent_summary(std::string_view entry_id, std::string_view title) override {
        auto entry = store_.get_entry(entry_id);
        if (!entry || !*entry) return;
        core::TimeEntry edited = **entry;
        edited.entry_description = std::string(title);
        (void)store_.patch_entry(edited, clock_->now());
    }
    void data_changed() override {}
    void request_snapshot() override {}

    std::vector<SessionReview> reviews() {
        std::lock_guard<std::mutex> lock(mutex_);
        return reviews_;
    }

private:
    storage::Store store_;
    std::shared_ptr<FakeClock> clock_;
    std::mutex mutex_;
    std::vector<SessionReview> reviews_;
};

// Waits up to five seconds for a condition the runner thread brings about.
template <class F>
bool eventually(F&& condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

}  // namespace rure::agents::testing

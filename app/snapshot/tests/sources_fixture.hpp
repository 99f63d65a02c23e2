// Sources that read a store file with a fixed clock, state and zone; the UI texts of
// texts/en.json; a shell runner for the sqlite3 shell and Python. Shared by the tests and
// the benchmark.
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "rure/app/ipc/writer.hpp"
#include "rure/app/services/data.hpp"
#include "rure/app/snapshot/build.hpp"
#include "rure/app/snapshot/sources.hpp"
#include "rure/core/calc/calendar.hpp"
#include "rure/storage/store.hpp"

namespace rure::app::snapshot::testing {

namespace fs = std::filesystem;

inline std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q += c;
        }
    }
    return q + "'";
}

inline std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    std::array<char, 4096> buf{};
    std::size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    const int rc = ::pclose(p);
    if (status != nullptr) *status = rc;
    return out;
}

inline core::calc::TextLookup english_texts() {
    static const auto table = std::make_shared<nlohmann::json>(nlohmann::json::parse(std::ifstream(RURE_TEXTS_EN)));
    return [](std::string_view key) {
        const auto it = table->find(std::string(key));
        return it == table->end() ? std::string(key) : it->get<std::string>();
    };
}

inline const date::time_zone* berlin() {
    return core::calc::calendar::LocalCalendar::for_zone("Europe/Berlin")->zone();
}

inline UtcDateTime at(int y, unsigned mo, unsigned d, unsigned h, unsigned mi = 0, unsigned s = 0) {
    return UtcDateTime::from_ymd_hms(y, mo, d, h, mi, s).value();
}

class Sources final : public SnapshotSources {
public:
    Sources(const storage::Store& store, fs::path data_dir) : store_(store), data_dir_(std::move(data_dir)) {}

    UtcDateTime clock = at(2026, 3, 4, 14, 30);
    StateCopy state_copy;
    bool bypass = false;
    BillingDefaults billing_defaults;
    const date::time_zone* zone = berlin();
    LocaleFacts locale_facts;
    std::set<std::string> agent_ids;
    bool fg_available = false;
    std::optional<ForegroundApp> fg_current;
    bool password_saved = false;
    int password_asks = 0;
    ipc::SuiteStatus suite;
    mutable int suite_asks = 0;
    // The agent-tracking flags of each suite question, in order.
    mutable std::vector<core::settings::AgentTrackingFlags> suite_flags;
    // Run once the build has taken its copy of the state (what another thread does meanwhile).
    std::function<void()> after_state_copy;
    std::optional<rerud::base::expected<ipc::DayTimeline, std::string>> timeline;
    // The day-timeline service over the store, given the builder's rows as the program gives
    // them; with `timeline_compare` also over the store's own read, both kept as JSON texts, one
    // pair per call.
    bool timeline_service = false;
    bool timeline_compare = false;
    mutable std::vector<std::pair<std::string, std::string>> timeline_pairs;
    std::optional<SurfaceFacts> surface_facts;
    std::optional<UtcDateTime> sync_failed_at;
    double mono = 1000.0;

    UtcDateTime now() const override { return clock; }
    StateCopy state() const override {
        StateCopy copy = state_copy;
        if (after_state_copy) after_state_copy();
        return copy;
    }
    bool panel_cache_bypassed() const override { return bypass; }
    BillingDefaults billing() const override { return billing_defaults; }
    const date::time_zone* time_zone() const override { return zone; }
    LocaleFacts locale() const override { return locale_facts; }
    fs::path data_dir() const override { return data_dir_; }
    const storage::Store& store() const override { return store_; }
    std::set<std::string> live_agent_entry_ids() const override { return agent_ids; }
    bool foreground_available() const override { return fg_available; }
    std::optional<ForegroundApp> foreground_current() const override { return fg_current; }
    std::optional<std::string> foreground_title_for(std::string_view key) const override {
        return "icon:" + std::string(key);
    }
    core::calc::TextLookup texts(const core::settings::AppSettings&) const override { return english_texts(); }
    bool backup_password_saved() const override {
        ++const_cast<Sources*>(this)->password_asks;
        return password_saved;
    }
    ipc::SuiteStatus suite_presence(const core::settings::AgentTrackingFlags& tracking) const override {
        ++suite_asks;
        suite_flags.push_back(tracking);
        return suite;
    }
    rerud::base::expected<ipc::DayTimeline, std::string> day_timeline(const TimelineRequest& r) const override {
        if (timeline) return *timeline;
        if (!timeline_service) return SnapshotSources::day_timeline(r);
        const auto service = [&](const services::data::HeldDayEntries* held) {
            return services::data::day_timeline(store_, r.calendar, r.billing.catalog, r.day_offset, r.now,
                                                r.capture_enabled, held);
        };
        auto from_held = service(r.held);
        if (!from_held) return rerud::base::unexpected(from_held.error().text());
        if (timeline_compare) {
            auto from_store = service(nullptr);
            if (!from_store) return rerud::base::unexpected(from_store.error().text());
            timeline_pairs.emplace_back(ipc::to_json_text(*from_held), ipc::to_json_text(*from_store));
        }
        return std::move(*from_held);
    }
    std::optional<UtcDateTime> suite_sync_failed_at() const override { return sync_failed_at; }
    std::optional<SurfaceFacts> surface() const override { return surface_facts; }
    double monotonic_seconds() const override { return mono; }

private:
    const storage::Store& store_;
    fs::path data_dir_;
};

}  // namespace rure::app::snapshot::testing

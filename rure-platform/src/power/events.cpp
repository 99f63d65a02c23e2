#include "rure/platform/power/events.hpp"

#include <time.h>

#include <cmath>

#include <fmt/format.h>

#include "rure/platform/clock.hpp"

namespace rure::platform::power {
namespace {

using namespace std::chrono;

constexpr double kMinSleepSeconds = 5.0;      // smallest suspend that counts, smallest jump reported
constexpr double kUnknownSleepSeconds = 60.0;  // smallest wall gap that counts without a suspend clock
constexpr std::int64_t kSameSleepSeconds = 12;  // tolerance between two observations of one sleep

double seconds(nanoseconds d) { return duration<double>(d).count(); }

// (a − b) in whole milliseconds, truncated toward zero, as seconds.
double wall_seconds(UtcDateTime a, UtcDateTime b) { return static_cast<double>(whole_millis_between(a, b)) / 1000.0; }

UtcDateTime plus_whole_seconds(UtcDateTime t, std::int64_t s) {
    return t.plus(s).value_or(s < 0 ? UtcDateTime::min() : UtcDateTime::max());
}

// 0 ≤ later − earlier ≤ 12 s, to the nanosecond: two observations of the same sleep.
bool within_same_sleep(UtcDateTime later, UtcDateTime earlier) {
    return earlier <= later && later <= plus_whole_seconds(earlier, kSameSleepSeconds);
}

std::optional<nanoseconds> read_clock(clockid_t id) {
    timespec ts{};
    if (::clock_gettime(id, &ts) != 0 || ts.tv_sec < 0 || ts.tv_nsec < 0) return std::nullopt;
    return std::chrono::seconds{ts.tv_sec} + nanoseconds{ts.tv_nsec};
}

nanoseconds fallback_monotonic() {
    static const auto base = steady_clock::now();
    return duration_cast<nanoseconds>(steady_clock::now() - base);
}

std::string number(double v) { return fmt::format("{}", v); }

}  // namespace

std::string_view power_event_source_name(PowerEventSource source) noexcept {
    switch (source) {
        case PowerEventSource::Logind: return "Logind";
        case PowerEventSource::WindowsPowerBroadcast: return "WindowsPowerBroadcast";
        case PowerEventSource::MacWorkspace: return "MacWorkspace";
        case PowerEventSource::ClockGap: return "ClockGap";
        case PowerEventSource::Manual: return "Manual";
    }
    return "Manual";
}

UtcDateTime sleep_began(UtcDateTime wake, double slept_seconds) {
    const long long ms = std::llround(slept_seconds * 1000.0);
    return wake.plus(0, -static_cast<std::int64_t>(ms) * 1'000'000).value_or(wake);
}

std::string log_time(UtcDateTime t) {
    const auto d = t.date();
    const auto s = t.seconds_of_day();
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}Z", d.year, d.month, d.day, s / 3600, s / 60 % 60,
                       s % 60, t.nanos());
}

std::string power_event_log_form(const PowerEvent& event) {
    struct Visitor {
        std::string operator()(const WillSleep& e) const {
            return fmt::format("WillSleep {{ at: {}, source: {} }}", log_time(e.at), power_event_source_name(e.source));
        }
        std::string operator()(const DidWake& e) const {
            return fmt::format("DidWake {{ at: {}, slept_seconds: {}, source: {} }}", log_time(e.at),
                               number(e.slept_seconds), power_event_source_name(e.source));
        }
        std::string operator()(const ClockChanged& e) const {
            return fmt::format("ClockChanged {{ at: {}, delta_seconds: {} }}", log_time(e.at), number(e.delta_seconds));
        }
    };
    return std::visit(Visitor{}, event);
}

ClockSample ClockSample::from_readings(std::optional<nanoseconds> monotonic, std::optional<nanoseconds> boottime,
                                       UtcDateTime wall) {
    ClockSample s;
    s.wall = wall;
    if (!monotonic) {
        s.monotonic = fallback_monotonic();
        return s;
    }
    s.monotonic = *monotonic;
    if (boottime) s.suspended = *boottime > *monotonic ? *boottime - *monotonic : nanoseconds(0);
    return s;
}

ClockSample ClockSample::capture(UtcDateTime wall) {
    const auto mono = read_clock(CLOCK_MONOTONIC);
    const auto boot = read_clock(CLOCK_BOOTTIME);
    return from_readings(mono, boot, wall);
}

GapVerdict classify_gap(SleepWakeState& state, const ClockSample& n) {
    const std::optional<ClockSample> p = state.last_sample;
    state.last_sample = n;
    if (!p) return std::monostate{};
    const double dwall = wall_seconds(n.wall, p->wall);
    const double dmono = seconds(n.monotonic) - seconds(p->monotonic);
    if (p->suspended && n.suspended) {
        const double s = seconds(*n.suspended) - seconds(*p->suspended);
        if (s >= kMinSleepSeconds) return Slept{sleep_began(n.wall, s), n.wall, s, p->wall};
        const double drift = dwall - dmono - std::max(s, 0.0);
        if (std::abs(drift) >= kMinSleepSeconds) return ClockChanged{n.wall, drift};
        return std::monostate{};
    }
    const double gap = dwall - dmono;
    if (gap >= kUnknownSleepSeconds) return Slept{sleep_began(n.wall, gap), n.wall, gap, p->wall};
    if (std::abs(gap) >= kMinSleepSeconds) return ClockChanged{n.wall, gap};
    return std::monostate{};
}

std::optional<PowerEvent> SleepWakeState::will_sleep(const ClockSample& n, PowerEventSource source) {
    if (pending_sleep && within_same_sleep(n.wall, pending_sleep->at)) return std::nullopt;
    PendingSleep pending;
    pending.at = n.wall;
    if (n.suspended) {
        pending.baseline_known = true;
        pending.suspended_baseline = seconds(*n.suspended);
        if (last_sample && last_sample->suspended)
            pending.suspended_baseline = std::min(pending.suspended_baseline, seconds(*last_sample->suspended));
    }
    pending.suppressed = last_wake && last_wake->from_clock_gap && within_same_sleep(n.wall, last_wake->wake);
    pending_sleep = pending;
    if (pending.suppressed) return std::nullopt;
    return WillSleep{n.wall, source};
}

std::optional<PowerEvent> SleepWakeState::did_wake(const ClockSample& n, PowerEventSource source) {
    if (!pending_sleep) return std::nullopt;
    const PendingSleep pending = *pending_sleep;
    pending_sleep.reset();
    const double wall_elapsed = std::max(0.0, wall_seconds(n.wall, pending.at));
    double suspended_delta = 0;
    if (pending.baseline_known && n.suspended)
        suspended_delta = std::max(0.0, seconds(*n.suspended) - pending.suspended_baseline);
    const double slept = suspended_delta >= kMinSleepSeconds ? std::max(wall_elapsed, suspended_delta) : wall_elapsed;
    if (pending.suppressed && slept < kMinSleepSeconds) return std::nullopt;
    last_wake = LastWake{slept, sleep_began(n.wall, slept), n.wall, false};
    return DidWake{n.wall, slept, source};
}

std::optional<PowerEvent> SleepWakeState::gap_event(const GapVerdict& verdict) {
    if (std::holds_alternative<std::monostate>(verdict)) return std::nullopt;
    if (const auto* changed = std::get_if<ClockChanged>(&verdict)) return *changed;
    const Slept& s = std::get<Slept>(verdict);
    const std::optional<PendingSleep> pending = pending_sleep;
    pending_sleep.reset();
    double slept = s.slept_seconds;
    UtcDateTime start = s.start;
    if (pending) {
        // logind announced this sleep: measure from the announcement when that is at most 12 s longer.
        const double m = wall_seconds(s.wake, pending->at);
        if (m >= s.slept_seconds && m <= s.slept_seconds + static_cast<double>(kSameSleepSeconds)) slept = m;
        start = sleep_began(s.wake, slept);
    } else if (last_wake) {
        const bool no_longer = s.slept_seconds <= last_wake->slept_seconds + static_cast<double>(kSameSleepSeconds);
        const bool same_sleep = s.start <= plus_whole_seconds(last_wake->wake, kSameSleepSeconds) && no_longer &&
                                s.wake >= plus_whole_seconds(last_wake->start, -kSameSleepSeconds);
        // logind reported a wake between this poll and the one before: the gap is that sleep,
        // however late this poll came after the wake.
        const bool reported_between = !last_wake->from_clock_gap && s.since < last_wake->wake &&
                                      last_wake->wake <= s.wake && no_longer;
        if (same_sleep || reported_between) return std::nullopt;
    }
    last_wake = LastWake{slept, start, s.wake, true};
    return DidWake{s.wake, slept, PowerEventSource::ClockGap};
}

}  // namespace rure::platform::power

// Store time texts: formatting and reading one million of them.
#include <rure/core/calc/calendar.hpp>
#include <rure/core/time.hpp>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

using rure::core::time::UtcDateTime;

constexpr std::size_t kCount = 1'000'000;

std::vector<UtcDateTime> instants() {
    std::vector<UtcDateTime> out;
    out.reserve(kCount);
    // Spread over about 30 years with varying milliseconds.
    const UtcDateTime base = UtcDateTime::from_ymd_hms(2000, 1, 1, 0, 0, 0).value();
    for (std::size_t i = 0; i < kCount; ++i) {
        const auto secs = static_cast<std::int64_t>(i) * 947;
        const auto nanos = static_cast<std::int64_t>((i * 7919) % 1000) * 1'000'000 + static_cast<std::int64_t>(i % 997);
        out.push_back(base.plus(secs, nanos).value());
    }
    return out;
}

void BM_FormatMillion(benchmark::State& state) {
    const auto input = instants();
    for (auto _ : state) {
        std::size_t total = 0;
        for (const UtcDateTime& t : input) {
            std::string s = rure::core::time::format_db_timestamp(t);
            total += s.size();
            benchmark::DoNotOptimize(s);
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
}
BENCHMARK(BM_FormatMillion)->Unit(benchmark::kMillisecond);

void BM_FormatMillionIntoBuffer(benchmark::State& state) {
    const auto input = instants();
    char buf[32];
    for (auto _ : state) {
        std::size_t total = 0;
        for (const UtcDateTime& t : input) total += rure::core::time::format_db_timestamp_to(t, buf);
        benchmark::DoNotOptimize(total);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
}
BENCHMARK(BM_FormatMillionIntoBuffer)->Unit(benchmark::kMillisecond);

// Reads every text once per iteration.
void parse_all(benchmark::State& state, const std::vector<std::string>& texts) {
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (const std::string& s : texts) {
            const auto t = rure::core::time::parse_db_timestamp(s);
            sum += t ? t->unix_seconds() : 0;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * texts.size()));
}

void BM_ParseMillion(benchmark::State& state) {
    std::vector<std::string> texts;
    texts.reserve(kCount);
    for (const UtcDateTime& t : instants()) texts.push_back(rure::core::time::format_db_timestamp(t));
    parse_all(state, texts);
}
BENCHMARK(BM_ParseMillion)->Unit(benchmark::kMillisecond);

void BM_ParseMillionRfc3339(benchmark::State& state) {
    std::vector<std::string> texts;
    texts.reserve(kCount);
    for (const UtcDateTime& t : instants()) {
        std::string s = rure::core::time::format_db_timestamp(t);
        s[10] = 'T';
        s += "+02:00";
        texts.push_back(std::move(s));
    }
    parse_all(state, texts);
}
BENCHMARK(BM_ParseMillionRfc3339)->Unit(benchmark::kMillisecond);

// Local day bounds in a zone with daylight saving, as report loops compute them per entry.
void BM_LocalDayBounds(benchmark::State& state) {
    const auto cal = rure::core::calc::calendar::LocalCalendar::for_zone("Europe/Berlin").value();
    const auto input = instants();
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (std::size_t i = 0; i < input.size(); i += 10) {
            const auto b = rure::core::calc::calendar::period_bounds(cal, rure::core::calc::calendar::CalendarUnit::day,
                                                                     input[i]);
            sum += b.start.unix_seconds();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount / 10));
}
BENCHMARK(BM_LocalDayBounds)->Unit(benchmark::kMillisecond);

}  // namespace

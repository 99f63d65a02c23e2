// Reading damaged settings.json and state.json files at start: a value nested 200,000 levels
// deep beside one invalid key, and 16,000 keys of which one is invalid. The raw baseline is
// nlohmann::json parsing the same text.
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "rure/core/settings.hpp"
#include "rure/core/state.hpp"

namespace {

namespace settings = rure::core::settings;

// A known key of the wrong type ("appearance" and "hasCompletedOnboarding" are both flags or
// names in their files, never numbers) and an unknown key nesting `depth` lists.
std::string deeply_nested(std::size_t depth) {
    return R"({"appearance": 7, "hasCompletedOnboarding": 7, "deep": )" + std::string(depth, '[') +
           std::string(depth, ']') + "}";
}

// 16,000 unknown keys, one known key of the wrong type among them and one valid known key.
std::string many_keys() {
    std::string text = R"({"language": "de", "recentProjectIds": ["p1"])";
    for (int i = 0; i < 16'000; ++i) {
        text += ",\"key";
        text += std::to_string(i);
        text += "\": \"value ";
        text += std::to_string(i);
        text += '"';
        if (i == 8'000) text += R"(, "appearance": 7, "hasCompletedOnboarding": 7)";
    }
    text += '}';
    return text;
}

const std::string& file(int which) {
    static const std::string deep = deeply_nested(200'000);
    static const std::string keys = many_keys();
    return which == 0 ? deep : keys;
}

void BM_SettingsDamaged(benchmark::State& state) {
    const std::string& text = file(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(settings::parse_settings(text));
}
BENCHMARK(BM_SettingsDamaged)->ArgName("keys")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RuntimeStateDamaged(benchmark::State& state) {
    const std::string& text = file(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(settings::parse_runtime(text));
}
BENCHMARK(BM_RuntimeStateDamaged)->ArgName("keys")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Raw baseline: parsing the 16,000-key text into a document, nothing else.
void BM_RawJsonParseManyKeys(benchmark::State& state) {
    const std::string& text = file(1);
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text));
}
BENCHMARK(BM_RawJsonParseManyKeys)->Unit(benchmark::kMillisecond);

}  // namespace

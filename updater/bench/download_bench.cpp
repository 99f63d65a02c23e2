// A 100 MiB update downloaded over loopback from the local HTTPS receiver, streamed to its
// private folder and verified, beside `curl -o` fetching the same file (the baseline). The
// counter rss_growth_MiB is how far the process's peak resident size rose over the runs.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include "rure/updater/download.hpp"
#include "../tests/updater_test_support.hpp"

namespace {
namespace download_bench {

using rure::updater::testing::shell;
using rure::updater::testing::shell_quoted;

constexpr std::size_t kBytes = 100u * 1024 * 1024;

struct Setup {
    rure::updater::testing::TempFolder tmp;
    rerud::support::testing::HttpsReceiver receiver;
    std::optional<rure::updater::testing::MinisignKey> key;
    rure::updater::Update update;
    std::string why;

    Setup() {
        if (!receiver.ok()) {
            why = "no local HTTPS receiver: " + receiver.why();
            return;
        }
        if (!rure::updater::testing::have_program("minisign") || !rure::updater::testing::have_program("curl")) {
            why = "minisign and curl are needed";
            return;
        }
        key.emplace(tmp / "key");
        const auto file = tmp / "update.bin";
        shell("head -c " + std::to_string(kBytes) + " /dev/urandom > " + shell_quoted(file));
        update.version = "2.0.0";
        update.signature = rure::updater::testing::to_base64(key->sign(file, "version:2.0.0"));
        update.config.pubkey = key->pubkey_text();
        update.config.require_signed_version = true;
        update.download_url = *rure::updater::Url::parse(receiver.url(receiver.script(
            "big", nlohmann::json{{"status", 200},
                                  {"headers", nlohmann::json::array({nlohmann::json::array(
                                                  {"Content-Length", std::to_string(kBytes)})})},
                                  {"file", file.string()}})));
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

long peak_rss_kib() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void BM_UpdateDownload(benchmark::State& state) {
    auto& s = setup();
    if (!s.why.empty()) {
        state.SkipWithError(s.why.c_str());
        return;
    }
    rure::updater::DownloadOptions options;
    options.staging_base = s.tmp / "staging";
    const long before = peak_rss_kib();
    for (auto _ : state) {
        auto got = rure::updater::download(s.update, {}, {}, options);
        if (!got) {
            state.SkipWithError(got.error().message().c_str());
            return;
        }
    }
    state.counters["rss_growth_MiB"] = static_cast<double>(peak_rss_kib() - before) / 1024.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_UpdateDownload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_UpdateDownload_Baseline(benchmark::State& state) {
    auto& s = setup();
    if (!s.why.empty()) {
        state.SkipWithError(s.why.c_str());
        return;
    }
    const std::string command = "curl -s -o " + shell_quoted(s.tmp / "curl.bin") + " --cacert " +
                                shell_quoted(s.receiver.ca_file()) + " --resolve receiver.rure.test:" +
                                std::to_string(s.receiver.port()) + ":127.0.0.1 " + s.update.download_url.href();
    for (auto _ : state) {
        if (shell(command) != 0) {
            state.SkipWithError("curl failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_UpdateDownload_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace download_bench
}  // namespace

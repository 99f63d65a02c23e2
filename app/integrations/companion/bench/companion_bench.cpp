// A phone delivering 500 time entries in one session into a store of 110,000 entries, through
// the real companion service over loopback TCP: each entry is offered, received, booked and made
// durable (full checkpoint) before the phone hears "delivered". Reported per entry. The baseline
// beside it does the same durable work per entry with the raw tools, without phone, session or
// companion: the entry written to its staged file and synced, booked and checkpointed straight
// into the store, the received list (every entry so far) written to a temporary file, synced,
// renamed into place and its folder synced, and the staged file removed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <rerud/remote/companion/base64url.hpp>
#include <rerud/remote/payload.hpp>
#include <rure/app/integrations/companion/hooks.hpp>
#include <rure/app/integrations/companion/service.hpp>
#include <rure/storage/remote_entries.hpp>
#include <rure/storage/store.hpp>

#include "heavy_fill.hpp"
#include "support/phone.hpp"
#include "bench_check.hpp"
#include "temp_dir.hpp"

namespace rure::app::integrations::companion {
namespace {
namespace companion_bench {

namespace fs = std::filesystem;
namespace remote = rerud::remote;
using remote::testing_support::Bytes;
using remote::testing_support::Phone;

constexpr int kEntries = 500;

using ::rerud::support::testing::fail_step;

// A data folder whose store holds the heavy fill, and a suite container beside it.
struct HeavyCompanionStore {
    HeavyCompanionStore() {
        fs::create_directories(dir / "data" / "companion");
        auto opened = storage::Store::open(dir / "data" / "rure.sqlite", nullptr);
        if (!opened) fail_step(opened.error().text());
        store = std::make_unique<storage::Store>(std::move(opened->store));
        if (auto filled = store->lock()->execute_batch(snapshot::testing::kHeavyFill); !filled) {
            fail_step(filled.error().message);
        }
        if (auto done = store->checkpoint_truncate(); !done) fail_step(done.error().text());
    }
    ~HeavyCompanionStore() { store.reset(); }
    ::rerud::support::testing::TempDir folder{"rure-companion-bench"};
    fs::path dir = folder.path();
    std::unique_ptr<storage::Store> store;
};

// Entry `n` of run `run`: ten minutes, two hundred days back plus n quarter hours.
std::string bench_item_id(int run, int n) { return fmt::format("{:08x}-0000-4000-8000-{:012x}", run, n); }
std::string bench_entry(int run, int n) {
    const std::int64_t start = core::time::UtcDateTime::now().unix_seconds() - 200 * 86400 + (run * kEntries + n) * 900;
    return fmt::format(R"({{"id":"{}","start":{},"end":{},"utcOffsetSecs":3600,"note":"Baustelle"}})",
                       bench_item_id(run, n), start, start + 600);
}

int bench_connect(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) fail_step("connect");
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

template <class T>
T bench_on_service(CompanionService& service, std::function<Task<T>(CompanionService&)> make) {
    std::promise<T> promise;
    auto future = promise.get_future();
    service.run<T>(std::move(make), [&promise](T value) { promise.set_value(std::move(value)); });
    return future.get();
}

// The companion service over the heavy store, with a phone paired and its key confirmed.
struct PairedCompanion {
    PairedCompanion() {
        runtime = runtime::Runtime::create(runtime::RuntimeOptions{.name = "bench"});
        OpenOptions o;
        o.app_folder = heavy.dir / "data" / "companion";
        o.shared_folder = heavy.dir / "container" / "remote";
        o.desktop_name = "Werkbank";
        o.credentials = std::make_shared<RemoteSecrets>(keys);
        o.hooks = std::make_shared<AppCompanionHooks>(CatalogState::load(o.app_folder, *heavy.store, nullptr));
        o.clock = [] { return core::time::UtcDateTime::now().unix_seconds(); };
        o.settings.local_network = false;
        auto made = CompanionService::available(open_companion(std::move(o)), heavy.dir / "container" / "remote", runtime);
        if (!made) fail_step(made.error());
        service = *made;
        auto offer = bench_on_service<Outcome<ipc::PairingOffer>>(*service, [](CompanionService& s) { return s.start_pairing(); });
        if (!offer) fail_step(offer.error());
        auto status = bench_on_service<Outcome<ipc::CompanionStatus>>(*service, [](CompanionService& s) { return s.status_command(); });
        if (!status || !status->port) fail_step("not listening");
        port = *status->port;
        auto qr_text = keys->store().read(kSecretService, "rerud-remote-" + offer->id + "-qr");
        auto qr = remote::companion::base64url_decode(qr_text && *qr_text ? **qr_text : std::string());
        if (!qr) fail_step("no invite key");

        Phone claim(bench_connect(port));
        if (!claim.connect(remote::noise::SecretKey(*qr)) || !claim.recv()) fail_step("claim handshake");
        claim.send(remote::wire::Claim{"Bench"});
        auto new_key = claim.recv();
        const auto* sent = new_key ? std::get_if<remote::wire::NewKey>(&new_key->msg) : nullptr;
        if (sent == nullptr) fail_step("no new key");
        key = *remote::companion::base64url_decode(sent->key);
        claim.send(remote::wire::KeyStored{});
        claim.send(remote::wire::Bye{});
        (void)claim.read_to_end();
    }
    ~PairedCompanion() {
        service->stop();
        runtime->shutdown(std::chrono::seconds(5));
    }

    HeavyCompanionStore heavy;
    std::shared_ptr<storage::backup::keyring::KeyringHandle> keys = std::make_shared<storage::backup::keyring::KeyringHandle>(
        std::make_shared<storage::backup::keyring::MemoryCredentialStore>());
    std::shared_ptr<runtime::Runtime> runtime;
    std::shared_ptr<CompanionService> service;
    std::uint16_t port = 0;
    std::vector<std::uint8_t> key;
};

void BM_PhoneEntriesIntoHeavyStore(benchmark::State& state) {
    PairedCompanion paired;
    int run = 0;
    for (auto _ : state) {
        ++run;
        Phone phone(bench_connect(paired.port));
        if (!phone.connect(remote::noise::SecretKey(paired.key)) || !phone.recv()) {
            state.SkipWithError("session refused");
            break;
        }
        const auto began = std::chrono::steady_clock::now();
        for (int n = 0; n < kEntries; ++n) {
            const std::string content = bench_entry(run, n);
            remote::ItemMeta item;
            item.item_id = *remote::Uuid::parse(bench_item_id(run, n));
            item.kind = remote::ItemKind::TimeEntry;
            item.created_at = 1'700'000'000;
            item.plain_len = content.size();
            const Bytes bytes(content.begin(), content.end());
            item.sha256 = remote::hex_lower(remote::noise::sha256(bytes));
            phone.send(remote::wire::Offer{item});
            auto need = phone.recv();
            if (!need || !std::holds_alternative<remote::wire::Need>(need->msg)) {
                state.SkipWithError("no need");
                return;
            }
            phone.send(remote::wire::Chunk{item.item_id, 0}, bytes);
            auto answer = phone.recv();
            if (!answer || !std::holds_alternative<remote::wire::Delivered>(answer->msg)) {
                state.SkipWithError("not delivered");
                return;
            }
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
        phone.send(remote::wire::Bye{});
        state.SetIterationTime(took.count() / kEntries);
    }
}
BENCHMARK(BM_PhoneEntriesIntoHeavyStore)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5);

// Writes `text` to `path` (created or truncated) and syncs it; false on any failure.
bool bench_write_synced(const fs::path& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

bool bench_sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

void BM_PhoneEntriesIntoHeavyStore_Baseline(benchmark::State& state) {
    HeavyCompanionStore heavy;
    const fs::path companion = heavy.dir / "data" / "companion";
    fs::create_directories(companion / "staging");
    std::string received_list;  // the received list's entries so far
    int run = 0;
    for (auto _ : state) {
        ++run;
        const auto began = std::chrono::steady_clock::now();
        for (int n = 0; n < kEntries; ++n) {
            const std::string content = bench_entry(run, n);
            const fs::path staged = companion / "staging" / (bench_item_id(run, n) + ".part");
            if (!bench_write_synced(staged, content)) {
                state.SkipWithError("not staged");
                return;
            }
            auto entry = remote::payload::RemoteTimeEntry::parse(content);
            storage::RemoteTimeEntry received;
            received.uuid = entry->id.bytes;
            received.start = entry->start;
            received.end = entry->end;
            received.note = entry->note;
            auto booked = storage::remote::book_received_entry(*heavy.store, received, core::time::UtcDateTime::now());
            if (!booked || !heavy.store->checkpoint_full()) {
                state.SkipWithError("not booked");
                return;
            }
            received_list +=
                fmt::format("{}\n    \"{}\": {}", received_list.empty() ? "" : ",", bench_item_id(run, n), 1'700'000'000);
            if (!bench_write_synced(companion / ".pairings.json.tmp", "{\n  \"received\": {" + received_list + "\n  }\n}") ||
                ::rename((companion / ".pairings.json.tmp").c_str(), (companion / "pairings.json").c_str()) != 0 ||
                !bench_sync_folder(companion) || ::unlink(staged.c_str()) != 0) {
                state.SkipWithError("received list not saved");
                return;
            }
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
        state.SetIterationTime(took.count() / kEntries);
    }
}
BENCHMARK(BM_PhoneEntriesIntoHeavyStore_Baseline)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5);

}  // namespace companion_bench
}  // namespace
}  // namespace rure::app::integrations::companion

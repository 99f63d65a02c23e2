// The companion's hot paths, each beside a raw baseline:
// - Channel::accept with 30 candidate keys (the match is the last), beside the bare X25519 and
//   HMAC work of one handshake;
// - a 100 MiB item through handle_offer over loopback TCP, beside the same bytes copied raw;
// - Staging::reserve beside 10,000 leftover files, beside listing and measuring that folder.
#include <benchmark/benchmark.h>

#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rerud/remote/channel.hpp>
#include <rerud/remote/desktop/session.hpp>
#include <rerud/remote/hex.hpp>

#include "support/phone.hpp"
#include "support/pool.hpp"
#include "support/temp_dir.hpp"
#include "support/test_host.hpp"

namespace rerud::remote {
namespace {

using testing_support::Bytes;
using testing_support::Phone;

std::vector<noise::SecretKey> thirty_keys() {
    std::vector<noise::SecretKey> keys;
    for (std::uint8_t i = 1; i <= 30; ++i) keys.emplace_back(Bytes(32, i));
    return keys;
}

Task<bool> accept_once(TcpStream stream, const std::vector<noise::SecretKey>& keys) {
    auto accepted = co_await Channel::accept(std::move(stream), keys);
    co_return accepted.has_value();
}

void BM_ChannelAccept30Keys(benchmark::State& state) {
    IoLoop loop;
    const auto keys = thirty_keys();
    Phone phone(-1);
    Bytes hello_frame;
    {
        const Bytes hello = phone.hello(keys.back());
        const auto n = static_cast<std::uint32_t>(hello.size());
        hello_frame = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                       static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
        hello_frame.insert(hello_frame.end(), hello.begin(), hello.end());
    }
    for (auto _ : state) {
        auto [mine, theirs] = testing_support::socket_pair();
        (void)::write(theirs, hello_frame.data(), hello_frame.size());
        const bool ok = loop.run_until_complete(accept_once(TcpStream(loop, mine), keys));
        ::close(theirs);
        if (!ok) state.SkipWithError("accept failed");
    }
}
BENCHMARK(BM_ChannelAccept30Keys)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

// Baseline: what one responder handshake costs in primitives alone.
void BM_HandshakePrimitives(benchmark::State& state) {
    const auto keys = thirty_keys();
    const auto peer = *noise::KeyPair::generate();
    channel::Nonce nonce{};
    for (auto _ : state) {
        for (const auto& k : keys) benchmark::DoNotOptimize(channel::hint_of(k, nonce));
        auto e = *noise::KeyPair::generate();
        benchmark::DoNotOptimize(noise::dh(e.secret, peer.pub));
        benchmark::DoNotOptimize(noise::dh(peer.secret, e.pub));
    }
}
BENCHMARK(BM_HandshakePrimitives)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

constexpr std::uint64_t kBigItem = 100ULL * 1024 * 1024;

// A host that takes any receipt and does not read it back.
class BenchHost : public testing_support::TestHost {
public:
    using TestHost::TestHost;
    desktop::ItemVerdict receive_item(const desktop::PairingId&, const ItemMeta&, const std::filesystem::path&) override {
        return desktop::ItemVerdict::delivered();
    }
};

// A listening TCP socket on 127.0.0.1 and a connected client; {server-side accepted, client}.
std::pair<int, int> loopback_pair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
    ::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at);
    ::listen(listener, 1);
    socklen_t len = sizeof at;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at);
    const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    const int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return {server, client};
}

void BM_HandleOffer100MiB(benchmark::State& state) {
    testing_support::TempDir dir;
    testing_support::ThreadPool pool(2);
    IoLoop loop;
    const noise::SecretKey key(Bytes(32, 7));
    Bytes content(kBigItem);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 31 + (i >> 12));
    ItemMeta item;
    item.kind = ItemKind::Receipt;
    item.plain_len = kBigItem;
    item.sha256 = hex_lower(noise::sha256(content));
    std::uint8_t n = 0;
    for (auto _ : state) {
        item.item_id = testing_support::id_of(++n);
        auto host = std::make_shared<BenchHost>(dir.path() / "staging");
        host->kinds = {ItemKind::Receipt};
        host->max_size = kBigItem;
        host->credentials = {desktop::SessionCredential{noise::SecretKey::random(), testing_support::id_of(1), 0,
                                                        std::nullopt, key}};
        auto [server, client] = loopback_pair();
        bool delivered = false;
        std::thread phone_thread([&, fd = client] {
            Phone p(fd);
            if (!p.connect(key) || !p.recv()) return;
            p.send(wire::Offer{item});
            auto need = p.recv();
            if (!need || !std::holds_alternative<wire::Need>(need->msg)) return;
            for (std::uint32_t i = 0; i < item.chunk_count(); ++i) {
                const auto [start, end] = item.chunk_range(i);
                p.send(wire::Chunk{item.item_id, i}, Bytes(content.begin() + static_cast<std::ptrdiff_t>(start),
                                                           content.begin() + static_cast<std::ptrdiff_t>(end)));
            }
            auto answer = p.recv();
            delivered = answer && std::holds_alternative<wire::Delivered>(answer->msg);
            p.send(wire::Bye{});
        });
        auto result = loop.run_until_complete(desktop::run_session(TcpStream(loop, server), host,
                                                                   desktop::SessionContext{&pool, desktop::SessionLimits{}}));
        phone_thread.join();
        if (!result || !delivered) state.SkipWithError("transfer failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigItem));
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kBigItem) / 1e6,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HandleOffer100MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Baseline: the same bytes through loopback TCP, raw.
void BM_HandleOffer100MiB_Baseline(benchmark::State& state) {
    Bytes buf(1 << 20, 1);
    for (auto _ : state) {
        auto [server, client] = loopback_pair();
        std::thread writer([&, fd = client] {
            for (std::uint64_t sent = 0; sent < kBigItem;) {
                const ssize_t w = ::send(fd, buf.data(), std::min<std::uint64_t>(buf.size(), kBigItem - sent), MSG_NOSIGNAL);
                if (w <= 0) break;
                sent += static_cast<std::uint64_t>(w);
            }
            ::close(fd);
        });
        Bytes in(1 << 20);
        while (::read(server, in.data(), in.size()) > 0) {
        }
        writer.join();
        ::close(server);
    }
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kBigItem) / 1e6,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HandleOffer100MiB_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

class Leftovers {
public:
    Leftovers() {
        staging_ = std::move(desktop::Staging::create(dir_.path() / "staging").value());
        for (int i = 0; i < 10000; ++i) {
            std::ofstream((staging_->folder() / ("leftover-" + std::to_string(i))).string()) << "chunk bytes";
        }
    }
    desktop::Staging& staging() { return *staging_; }

private:
    testing_support::TempDir dir_;
    std::unique_ptr<desktop::Staging> staging_;
};

void BM_ReserveBeside10000Leftovers(benchmark::State& state) {
    static Leftovers leftovers;
    const Uuid item = testing_support::id_of(9);
    for (auto _ : state) {
        benchmark::DoNotOptimize(leftovers.staging().reserve(item, 1000, desktop::kStagingQuota));
        leftovers.staging().release(item);
    }
}
BENCHMARK(BM_ReserveBeside10000Leftovers)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

// Baseline: listing the same folder and reading each entry's metadata.
void BM_ReserveBeside10000Leftovers_Baseline(benchmark::State& state) {
    static Leftovers leftovers;
    for (auto _ : state) {
        DIR* d = ::opendir(leftovers.staging().folder().c_str());
        std::uint64_t total = 0;
        while (const dirent* e = ::readdir(d)) {
            struct stat st {};
            if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) total += static_cast<std::uint64_t>(st.st_size);
        }
        ::closedir(d);
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_ReserveBeside10000Leftovers_Baseline)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace rerud::remote

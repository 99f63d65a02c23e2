// A desktop session on this thread's loop against the C++ phone on another thread, with a
// test host and a small pool: the fixture of the session and item-transfer tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <rerud/remote/desktop/session.hpp>
#include <rerud/remote/hex.hpp>

#include "bytes.hpp"
#include "phone.hpp"
#include "pool.hpp"
#include "temp_dir.hpp"
#include "test_host.hpp"

namespace rerud::remote::testing_support {

using namespace std::chrono_literals;

class SessionFixture : public ::testing::Test {
protected:
    SessionFixture() : host_(std::make_shared<TestHost>(dir_.path() / "companion" / "staging")) {
        limits_.hello = 2s;
        limits_.claim = 2s;
        limits_.first_request = 2s;
        limits_.each = 2s;
    }

    static noise::SecretKey key(std::uint8_t n) { return noise::SecretKey(Bytes(32, n)); }

    // A claimed pairing (its stored key `n`), one with a pending key, one offered by QR code.
    desktop::SessionCredential paired(std::uint8_t id, std::uint8_t n) {
        desktop::SessionCredential c{noise::SecretKey::random(), id_of(id), host_->clock + 600, std::nullopt, key(n)};
        return c;
    }
    desktop::SessionCredential pending(std::uint8_t id, std::uint8_t n) {
        desktop::SessionCredential c{noise::SecretKey::random(), id_of(id), host_->clock + 600, key(n), std::nullopt};
        return c;
    }
    desktop::SessionCredential offered(std::uint8_t id, std::uint8_t n, std::int64_t expires_at) {
        return desktop::SessionCredential{key(n), id_of(id), expires_at, std::nullopt, std::nullopt};
    }

    // Runs one session against `phone_side`.
    desktop::SessionResult run(std::function<void(Phone&)> phone_side) {
        auto [mine, theirs] = socket_pair();
        std::thread phone([fd = theirs, &phone_side] {
            Phone p(fd);
            phone_side(p);
        });
        auto result = loop_.run_until_complete(
            desktop::run_session(TcpStream(loop_, mine), host_, desktop::SessionContext{session_pool_, limits_}));
        phone.join();
        return result;
    }

    // The meta of an item of this content.
    static ItemMeta item_of(std::uint8_t id, const std::string& content, ItemKind kind = ItemKind::TimeEntry) {
        ItemMeta m;
        m.item_id = id_of(id);
        m.kind = kind;
        m.created_at = 1700000000;
        m.plain_len = content.size();
        m.sha256 = hex_lower(noise::sha256(bytes_of(content)));
        return m;
    }

    // Offers the item and answers every need with its chunks; the messages the desktop sent.
    static std::vector<wire::Msg> offer(Phone& p, const ItemMeta& item, const std::string& content) {
        std::vector<wire::Msg> seen;
        if (!p.send(wire::Offer{item})) return seen;
        for (;;) {
            auto f = p.recv();
            if (!f) return seen;
            seen.push_back(f->msg);
            const auto* need = std::get_if<wire::Need>(&f->msg);
            if (need == nullptr) return seen;
            for (std::uint32_t i = need->from; i < item.chunk_count(); ++i) {
                const auto [start, end] = item.chunk_range(i);
                if (!p.send(wire::Chunk{item.item_id, i}, bytes_of(std::string_view(content).substr(start, end - start)))) {
                    return seen;
                }
            }
        }
    }

    TempDir dir_;
    std::shared_ptr<TestHost> host_;
    ThreadPool pool_{2};
    BlockingPool* session_pool_ = &pool_;  // where run() sends the session's blocking steps
    IoLoop loop_;
    desktop::SessionLimits limits_;
};

}  // namespace rerud::remote::testing_support

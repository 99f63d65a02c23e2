// Item transfer inside a session: the desktop's own checks and the app's decisions, resuming
// from staged chunks, verification, the staging quota, and the marks given back on every way out.
#include <gtest/gtest.h>

#include <fstream>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <rerud/remote/hex.hpp>

#include "support/session_fixture.hpp"

namespace rerud::remote::desktop {
namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::id_of;
using testing_support::Phone;

class OfferTest : public testing_support::SessionFixture {
protected:
    OfferTest() { host_->credentials = {paired(1, 11)}; }

    // One session: connect, take the welcome, run `body`, say bye.
    SessionResult session(std::function<void(Phone&)> body) {
        return run([&](Phone& p) {
            ASSERT_TRUE(p.connect(key(11)));
            ASSERT_TRUE(p.recv());
            body(p);
            p.send(wire::Bye{});
        });
    }

    std::string entry(std::size_t len) {
        std::string s = R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","start":1700000000,"end":1700003600,"utcOffsetSecs":0,"note":")";
        s.append(len - s.size() - 2, 'n');
        return s + "\"}";
    }

    // The reservation an item still holds in the staging folder (0 when none): the largest size a
    // new reservation beside it can take, against the quota.
    bool nothing_reserved() {
        const std::uint64_t free = kStagingQuota - host_->staging().total_size();
        const bool fits = host_->staging().reserve(id_of(250), free, kStagingQuota);
        host_->staging().release(id_of(250));
        return fits;
    }

    void stage(std::uint8_t id, const std::string& bytes) {
        std::ofstream(host_->staging().path(id_of(id)).string(), std::ios::binary) << bytes;
    }
};

TEST_F(OfferTest, ATimeEntryIsReceivedOnceAndAReOfferIsAnsweredAtOnce) {
    const std::string content = entry(120);
    const ItemMeta item = item_of(5, content);
    std::vector<wire::Msg> first;
    std::vector<wire::Msg> again;
    auto result = session([&](Phone& p) {
        first = offer(p, item, content);
        again = offer(p, item, content);
    });
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(first, (std::vector<wire::Msg>{wire::Need{item.item_id, 0}, wire::Delivered{item.item_id}}));
    EXPECT_EQ(again, std::vector<wire::Msg>{wire::Delivered{item.item_id}});
    EXPECT_EQ(host_->received_texts(), std::vector<std::string>{content});
    EXPECT_EQ(result->delivered, (std::vector<Uuid>{item.item_id, item.item_id}));
    EXPECT_FALSE(fs::exists(host_->staging().path(item.item_id)));
    EXPECT_EQ(host_->items_in_transfer(), 0u);
    EXPECT_TRUE(nothing_reserved());
}

TEST_F(OfferTest, TheDesktopsOwnChecksAndTheAppsDecisions) {
    const std::string content = entry(200);
    struct Case {
        std::string name;
        std::function<void(ItemMeta&, testing_support::TestHost&)> change;
        wire::Msg answer;
    };
    const Uuid id = id_of(5);
    const std::vector<Case> cases = {
        {"too large for anyone", [](ItemMeta& m, auto& h) { m.plain_len = 524288001; h.max_size = ~0ULL; },
         wire::Rejected{id, "rejected.invalid"}},
        {"digest of 63", [](ItemMeta& m, auto&) { m.sha256.pop_back(); }, wire::Rejected{id, "rejected.invalid"}},
        {"digest with g", [](ItemMeta& m, auto&) { m.sha256[3] = 'g'; }, wire::Rejected{id, "rejected.invalid"}},
        {"hint of 256 bytes", [](ItemMeta& m, auto&) { m.name_hint = std::string(256, 'h'); },
         wire::Rejected{id, "rejected.invalid"}},
        {"invalid though received before",
         [](ItemMeta& m, auto& h) {
             m.sha256.pop_back();
             h.mark_received(m.item_id);
         },
         wire::Rejected{id, "rejected.invalid"}},
        {"kind not taken", [](ItemMeta& m, auto&) { m.kind = ItemKind::Receipt; }, wire::Rejected{id, "rejected.notAccepted"}},
        {"above the app's limit", [](ItemMeta&, auto& h) { h.max_size = 199; }, wire::Rejected{id, "rejected.tooLarge"}},
        {"the largest item passes the own checks", [](ItemMeta& m, auto& h) {
             m.plain_len = 524288000;
             h.max_size = ~0ULL;
             h.readiness = wire::LaterCode::ReadOnly;
         },
         wire::Later{id, wire::LaterCode::ReadOnly}},
        {"in transfer elsewhere", [](ItemMeta& m, auto& h) { h.begin_item(m.item_id); }, wire::Later{id, wire::LaterCode::Busy}},
    };
    for (const auto& c : cases) {
        host_ = std::make_shared<testing_support::TestHost>(dir_.path() / "s");
        host_->credentials = {paired(1, 11)};
        ItemMeta item = item_of(5, content);
        item.name_hint = std::string(255, 'h');
        c.change(item, *host_);
        std::vector<wire::Msg> seen;
        auto result = session([&](Phone& p) { seen = offer(p, item, content); });
        ASSERT_TRUE(result) << c.name << ": " << result.error().to_string();
        EXPECT_EQ(seen, std::vector<wire::Msg>{c.answer}) << c.name;
        EXPECT_TRUE(host_->received_texts().empty()) << c.name;
        // The mark of another session stays; an own one is given back.
        EXPECT_EQ(host_->items_in_transfer(), c.name == "in transfer elsewhere" ? 1u : 0u) << c.name;
    }
    // An offered digest in capitals is the same digest.
    host_ = std::make_shared<testing_support::TestHost>(dir_.path() / "t");
    host_->credentials = {paired(1, 11)};
    ItemMeta upper = item_of(6, content);
    for (char& ch : upper.sha256) ch = static_cast<char>(std::toupper(ch));
    std::vector<wire::Msg> seen;
    ASSERT_TRUE(session([&](Phone& p) { seen = offer(p, upper, content); }));
    EXPECT_EQ(seen.back(), wire::Msg{wire::Delivered{upper.item_id}});
}

TEST_F(OfferTest, ATransferResumesFromTheWholeChunksStagedBefore) {
    host_->max_size = 200000;
    std::string content(100000, 'x');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    const ItemMeta item = item_of(7, content);
    struct Case {
        std::size_t staged;
        std::uint32_t from;
    };
    for (const auto& c : std::vector<Case>{{40000, 1}, {10000, 0}, {100000, 4}, {0, 0}}) {
        host_ = std::make_shared<testing_support::TestHost>(dir_.path() / ("r" + std::to_string(c.staged)));
        host_->credentials = {paired(1, 11)};
        host_->max_size = 200000;
        if (c.staged > 0) stage(7, content.substr(0, c.staged));
        std::vector<wire::Msg> seen;
        auto result = session([&](Phone& p) { seen = offer(p, item, content); });
        ASSERT_TRUE(result) << c.staged;
        EXPECT_EQ(seen, (std::vector<wire::Msg>{wire::Need{item.item_id, c.from}, wire::Delivered{item.item_id}})) << c.staged;
        EXPECT_EQ(host_->received_texts(), std::vector<std::string>{content}) << c.staged;
    }
}

TEST_F(OfferTest, AnEmptyItemTravelsAsOneEmptyChunk) {
    stage(8, "left over");
    const ItemMeta item = item_of(8, "");
    std::vector<wire::Msg> seen;
    ASSERT_TRUE(session([&](Phone& p) { seen = offer(p, item, ""); }));
    EXPECT_EQ(seen, (std::vector<wire::Msg>{wire::Need{item.item_id, 0}, wire::Delivered{item.item_id}}));
    EXPECT_EQ(host_->received_texts(), std::vector<std::string>{""});
}

TEST_F(OfferTest, AWrongChunkEndsTheSessionAndKeepsTheWholeChunks) {
    host_->max_size = 200000;
    const std::string content(100000, 'q');
    const ItemMeta item = item_of(9, content);
    struct Case {
        std::string name;
        std::function<void(Phone&)> after_two_chunks;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"index 3 for 2", [&](Phone& p) { p.send(wire::Chunk{item.item_id, 3}, Bytes(1696, 'q')); },
         "protocol violation: expected chunk 2, got chunk"},
        {"another item", [&](Phone& p) { p.send(wire::Chunk{id_of(10), 2}, Bytes(32768, 'q')); },
         "protocol violation: expected chunk 2, got chunk"},
        {"bye", [&](Phone& p) { p.send(wire::Bye{}); }, "protocol violation: expected chunk 2, got bye"},
        {"short", [&](Phone& p) { p.send(wire::Chunk{item.item_id, 2}, Bytes(32767, 'q')); },
         "protocol violation: chunk has the wrong size"},
        {"silent", [&](Phone&) {}, "connection timed out"},
    };
    for (const auto& c : cases) {
        limits_.each = c.name == "silent" ? 300ms : 2s;
        host_->staging().remove(item.item_id);
        auto result = run([&](Phone& p) {
            ASSERT_TRUE(p.connect(key(11)));
            p.recv();
            ASSERT_TRUE(p.send(wire::Offer{item}));
            EXPECT_EQ(p.recv()->msg, (wire::Msg{wire::Need{item.item_id, 0}}));
            p.send(wire::Chunk{item.item_id, 0}, Bytes(32768, 'q'));
            p.send(wire::Chunk{item.item_id, 1}, Bytes(32768, 'q'));
            c.after_two_chunks(p);
            p.read_to_end();
        });
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().to_string(), c.error) << c.name;
        EXPECT_EQ(host_->staging().staged_size(item.item_id), 65536u) << c.name;
        EXPECT_EQ(host_->items_in_transfer(), 0u) << c.name;
        EXPECT_TRUE(nothing_reserved()) << c.name;
    }
}

TEST_F(OfferTest, AFailingDiskEndsTheSessionWithItsError) {
    const std::string content = entry(200);
    const ItemMeta item = item_of(15, content);
    ASSERT_EQ(::mkfifo(host_->staging().path(item.item_id).c_str(), 0600), 0);  // no regular file to write
    auto result = run([&](Phone& p) {
        ASSERT_TRUE(p.connect(key(11)));
        p.recv();
        offer(p, item, content);
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string().rfind("local storage: ", 0), 0u) << result.error().to_string();
    EXPECT_EQ(host_->items_in_transfer(), 0u);
    EXPECT_TRUE(nothing_reserved());
}

TEST_F(OfferTest, VerificationAndTheAppsLaterKeepOrDropTheStagedFile) {
    const std::string content = entry(300);
    ItemMeta corrupt = item_of(11, content);
    corrupt.sha256 = hex_lower(noise::sha256(testing_support::bytes_of("other")));
    std::vector<wire::Msg> seen;
    ASSERT_TRUE(session([&](Phone& p) { seen = offer(p, corrupt, content); }));
    EXPECT_EQ(seen.back(), (wire::Msg{wire::Rejected{corrupt.item_id, "rejected.corrupt"}}));
    EXPECT_FALSE(fs::exists(host_->staging().path(corrupt.item_id)));

    // Ready before the reservation, not after the digest: the file stays for the next offer.
    const ItemMeta item = item_of(12, content);
    host_->readiness_answers = {std::nullopt, wire::LaterCode::NotReady};
    ASSERT_TRUE(session([&](Phone& p) { seen = offer(p, item, content); }));
    EXPECT_EQ(seen.back(), (wire::Msg{wire::Later{item.item_id, wire::LaterCode::NotReady}}));
    EXPECT_EQ(host_->staging().staged_size(item.item_id), content.size());

    host_->verdict = ItemVerdict::later(wire::LaterCode::NotReady);
    ASSERT_TRUE(session([&](Phone& p) { seen = offer(p, item, content); }));
    EXPECT_EQ(seen, (std::vector<wire::Msg>{wire::Need{item.item_id, 1}, wire::Later{item.item_id, wire::LaterCode::NotReady}}));
    EXPECT_TRUE(fs::exists(host_->staging().path(item.item_id)));

    host_->verdict = ItemVerdict::rejected("Der Eintrag ist ungültig.");
    auto result = session([&](Phone& p) { seen = offer(p, item, content); });
    ASSERT_TRUE(result);
    EXPECT_EQ(seen, (std::vector<wire::Msg>{wire::Need{item.item_id, 1}, wire::Rejected{item.item_id, "Der Eintrag ist ungültig."}}));
    EXPECT_FALSE(fs::exists(host_->staging().path(item.item_id)));
    EXPECT_EQ(result->rejected, (std::vector<std::pair<Uuid, std::string>>{{item.item_id, "Der Eintrag ist ungültig."}}));
}

TEST_F(OfferTest, AFullStagingFolderFreesOldFilesFirstElseAsksForLater) {
    const std::string content = entry(150);
    const ItemMeta item = item_of(13, content);
    const fs::path leftover = host_->staging().folder() / "leftover";
    { std::ofstream(leftover.string()); }
    fs::resize_file(leftover, kStagingQuota);  // sparse: counts without taking the disk
    std::vector<wire::Msg> seen;
    auto result = session([&](Phone& p) { seen = offer(p, item, content); });
    ASSERT_TRUE(result);
    EXPECT_EQ(seen, (std::vector<wire::Msg>{wire::Later{item.item_id, wire::LaterCode::NoSpace}}));
    const std::vector<std::pair<Uuid, wire::LaterCode>> later{{item.item_id, wire::LaterCode::NoSpace}};
    EXPECT_EQ(result->later, later);
    EXPECT_TRUE(fs::exists(leftover));  // too young to go

    fs::last_write_time(leftover, fs::file_time_type::clock::now() - std::chrono::hours(2));
    ASSERT_TRUE(session([&](Phone& p) { seen = offer(p, item, content); }));
    EXPECT_EQ(seen.back(), wire::Msg{wire::Delivered{item.item_id}});
    EXPECT_FALSE(fs::exists(leftover));
}

// Sizes, the reservation and the removal of a stale file are the session's own bookkeeping: an
// offer is refused for want of room, or reserved and answered with need, before the pool has run
// any job; only the chunk's write and what follows wait for it.
TEST_F(OfferTest, TheStagingBookkeepingDoesNotWaitForThePool) {
    testing_support::HeldPool held(pool_);
    session_pool_ = &held;
    const std::string content = entry(150);
    const ItemMeta item = item_of(16, content);
    stage(16, "stale, shorter than one chunk");  // to be dropped: the transfer starts over
    const Uuid other = id_of(200);
    ASSERT_TRUE(host_->staging().reserve(other, kStagingQuota - 100, kStagingQuota));
    std::vector<wire::Msg> refused;
    std::optional<wire::Msg> need;
    bool reserved_while_held = false;
    bool stale_gone_while_held = false;
    std::size_t kept_before_chunk = 1;
    std::vector<wire::Msg> rest;
    auto result = run([&](Phone& p) {
        struct Opener {
            testing_support::HeldPool& pool;
            ~Opener() { pool.open(); }
        } opener{held};
        const timeval limit{2, 0};
        ::setsockopt(p.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ASSERT_TRUE(p.connect(key(11)));
        ASSERT_TRUE(p.recv());
        held.hold();
        ASSERT_TRUE(p.send(wire::Offer{item}));
        if (auto f = p.recv()) refused.push_back(f->msg);
        host_->staging().release(other);
        ASSERT_TRUE(p.send(wire::Offer{item}));
        if (auto f = p.recv()) need = f->msg;
        reserved_while_held = !nothing_reserved();
        stale_gone_while_held = !fs::exists(host_->staging().path(item.item_id));
        kept_before_chunk = held.kept();
        held.open();
        ASSERT_TRUE(p.send(wire::Chunk{item.item_id, 0}, testing_support::bytes_of(content)));
        if (auto f = p.recv()) rest.push_back(f->msg);
        p.send(wire::Bye{});
    });
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(refused, (std::vector<wire::Msg>{wire::Later{item.item_id, wire::LaterCode::NoSpace}}));
    EXPECT_EQ(need, std::optional<wire::Msg>(wire::Need{item.item_id, 0}));
    EXPECT_TRUE(reserved_while_held);
    EXPECT_TRUE(stale_gone_while_held);
    EXPECT_EQ(kept_before_chunk, 0u);
    EXPECT_EQ(rest, std::vector<wire::Msg>{wire::Delivered{item.item_id}});
    EXPECT_EQ(host_->received_texts(), std::vector<std::string>{content});
    EXPECT_TRUE(nothing_reserved());
    EXPECT_EQ(host_->items_in_transfer(), 0u);
}

TEST_F(OfferTest, ADroppedSessionGivesItsMarksBack) {
    host_->max_size = 200000;
    const std::string content(100000, 'd');
    const ItemMeta item = item_of(14, content);
    auto [mine, theirs] = testing_support::socket_pair();
    Phone phone(theirs);
    {
        TaskScope scope(loop_);
        scope.spawn([](TcpStream s, std::shared_ptr<testing_support::TestHost> h, SessionContext c) -> Task<void> {
            auto r = co_await run_session(std::move(s), h, c);
            (void)r;
        }(TcpStream(loop_, mine), host_, SessionContext{&pool_, limits_}));
        std::thread t([&] {
            ASSERT_TRUE(phone.connect(key(11)));
            phone.recv();
            phone.send(wire::Offer{item});
            phone.recv();  // need
            phone.send(wire::Chunk{item.item_id, 0}, Bytes(32768, 'd'));
        });
        while (host_->items_in_transfer() == 0 || host_->staging().staged_size(item.item_id) < 32768) {
            loop_.run_until_complete([]() -> Task<void> { co_await sleep_for(2ms); }());
        }
        t.join();
    }  // the session goes mid-transfer
    // Its marks go back off this thread: up to 20 s, as long as a loaded machine may take.
    for (int i = 0; i < 4000 && host_->items_in_transfer() != 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(host_->items_in_transfer(), 0u);
    EXPECT_TRUE(nothing_reserved());
    EXPECT_EQ(host_->staging().staged_size(item.item_id), 32768u);
}

}  // namespace
}  // namespace rerud::remote::desktop

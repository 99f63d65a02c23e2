#include <mutex>
#include <optional>

#include <fmt/format.h>

#include <rerud/remote/desktop/session.hpp>

namespace rerud::remote::desktop {
namespace {

using base::unexpected;
using OfferResult = base::expected<OfferAnswer, SessionError>;

constexpr std::size_t kDigestLen = 64;
// Chunks received ahead of the disk: the transfer goes on while the previous chunks are
// written (and flushed every 4 MiB), at most this many waiting.
constexpr std::size_t kWritesAhead = 64;
constexpr std::size_t kNameHintLimit = 256;  // a hint must be shorter

bool is_hex_digest(const std::string& s) {
    if (s.size() != kDigestLen) return false;
    for (char c : s) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

bool passes_own_checks(const ItemMeta& item) {
    return item.plain_len <= kMaxItemLen && is_hex_digest(item.sha256) &&
           (!item.name_hint || item.name_hint->size() < kNameHintLimit);
}

// The reservation and the transfer mark of one offer. Both are given back on every way out:
// in order on the session's task when the offer ends (the chunk writes done, then release and
// end_item), and from the pool after the queued chunk writes when the session is dropped
// mid-offer. The pool's jobs and the session meet under the mutex.
struct OfferMarks {
    std::mutex mutex;
    bool reserved = false;
    bool abandoned = false;
    std::optional<std::string> write_error;  // the first failed chunk write
    // The completed file's digest, or why it could not be completed; set by the job queued
    // behind the last chunk's write.
    std::optional<base::expected<std::string, std::string>> digest;
};

class OfferGuard {
public:
    OfferGuard(std::shared_ptr<SessionHost> host, const Uuid& item, BlockingPool& pool)
        : host_(std::move(host)),
          item_(item),
          marks_(std::make_shared<OfferMarks>()),
          writes_(*IoLoop::current(), pool) {}
    OfferGuard(const OfferGuard&) = delete;
    OfferGuard& operator=(const OfferGuard&) = delete;
    ~OfferGuard() {
        if (finished_) return;
        writes_.push([host = host_, item = item_, marks = marks_] {
            std::lock_guard<std::mutex> g(marks->mutex);
            marks->abandoned = true;
            if (marks->reserved) host->staging().release(item);
            marks->reserved = false;
            host->end_item(item);
        });
    }

    const std::shared_ptr<OfferMarks>& marks() const { return marks_; }
    SerialJobs& writes() { return writes_; }

    Task<void> finish() {
        co_await writes_.settled(0);
        {
            std::lock_guard<std::mutex> g(marks_->mutex);
            if (marks_->reserved) host_->staging().release(item_);
            marks_->reserved = false;
        }
        host_->end_item(item_);
        finished_ = true;
    }

private:
    std::shared_ptr<SessionHost> host_;
    Uuid item_;
    std::shared_ptr<OfferMarks> marks_;
    SerialJobs writes_;
    bool finished_ = false;
};

OfferAnswer delivered(const Uuid& id) { return {OfferAnswer::Kind::Delivered, id, {}, wire::LaterCode::Busy}; }
OfferAnswer rejected(const Uuid& id, std::string reason) {
    return {OfferAnswer::Kind::Rejected, id, std::move(reason), wire::LaterCode::Busy};
}
OfferAnswer later(const Uuid& id, wire::LaterCode code) { return {OfferAnswer::Kind::Later, id, {}, code}; }

// Sends the answer's message and gives the answer, or the failed send's error.
Task<OfferResult> answer(Channel& channel, OfferAnswer a) {
    wire::Msg msg;
    switch (a.kind) {
        case OfferAnswer::Kind::Delivered: msg = wire::Delivered{a.item}; break;
        case OfferAnswer::Kind::Rejected: msg = wire::Rejected{a.item, a.reason}; break;
        case OfferAnswer::Kind::Later: msg = wire::Later{a.item, a.code}; break;
    }
    auto sent = co_await channel.send(msg);
    if (!sent) co_return unexpected(SessionError::of(sent.error()));
    co_return a;
}

std::optional<std::string> write_error(const std::shared_ptr<OfferMarks>& marks) {
    std::lock_guard<std::mutex> g(marks->mutex);
    return marks->write_error;
}

// Receives the item's chunks, verifies the staged file and hands it to the app.
Task<OfferResult> transfer(Channel& channel, const std::shared_ptr<SessionHost>& host, const PairingId& pairing,
                           const ItemMeta& item, BlockingPool& pool, const SessionLimits& limits, std::uint32_t from,
                           SerialJobs& writes, std::shared_ptr<OfferMarks> marks) {
    const Uuid id = item.item_id;
    const std::uint32_t count = item.chunk_count();
    auto need_sent = co_await channel.send(wire::Need{id, from});
    if (!need_sent) co_return unexpected(SessionError::of(need_sent.error()));
    for (std::uint32_t i = from; i < count; ++i) {
        auto frame = co_await channel.recv_within(limits.each);
        if (!frame) co_return unexpected(SessionError::of(frame.error()));
        const auto* chunk = std::get_if<wire::Chunk>(&frame->msg);
        if (chunk == nullptr || chunk->item_id != id || chunk->index != i) {
            co_return unexpected(SessionError::of(
                ChannelError::protocol(fmt::format("expected chunk {}, got {}", i, wire::tag(frame->msg)))));
        }
        const auto [start, end] = item.chunk_range(i);
        if (frame->body.size() != end - start) {
            co_return unexpected(SessionError::of(ChannelError::protocol("chunk has the wrong size")));
        }
        if (auto failed = write_error(marks)) co_return unexpected(SessionError::storage(*failed));
        if (writes.pending() >= kWritesAhead) co_await writes.settled(kWritesAhead - 1);
        auto body = std::make_shared<std::vector<std::uint8_t>>(std::move(frame->body));
        writes.push([host, id, start = start, body, marks] {
            {
                std::lock_guard<std::mutex> g(marks->mutex);
                if (marks->write_error || marks->abandoned) return;
            }
            auto written = host->staging().write_at(id, start, *body);
            if (!written) {
                std::lock_guard<std::mutex> g(marks->mutex);
                marks->write_error = written.error();
            }
        });
    }
    // The sync and the digest queue behind the last write: one trip to the pool and back.
    writes.push([host, id, empty = item.plain_len == 0, marks] {
        {
            std::lock_guard<std::mutex> g(marks->mutex);
            if (marks->write_error || marks->abandoned) return;
        }
        auto complete = [&]() -> base::expected<std::string, std::string> {
            Staging& staging = host->staging();
            if (empty) RERUD_TRY(staging.write_at(id, 0, {}));
            RERUD_TRY(staging.sync(id));
            return staging.sha256_hex(id);
        };
        auto digest = complete();
        std::lock_guard<std::mutex> g(marks->mutex);
        marks->digest = std::move(digest);
    });
    co_await writes.settled(0);
    if (auto failed = write_error(marks)) co_return unexpected(SessionError::storage(*failed));
    base::expected<std::string, std::string> digest = unexpected(std::string("staged file not completed"));
    {
        std::lock_guard<std::mutex> g(marks->mutex);
        if (marks->digest) digest = std::move(*marks->digest);
    }
    if (!digest) co_return unexpected(SessionError::storage(digest.error()));
    if (!item.digest_matches(*digest)) {
        host->staging().remove(id);
        co_return co_await answer(channel, rejected(id, "rejected.corrupt"));
    }
    if (auto code = host->item_readiness()) co_return co_await answer(channel, later(id, *code));
    auto deliver = [host, pairing, item] { return host->receive_item(pairing, item, host->staging().path(item.item_id)); };
    auto verdict = co_await run_blocking(pool, std::move(deliver));
    if (verdict.kind != ItemVerdict::Kind::Later) host->staging().remove(id);
    switch (verdict.kind) {
        case ItemVerdict::Kind::Delivered: co_return co_await answer(channel, delivered(id));
        case ItemVerdict::Kind::Later: co_return co_await answer(channel, later(id, verdict.code));
        case ItemVerdict::Kind::Rejected: break;
    }
    co_return co_await answer(channel, rejected(id, std::move(verdict.reason)));
}

// Everything after the transfer mark was taken; the caller gives the marks back.
Task<OfferResult> take_item(Channel& channel, std::shared_ptr<SessionHost> host, const PairingId& pairing,
                            const ItemMeta& item, BlockingPool& pool, const SessionLimits& limits,
                            OfferGuard& guard) {
    auto marks = guard.marks();
    const Uuid id = item.item_id;
    if (!passes_own_checks(item)) co_return co_await answer(channel, rejected(id, "rejected.invalid"));
    if (host->already_received(id)) co_return co_await answer(channel, delivered(id));
    if (!host->accepts_kind(item.kind)) co_return co_await answer(channel, rejected(id, "rejected.notAccepted"));
    if (item.plain_len > host->max_item_size(item.kind)) co_return co_await answer(channel, rejected(id, "rejected.tooLarge"));
    // The staging bookkeeping (sizes, the reservation, removal) runs on the session's task;
    // only an eviction goes to the pool.
    Staging& staging = host->staging();
    const std::uint64_t total = staging.total_size();
    const std::uint64_t own = staging.staged_size(id);
    const std::uint64_t projected = (total > own ? total - own : 0) + item.plain_len;
    if (projected > kStagingQuota) {
        auto room = [host, id, needed = projected - kStagingQuota] { host->staging().make_room(needed, id); };
        co_await run_blocking(pool, std::move(room));
    }
    if (auto code = host->item_readiness()) co_return co_await answer(channel, later(id, *code));
    bool reserved = false;
    {
        std::lock_guard<std::mutex> g(marks->mutex);
        reserved = staging.reserve(id, item.plain_len, kStagingQuota);
        marks->reserved = reserved;
    }
    if (!reserved) co_return co_await answer(channel, later(id, wire::LaterCode::NoSpace));
    const std::uint64_t staged = staging.staged_size(id);
    const std::uint32_t from = item.resume_index(staged);
    if (from == 0 && staged > 0) staging.remove(id);
    co_return co_await transfer(channel, host, pairing, item, pool, limits, from, guard.writes(), marks);
}

}  // namespace

Task<base::expected<OfferAnswer, SessionError>> handle_offer(Channel& channel, std::shared_ptr<SessionHost> host,
                                                             const PairingId& pairing, const ItemMeta& item,
                                                             SessionContext context) {
    const Uuid id = item.item_id;
    if (!host->begin_item(id)) co_return co_await answer(channel, later(id, wire::LaterCode::Busy));
    OfferGuard guard(host, id, *context.pool);
    auto result = co_await take_item(channel, host, pairing, item, *context.pool, context.limits, guard);
    co_await guard.finish();
    co_return result;
}

}  // namespace rerud::remote::desktop

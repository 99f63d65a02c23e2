// The whole entry list as the report reads it: newest start first, as list_entries() orders
// it (equal starts in the same order, since both walk the start-time index), but with only
// the columns its figures need, so a long list costs a fraction of the full read.
//
// A long list is read in two hands: the calling thread steps the statement and copies each
// row out raw, a second thread turns the raw rows into entries at their places in the list.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include <rure/storage/long_list.hpp>
#include <rure/storage/rows.hpp>
#include <rure/storage/store.hpp>

#include "../app/app_common.hpp"
#include "row_values.hpp"

namespace rure::storage {
namespace {

// Column positions in rows::kEntryFigureColumns.
enum EntryFigureColumn : int {
    kFigureId,
    kFigureClient,
    kFigureProject,
    kFigureStart,
    kFigureDuration,
    kFigureRunning,
    kFigureBillable,
    kFigureInvoice,
    kFigureFrozen,
};

using EntryFigureValues = RowValues<kFigureFrozen + 1>;

// Whether every column holds a storage class its field takes as is: texts (or NULL where the
// field is optional), integers for the count and the flags (the minutes within 32 bits), a
// number or NULL for the frozen amount. Any other row goes through the general row reader.
bool entry_figures_plain(const EntryFigureValues& row) {
    const auto text_or_null = [&](int index) {
        const int type = row.type(index);
        return type == SQLITE_TEXT || type == SQLITE_NULL;
    };
    if (row.type(kFigureId) != SQLITE_TEXT || !text_or_null(kFigureClient) || !text_or_null(kFigureProject) ||
        !text_or_null(kFigureStart) || !text_or_null(kFigureInvoice)) {
        return false;
    }
    if (row.type(kFigureDuration) != SQLITE_INTEGER || row.type(kFigureRunning) != SQLITE_INTEGER ||
        row.type(kFigureBillable) != SQLITE_INTEGER) {
        return false;
    }
    const int frozen = row.type(kFigureFrozen);
    if (frozen != SQLITE_NULL && frozen != SQLITE_FLOAT && frozen != SQLITE_INTEGER) return false;
    const std::int64_t minutes = row.integer(kFigureDuration);
    return minutes >= std::numeric_limits<std::int32_t>::min() && minutes <= std::numeric_limits<std::int32_t>::max();
}

// A plain row as the statement gave it: its texts copied into the batch's bytes, its numbers
// as they were.
struct RawFigureRow {
    static constexpr std::uint32_t kNull = 0xffffffffu;
    static constexpr int kTexts = 5;  // id, client, project, start, invoice reference
    std::uint32_t at[kTexts];
    std::uint32_t size[kTexts];
    std::int32_t duration;
    bool running;
    bool billable;
    bool has_frozen;
    double frozen;
};

constexpr int kRawTextColumn[RawFigureRow::kTexts] = {kFigureId, kFigureClient, kFigureProject, kFigureStart,
                                                      kFigureInvoice};
constexpr std::size_t kRawBatchRows = 2048;

// Consecutive entries of the list: the plain rows raw, the others already read on the
// stepping thread.
struct RawFigureBatch {
    std::size_t first = 0;  // place of the batch's first entry in the list
    std::string bytes;
    std::vector<RawFigureRow> rows;
    std::vector<std::optional<TimeEntry>> read;  // per row: the entry of a row that was not plain

    std::size_t size() const { return rows.size(); }

    void add_plain(const EntryFigureValues& values) {
        RawFigureRow raw;
        for (int t = 0; t < RawFigureRow::kTexts; ++t) {
            const int column = kRawTextColumn[t];
            raw.at[t] = RawFigureRow::kNull;
            raw.size[t] = 0;
            if (values.type(column) == SQLITE_NULL) continue;
            const std::string_view text = values.text(column);
            raw.at[t] = static_cast<std::uint32_t>(bytes.size());
            raw.size[t] = static_cast<std::uint32_t>(text.size());
            bytes.append(text);
        }
        raw.duration = static_cast<std::int32_t>(values.integer(kFigureDuration));
        raw.running = values.integer(kFigureRunning) != 0;
        raw.billable = values.integer(kFigureBillable) != 0;
        raw.has_frozen = values.type(kFigureFrozen) != SQLITE_NULL;
        raw.frozen = raw.has_frozen ? sqlite3_value_double(values.at[kFigureFrozen]) : 0.0;
        rows.push_back(raw);
        read.emplace_back();
    }
    void add_read(TimeEntry entry) {
        rows.emplace_back();
        read.emplace_back(std::move(entry));
    }

    // Entry `i`: the record the general row reader builds from its row.
    void take(std::size_t i, TimeEntry& e) {
        if (read[i]) {
            e = std::move(*read[i]);
            return;
        }
        const RawFigureRow& raw = rows[i];
        const auto text = [&](int t) { return std::string_view(bytes).substr(raw.at[t], raw.size[t]); };
        const auto optional_text = [&](int t) {
            return raw.at[t] == RawFigureRow::kNull ? std::optional<std::string>() : std::optional<std::string>(text(t));
        };
        e.id.assign(text(0));
        e.client_id = optional_text(1);
        e.project_id = optional_text(2);
        if (raw.at[3] != RawFigureRow::kNull) {
            e.start_time = core::time::parse_db_timestamp(text(3));
            if (!e.start_time) e.unread.insert_or_assign("start_time", std::string(text(3)));
        }
        e.duration = raw.duration;
        e.is_running = raw.running;
        e.billable = raw.billable;
        e.kg_invoice_ref = optional_text(4);
        if (raw.has_frozen) e.frozen_earnings = raw.frozen;
    }
};

// The batches between the stepping thread and the converting ones. The list gets its room
// (one default entry per counted row) from the first converter, before any entry is placed.
class RawFigureQueue {
public:
    RawFigureQueue(std::vector<TimeEntry>& out, std::size_t room) : out_(out), room_(room) {}

    void push(RawFigureBatch batch) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            batches_.push_back(std::move(batch));
        }
        changed_.notify_all();
    }
    void finish() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        changed_.notify_all();
    }

    // Converts batches until the stepping has finished and none is left.
    void convert() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!sizing_) {
            sizing_ = true;
            lock.unlock();
            out_.resize(room_);
            lock.lock();
            sized_ = true;
            changed_.notify_all();
        }
        for (;;) {
            changed_.wait(lock, [&] { return sized_ && (!batches_.empty() || finished_); });
            if (batches_.empty()) return;
            RawFigureBatch batch = std::move(batches_.front());
            batches_.pop_front();
            lock.unlock();
            for (std::size_t i = 0; i < batch.size(); ++i) batch.take(i, out_[batch.first + i]);
            lock.lock();
        }
    }

private:
    std::vector<TimeEntry>& out_;
    const std::size_t room_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<RawFigureBatch> batches_;
    bool finished_ = false;
    bool sizing_ = false;
    bool sized_ = false;
};

}  // namespace

StoreResult<std::vector<TimeEntry>> Store::list_entry_figures() const {
    static const std::string text =
        rows::with_columns("SELECT {} FROM time_entry ORDER BY start_time DESC, rowid DESC", rows::kEntryFigureColumns);
    auto held = lock();
    const std::int64_t counted = RERUD_TRY(rows::query_i64(*held, "SELECT COUNT(*) FROM time_entry", {}));
    const auto count = static_cast<std::size_t>(std::max<std::int64_t>(counted, 0));
    auto stmt = RERUD_TRY(held->prepare_cached(text));

    std::vector<TimeEntry> out;
    reserve_long_list(out, count);
    RawFigureQueue queue(out, count);
    // The second hand only for a list of several batches; without it (or when no thread can
    // be started) this thread converts after stepping.
    std::exception_ptr converter_failed;
    std::thread converter;
    if (count >= 2 * kRawBatchRows) {
        try {
            converter = std::thread([&] {
                try {
                    queue.convert();
                } catch (...) {
                    converter_failed = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
        }
    }

    // The counted rows go to the queue in batches; rows beyond the count (written since it was
    // taken) into a batch of their own, appended at the end.
    RawFigureBatch beyond;
    std::size_t placed = 0;
    const auto step_all = [&]() -> StoreResult<void> {
        RawFigureBatch batch;
        for (;;) {
            const bool more = RERUD_TRY(stmt.step());
            if (!more) break;
            RawFigureBatch& into = placed < count ? batch : beyond;
            const EntryFigureValues values(stmt.handle());
            if (entry_figures_plain(values)) {
                into.add_plain(values);
            } else {
                // Anything unusual is read, or refused and skipped, as in the whole list.
                const sql::Row row = stmt.row();
                auto item = rows::entry_figures_from_row(row);
                if (!item) {
                    app::warn_unreadable_row("time entry", row, item.error());
                    continue;
                }
                into.add_read(std::move(item).value());
            }
            if (placed < count) ++placed;
            if (batch.size() == kRawBatchRows) {
                const std::size_t next = batch.first + batch.size();
                queue.push(std::move(batch));
                batch = RawFigureBatch{};
                batch.first = next;
            }
        }
        if (batch.size() > 0) queue.push(std::move(batch));
        return {};
    };
    StoreResult<void> stepped;
    try {
        stepped = step_all();
    } catch (...) {
        queue.finish();
        if (converter.joinable()) converter.join();
        throw;
    }
    queue.finish();
    queue.convert();  // the rest of the batches here too
    if (converter.joinable()) converter.join();
    if (converter_failed) std::rethrow_exception(converter_failed);
    if (!stepped) return ::rerud::base::unexpected(stepped.error());

    out.resize(placed);  // rows skipped or deleted since the count leave room unused
    for (std::size_t i = 0; i < beyond.size(); ++i) beyond.take(i, out.emplace_back());
    return out;
}

}  // namespace rure::storage

// The suite search's second stage: the candidates' field texts in an in-memory full-text table
// and the query's bm25 ranking over them. The table keeps no copy of the texts (contentless):
// bm25 reads only the index and the stored token counts.
#include <algorithm>

#include "search_stage.hpp"

namespace rerud::graph::suite_search {
namespace {

constexpr std::string_view kCreateFieldTable = "CREATE VIRTUAL TABLE m USING fts5(fields, content='')";
constexpr std::string_view kInsertField = "INSERT INTO m(rowid, fields) VALUES (?1, ?2)";

VoidResult insert_field(sqlite::Statement& insert, std::int64_t rowid, const std::string& fields) {
    RERUD_TRY(insert.bind(1, rowid));
    RERUD_TRY(insert.bind(2, fields));
    const bool row = RERUD_TRY(insert.step());
    insert.reset();
    if (row) return fail(GraphError::sqlite(0, "insert into the search table returned a row"));
    return {};
}

}  // namespace

Result<std::vector<std::size_t>> rank_fields(const std::vector<RowPtr>& candidates, const std::string& match) {
    auto mem = RERUD_TRY(sqlite::Connection::open_memory());
    RERUD_TRY(mem.execute_batch(kCreateFieldTable));
    RERUD_TRY(mem.execute_batch("BEGIN"));
    {
        auto insert = RERUD_TRY(mem.prepare(kInsertField));
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            RERUD_TRY(insert_field(insert, static_cast<std::int64_t>(i), candidates[i]->fields));
        }
    }
    RERUD_TRY(mem.execute_batch("COMMIT"));
    std::vector<std::size_t> order;
    auto select = RERUD_TRY(mem.prepare("SELECT rowid FROM m WHERE m MATCH ?1 ORDER BY bm25(m), rowid"));
    RERUD_TRY(select.bind(1, match));
    for (;;) {
        const bool row = RERUD_TRY(select.step());
        if (!row) break;
        const std::int64_t id = select.column_int64(0);
        if (id >= 0 && static_cast<std::size_t>(id) < candidates.size()) order.push_back(static_cast<std::size_t>(id));
    }
    return order;
}

VoidResult KeptFieldTable::fill(const ProjectionRows& zuruz) {
    mem_.reset();
    rowid_of_.clear();
    generation_ = 0;
    auto mem = RERUD_TRY(sqlite::Connection::open_memory());
    RERUD_TRY(mem.execute_batch(kCreateFieldTable));
    RERUD_TRY(mem.execute_batch("BEGIN"));
    {
        auto insert = RERUD_TRY(mem.prepare_cached(kInsertField));
        for (const auto& [kind, rows] : zuruz.newest) {
            for (const auto& row : rows) {
                if (!row->candidate || rowid_of_.count(row->urn)) continue;
                const auto rowid = static_cast<std::int64_t>(rowid_of_.size());
                RERUD_TRY(insert_field(insert, rowid, row->fields));
                rowid_of_.emplace(row->urn, rowid);
            }
        }
    }
    RERUD_TRY(mem.execute_batch("COMMIT"));
    mem_ = std::move(mem);
    generation_ = zuruz.generation;
    return {};
}

// The kept table holds exactly this call's candidates once the others are added (inside a
// transaction rolled back afterwards), so every score is the one a fresh table gives; ties go
// by candidate order as there.
Result<std::optional<std::vector<std::size_t>>> KeptFieldTable::rank(const ProjectionRows& zuruz,
                                                                     const std::vector<RowPtr>& candidates,
                                                                     std::size_t zuruz_begin, std::size_t zuruz_end,
                                                                     const std::string& match) {
    if (!mem_ || generation_ != zuruz.generation) {
        auto filled = fill(zuruz);
        if (!filled) {
            rowid_of_.clear();
            return fail(std::move(filled).error());
        }
    }
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    const std::size_t base = rowid_of_.size();
    std::vector<std::size_t> candidate_of(base + candidates.size(), kNone);
    std::size_t mapped = 0;
    RERUD_TRY(mem_->execute_batch("BEGIN"));
    auto ranked = [&]() -> Result<std::vector<std::pair<double, std::size_t>>> {
        auto insert = RERUD_TRY(mem_->prepare_cached(kInsertField));
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (i >= zuruz_begin && i < zuruz_end) {
                if (auto it = rowid_of_.find(candidates[i]->urn); it != rowid_of_.end()) {
                    auto& slot = candidate_of[static_cast<std::size_t>(it->second)];
                    if (slot == kNone) ++mapped;
                    slot = i;
                    continue;
                }
            }
            RERUD_TRY(insert_field(insert, static_cast<std::int64_t>(base + i), candidates[i]->fields));
            candidate_of[base + i] = i;
        }
        std::vector<std::pair<double, std::size_t>> out;
        auto select = RERUD_TRY(mem_->prepare_cached("SELECT rowid, bm25(m) FROM m WHERE m MATCH ?1"));
        RERUD_TRY(select.bind(1, match));
        for (;;) {
            const bool row = RERUD_TRY(select.step());
            if (!row) break;
            const std::int64_t id = select.column_int64(0);
            if (id < 0 || static_cast<std::size_t>(id) >= candidate_of.size()) continue;
            const std::size_t i = candidate_of[static_cast<std::size_t>(id)];
            if (i != kNone) out.emplace_back(select.column_double(1), i);
        }
        return out;
    }();
    (void)mem_->execute_batch("ROLLBACK");
    if (!ranked) {
        mem_.reset();
        return fail(std::move(ranked).error());
    }
    if (mapped != base) return std::optional<std::vector<std::size_t>>();
    std::sort(ranked->begin(), ranked->end());
    std::vector<std::size_t> order;
    order.reserve(ranked->size());
    for (const auto& r : *ranked) order.push_back(r.second);
    return std::optional<std::vector<std::size_t>>(std::move(order));
}

}  // namespace rerud::graph::suite_search

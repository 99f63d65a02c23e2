// Rows of the app store and of the graph by id, for passes over many rows: one query reads them
// all instead of one query per row, and a look-up answers what the read of one row would.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <rerud/graph/core_store.hpp>
#include <rerud/graph/error.hpp>
#include <rerud/graph/graph_reader.hpp>
#include <rure/core/text.hpp>

namespace rure::rerud::sync {

// Every row of the list by its id folded as the app store compares ids (ASCII letters in
// either case), so that a look-up finds what the read by id finds.
template <class Row>
std::unordered_map<std::string, Row> by_folded_id(std::vector<Row> rows) {
    std::unordered_map<std::string, Row> out;
    out.reserve(rows.size());
    for (Row& row : rows) {
        std::string key = core::text::ascii_lower(row.id);
        out.emplace(std::move(key), std::move(row));
    }
    return out;
}

// The row of `id` from `listed` (rows by folded id) when it holds it, else read on its own by
// `read_one`: the list leaves out a row it cannot read, which the read by id reports.
template <class Row, class ReadOne>
auto listed_or_read(const std::unordered_map<std::string, Row>* listed, const std::string& id, ReadOne&& read_one)
    -> decltype(read_one(id)) {
    if (listed != nullptr) {
        if (const auto it = listed->find(core::text::ascii_lower(id)); it != listed->end()) {
            return std::optional<Row>(it->second);
        }
    }
    return read_one(id);
}

// Every engagement of the graph, archived ones included (GraphRowsById's list of them).
inline ::rerud::graph::Result<std::vector<::rerud::graph::Engagement>> all_engagements(::rerud::graph::GraphReader& reader) {
    return ::rerud::graph::core_store::engagements(reader, false);
}

// The graph's organisations or engagements by id (ids compare as exact text there). With
// `many`, all of them are read in one query up front; a row the caller wrote since is read
// again on its own, as is every row when the list cannot be read (a row that does not read
// fails the list, and its own read then reports the failure).
template <class Row>
class GraphRowsById {
public:
    using ReadOne = ::rerud::graph::Result<std::optional<Row>> (*)(::rerud::graph::GraphReader&, std::string_view);
    using ReadAll = ::rerud::graph::Result<std::vector<Row>> (*)(::rerud::graph::GraphReader&);

    GraphRowsById(::rerud::graph::GraphReader& reader, ReadOne one, ReadAll all, bool many)
        : reader_(reader), one_(one) {
        if (!many) return;
        auto rows = all(reader);
        if (!rows) return;
        auto& by_id = by_id_.emplace();
        by_id.reserve(rows->size());
        for (Row& row : *rows) {
            std::string id = row.id;
            by_id.emplace(std::move(id), std::move(row));
        }
    }

    ::rerud::graph::Result<std::optional<Row>> get(const std::string& id) {
        if (!by_id_ || written_.count(id)) return one_(reader_, id);
        const auto it = by_id_->find(id);
        if (it == by_id_->end()) return std::optional<Row>();
        return std::optional<Row>(it->second);
    }
    // The row of the id was written (or a write was tried): later looks read it again.
    void wrote(const std::string& id) {
        if (by_id_) written_.insert(id);
    }

private:
    ::rerud::graph::GraphReader& reader_;
    ReadOne one_;
    std::optional<std::unordered_map<std::string, Row>> by_id_;
    std::unordered_set<std::string> written_;
};

}  // namespace rure::rerud::sync

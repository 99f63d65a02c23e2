#include "stored_nodes.hpp"

#include <sqlite3.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include <rerud/base/log.hpp>
#include <rerud/base/parallel.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/graph/db.hpp>
#include <rerud/sqlite/value.hpp>

namespace rure::rerud::sync::time_entries {

namespace graph = ::rerud::graph;

namespace {

auto stored_nodes_log() { return ::rerud::base::log::get("rure_rerud::sync::time_entries"); }

// Texts go into blocks of this size (a larger node into one of its own), asked for in huge
// pages where the system hands them out on request.
constexpr std::size_t kBlockBytes = std::size_t{8} << 20;

// Lets the read-only connections that read the whole table once read it memory-mapped, as the
// suite searcher reads the projections. Advice, which a failure only ignores.
void map_for_one_pass(::rerud::sqlite::Connection& conn) {
    (void)graph::db::set_mmap_size(conn, graph::db::kScanMmapBytes);
}

// Every time-entry node; with one of the conditions below, those of either half of the rowids
// (the parameter: the last rowid of the lower half). A read goes through the halves in turn or
// side by side, and its digest is made of theirs, so that it is the same either way.
constexpr std::string_view kAllNodes =
    "SELECT urn, title, subtitle, propsJSON, searchText, updatedAt FROM nodes WHERE type = 'timeentry'";
constexpr std::string_view kLowerHalf = " AND rowid <= ?1";
constexpr std::string_view kUpperHalf = " AND rowid > ?1";

}  // namespace

bool StoredNodes::read_rows(::rerud::sqlite::Statement& stmt, Fingerprint* fingerprint) {
    // The update time of the row before, as a text, and whether it read as a time: the nodes of
    // one pass share theirs, so that nearly every row's is that one again.
    std::string last_time;
    bool last_time_read = false;
    for (;;) {
        auto row = stmt.step();
        if (!row) {
            stored_nodes_log()->warn("Rerud uplift: reading timeentry nodes failed: {}", row.error().message);
            return false;
        }
        if (!*row) return true;
        // Each value taken once: a read through the statement takes the connection's mutex.
        sqlite3_value* values[6];
        for (int i = 0; i < 6; ++i) values[i] = sqlite3_column_value(stmt.handle(), i);
        const auto is_null = [&](int i) { return sqlite3_value_type(values[i]) == SQLITE_NULL; };
        const auto text_or_null = [&](int i) { return is_null(i) || sqlite3_value_type(values[i]) == SQLITE_TEXT; };
        const auto text = [&](int i) { return ::rerud::sqlite::value_text(values[i]); };
        const auto time_read = [&] {
            if (sqlite3_value_type(values[5]) != SQLITE_TEXT) return graph::db::parse_time(stmt, 5).has_value();
            const std::string_view time = text(5);
            if (time != last_time) {
                last_time.assign(time);
                last_time_read = graph::db::parse_time(stmt, 5).has_value();
            }
            return last_time_read;
        };
        // A row the graph's reader cannot read as a node (a text stored as bytes, an update time
        // that is no time) is no node an entry gives, whatever its texts read. A URN stored as
        // bytes is none the reader finds under the URN's text.
        const bool urn_as_bytes = sqlite3_value_type(values[0]) == SQLITE_BLOB;
        const bool readable = sqlite3_value_type(values[0]) == SQLITE_TEXT &&
                              sqlite3_value_type(values[1]) == SQLITE_TEXT && text_or_null(2) && text_or_null(3) &&
                              text_or_null(4) && time_read();
        const std::string_view urn = text(0);
        const std::string_view title = text(1);
        std::optional<std::string_view> subtitle;
        if (!is_null(2)) subtitle = text(2);
        const std::string_view props = is_null(3) ? std::string_view("{}") : text(3);
        std::string_view search = text(4);
        if (search.empty()) search = title;
        if (fingerprint != nullptr) {
            // Each node framed by its texts' sizes and whether it has a subtitle.
            const std::string_view sub = subtitle.value_or(std::string_view());
            std::uint32_t sizes[5];
            std::size_t k = 0;
            for (const std::string_view part : {urn, title, sub, props, search}) {
                sizes[k++] = static_cast<std::uint32_t>(part.size());
            }
            char frame[sizeof sizes + 1];
            std::memcpy(frame, sizes, sizeof sizes);
            frame[sizeof sizes] = static_cast<char>((subtitle ? 1 : 0) | (readable ? 0 : 2));
            fingerprint->add(std::string_view(frame, sizeof frame));
            for (const std::string_view part : {urn, title, sub, props, search}) fingerprint->add(part);
        }
        if (keeps_texts_) {
            add(urn, title, subtitle, props, search);
            nodes_.back().readable = readable;
            nodes_.back().urn_as_bytes = urn_as_bytes;
        }
    }
}

namespace {

// Where a read splits the table into halves: the last rowid of the lower half, halfway between
// the smallest and the largest rowid of the nodes of every type (none in an empty table).
struct Halves {
    std::optional<std::int64_t> middle;
};

// The halves of the table; none (logged) when they cannot be read.
std::optional<Halves> halves_of(::rerud::sqlite::Connection& conn) {
    const auto range = ::rerud::sqlite::rowid_range(conn, "nodes");
    if (!range) {
        stored_nodes_log()->warn("Rerud uplift: reading timeentry nodes failed: {}", range.error().message);
        return std::nullopt;
    }
    if (!*range) return Halves{};
    return Halves{(*range)->middle()};
}

}  // namespace

bool StoredNodes::read_part(::rerud::sqlite::Connection& conn, std::string_view half, std::int64_t rowid,
                            Fingerprint* fingerprint) {
    auto stmt = conn.prepare(std::string(kAllNodes).append(half));
    if (!stmt) {
        stored_nodes_log()->warn("Rerud uplift: reading timeentry nodes failed: {}", stmt.error().message);
        return false;
    }
    if (auto bound = stmt->bind(1, rowid); !bound) {
        stored_nodes_log()->warn("Rerud uplift: reading timeentry nodes failed: {}", bound.error().message);
        return false;
    }
    return read_rows(*stmt, fingerprint);
}

std::optional<StoredNodes> StoredNodes::read_halves(::rerud::sqlite::Connection& conn,
                                                    ::rerud::sqlite::Connection* beside, bool keep_texts,
                                                    bool keep_digest) {
    const auto halves = halves_of(conn);
    if (!halves) return std::nullopt;
    StoredNodes first;
    first.keeps_texts_ = keep_texts;
    // Each half's digest only when the read keeps one.
    std::optional<Fingerprint> lower;
    std::optional<Fingerprint> upper;
    if (keep_digest) {
        lower.emplace();
        upper.emplace();
    }
    if (const auto middle = halves->middle) {
        const auto read_half = [&](StoredNodes& nodes, ::rerud::sqlite::Connection& on, bool upper_half) {
            std::optional<Fingerprint>& fingerprint = upper_half ? upper : lower;
            return nodes.read_part(on, upper_half ? kUpperHalf : kLowerHalf, *middle,
                                   fingerprint ? &*fingerprint : nullptr);
        };
        if (beside == nullptr) {
            if (!read_half(first, conn, false) || !read_half(first, conn, true)) return std::nullopt;
        } else {
            StoredNodes second;
            second.keeps_texts_ = keep_texts;
            bool first_read = false;
            bool second_read = false;
            ::rerud::base::parallel::run_beside([&] { first_read = read_half(first, conn, false); },
                                                [&] { second_read = read_half(second, *beside, true); });
            if (!first_read || !second_read) return std::nullopt;
            // The halves in rowid order, as one pass over the table reads them.
            first.nodes_.insert(first.nodes_.end(), second.nodes_.begin(), second.nodes_.end());
            std::move(second.blocks_.begin(), second.blocks_.end(), std::back_inserter(first.blocks_));
        }
    }
    if (keep_digest) first.digest_ = digest_of_halves(lower->finish(), upper->finish());
    return first;
}

std::optional<StoredNodes> StoredNodes::read(graph::GraphReader& reader, Keep keep, bool split) {
    const bool keep_texts = keep != Keep::Digest;
    const bool keep_digest = keep != Keep::Texts;
    ::rerud::sqlite::Connection* projection = reader.projection(graph::SuiteApp::rure);
    if (projection == nullptr) return std::nullopt;
    map_for_one_pass(*projection);
    // With a core to spare, the two halves of the table side by side, on this connection and a
    // second one that reads the same snapshot. Without that second connection the halves are
    // read in turn, in one snapshot as well.
    if (split && ::rerud::base::parallel::usable_cores() > 1) {
        auto beside = graph::db::begin_with_beside(
            *projection, graph::RerudContainer::projection_path(reader.container(), graph::SuiteApp::rure),
            graph::db::kScanMmapBytes);
        if (beside && *beside) {
            auto nodes = read_halves(*projection, &**beside, keep_texts, keep_digest);
            (void)(*beside)->execute_batch("COMMIT");
            (void)projection->execute_batch("COMMIT");
            return nodes;
        }
        if (beside) (void)projection->execute_batch("ROLLBACK");
    }
    if (auto begun = projection->execute_batch("BEGIN"); !begun) {
        stored_nodes_log()->warn("Rerud uplift: reading timeentry nodes failed: {}", begun.error().message);
        return std::nullopt;
    }
    auto nodes = read_halves(*projection, nullptr, keep_texts, keep_digest);
    (void)projection->execute_batch("COMMIT");
    return nodes;
}

char* StoredNodes::room(std::size_t bytes) {
    if (bytes > left_) {
        const std::size_t size = std::max(bytes, kBlockBytes);
        auto block = std::make_unique_for_overwrite<char[]>(size);
        // Advice only: the whole huge pages inside the block.
        constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
        const auto first = reinterpret_cast<std::uintptr_t>(block.get());
        const std::uintptr_t begin = (first + kHuge - 1) / kHuge * kHuge;
        const std::uintptr_t end = (first + size) / kHuge * kHuge;
        if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
        free_ = block.get();
        left_ = size;
        blocks_.push_back(std::move(block));
    }
    char* at = free_;
    free_ += bytes;
    left_ -= bytes;
    return at;
}

void StoredNodes::add(std::string_view urn, std::string_view title, std::optional<std::string_view> subtitle,
                      std::string_view props, std::string_view search) {
    const std::string_view sub = subtitle.value_or(std::string_view());
    char* at = room(urn.size() + title.size() + sub.size() + props.size() + search.size());
    Node node{at,
              static_cast<std::uint32_t>(urn.size()),
              static_cast<std::uint32_t>(title.size()),
              static_cast<std::uint32_t>(sub.size()),
              static_cast<std::uint32_t>(props.size()),
              static_cast<std::uint32_t>(search.size()),
              subtitle.has_value()};
    for (const std::string_view part : {urn, title, sub, props, search}) {
        if (part.empty()) continue;
        std::memcpy(at, part.data(), part.size());
        at += part.size();
    }
    nodes_.push_back(node);
}

std::size_t StoredNodes::find(std::string_view key, std::size_t hint) const {
    if (hint < nodes_.size() && urn(hint) == key) return hint;
    std::call_once(*indexed_, [&] {
        // A URN read twice (not in one read of the table): the later row stands for it.
        index_.build(
            nodes_.size(), [&](std::size_t i) { return urn(i); }, [](std::size_t, std::size_t later) { return later; });
    });
    return index_.find(key, [&](std::size_t i) { return urn(i); });
}

bool StoredNodes::same_as(std::size_t i, const NodeTexts& texts) const {
    const Node& node = nodes_[i];
    if (!node.readable || !node.has_subtitle || node.title != texts.title.size() ||
        node.subtitle != texts.subtitle.size() || node.props != texts.props.size() ||
        node.search != texts.search.size()) {
        return false;
    }
    const char* at = node.text + node.urn;
    for (const std::string* part : {&texts.title, &texts.subtitle, &texts.props, &texts.search}) {
        if (!part->empty() && std::memcmp(at, part->data(), part->size()) != 0) return false;
        at += part->size();
    }
    return true;
}

}  // namespace rure::rerud::sync::time_entries

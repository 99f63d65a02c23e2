// The app's time-entry nodes as the projection holds them, read in one pass (or two halves side
// by side) for a full repair: each node's URN, title, subtitle, properties and search text one
// after the other in large blocks, a small record per node, and an index by URN. A hundred
// thousand nodes then cost a few allocations instead of several each, and their texts lie in
// the order they were read, where a map of strings scatters them over the heap.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <rerud/graph/graph_reader.hpp>
#include <rure/rerud/sync/time_entries.hpp>

#include "text_index.hpp"
#include "unchanged_repair.hpp"

namespace rure::rerud::sync::time_entries {

class StoredNodes {
public:
    static constexpr std::size_t npos = TextIndex::npos;

    // What a read keeps of the nodes: their texts, their digest, or both.
    enum class Keep { Texts, Digest, TextsAndDigest };
    // Every time-entry node of the app's projection; none (logged) when the projection cannot
    // be read. The table's rows are read in two halves of their rowids, in one snapshot: with
    // `split` and more than one usable core, the upper half on a second connection and thread
    // beside the lower half, else one after the other. The nodes come in the same order and
    // the digest is the same either way.
    static std::optional<StoredNodes> read(::rerud::graph::GraphReader& reader, Keep keep, bool split = true);
    // What a read that keeps only the digest gives of nodes known to be the same as when a read
    // gave `digest`.
    static StoredNodes of_digest(const Digest& digest) {
        StoredNodes nodes;
        nodes.keeps_texts_ = false;
        nodes.digest_ = digest;
        return nodes;
    }
    // Whether the nodes were kept, not only their digest.
    bool keeps_texts() const { return keeps_texts_; }

    // Adds a node.
    void add(std::string_view urn, std::string_view title, std::optional<std::string_view> subtitle,
             std::string_view props, std::string_view search);

    std::size_t size() const { return nodes_.size(); }
    // The node of the URN text, npos when none is stored; `hint`, the node after the one found
    // before, is tried first. A pass over the entries in the order their nodes were written
    // finds nearly all at the hint: the index by URN is built at the first miss (once, also
    // when several threads look up nodes). The table holds each URN once.
    std::size_t find(std::string_view urn, std::size_t hint = npos) const;
    std::string_view urn(std::size_t i) const { return {nodes_[i].text, nodes_[i].urn}; }
    // Whether the stored node has exactly these texts (never for one the graph's reader cannot
    // read as a node).
    bool same_as(std::size_t i, const NodeTexts& texts) const;
    // Whether the graph's reader reads the stored node as a node.
    bool readable(std::size_t i) const { return nodes_[i].readable; }
    // Whether the stored row holds its URN as bytes, not as a text.
    bool urn_as_bytes(std::size_t i) const { return nodes_[i].urn_as_bytes; }

    // The digest of every node as read: its URN and texts, whether it has a subtitle and whether
    // it reads as a node, taken half by half (zero when the read did not keep it).
    const Digest& digest() const { return digest_; }

    // Marks the node as given by a finished entry of the pass (several threads mark nodes).
    void mark_seen(std::size_t i) { std::atomic_ref<bool>(nodes_[i].seen).store(true, std::memory_order_relaxed); }
    void mark_all_seen() {
        for (Node& node : nodes_) node.seen = true;
    }
    bool seen(std::size_t i) const { return nodes_[i].seen; }

private:
    // The statement's rows (their digest into `fingerprint` when given); false (logged) when a
    // step fails.
    bool read_rows(::rerud::sqlite::Statement& stmt, Fingerprint* fingerprint);
    // The rows of one half: the condition of that half, with the last rowid of the lower half
    // (their digest into `fingerprint` when given).
    bool read_part(::rerud::sqlite::Connection& conn, std::string_view half, std::int64_t rowid,
                   Fingerprint* fingerprint);
    // Both halves in the read transaction the caller began: the upper one on `beside` (in the
    // same snapshot) beside the lower one, or without `beside` one after the other on `conn`.
    static std::optional<StoredNodes> read_halves(::rerud::sqlite::Connection& conn,
                                                  ::rerud::sqlite::Connection* beside, bool keep_texts,
                                                  bool keep_digest);

    struct Node {
        const char* text;  // the URN, title, subtitle, properties and search text, in this order
        std::uint32_t urn;
        std::uint32_t title;
        std::uint32_t subtitle;
        std::uint32_t props;
        std::uint32_t search;
        bool has_subtitle;
        bool seen = false;
        bool readable = true;
        bool urn_as_bytes = false;
    };
    char* room(std::size_t bytes);

    std::vector<std::unique_ptr<char[]>> blocks_;
    char* free_ = nullptr;
    std::size_t left_ = 0;
    std::vector<Node> nodes_;
    mutable TextIndex index_;
    std::unique_ptr<std::once_flag> indexed_ = std::make_unique<std::once_flag>();
    Digest digest_{};
    bool keeps_texts_ = true;
};

}  // namespace rure::rerud::sync::time_entries

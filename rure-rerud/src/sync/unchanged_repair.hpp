// The quick check of a full repair. A repair that compared every finished entry's node with
// the stored one and found nothing to write, and no stored node without its entry, keeps what
// it saw: a SHA-256 digest of the entries' node fields in order, one of the stored nodes as
// read, every project and client of the app store and the engagements those projects name,
// and the figures' defaults. A later repair that sees all of it again would find nothing
// either, and skips the comparison; while the projection file is marked as it was before
// those nodes were read, it does not read them again for their digest.
// Any edit in the app store, a catalog, rate or settings change, a node written into the graph
// by anyone, or a graph engagement's new rate makes one of them differ.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <rerud/base/sha256.hpp>
#include <rerud/graph/db.hpp>
#include <rure/rerud/sync/time_entries.hpp>

namespace rure::rerud::sync::time_entries {

using Digest = ::rerud::base::Sha256Digest;

// SHA-256 over bytes fed in pieces, small pieces gathered before they reach the digest.
// Callers frame what they feed (sizes before texts, marks for absent values), so that no two
// different lists of values feed the same bytes.
class Fingerprint {
public:
    Fingerprint();

    void add(std::string_view bytes);
    Digest finish();

private:
    void flush();
    ::rerud::base::Sha256 sha_;
    std::string buffer_;
};

// The digest of two digests, one after the other (that of a list from those of its halves).
Digest digest_of_halves(const Digest& first, const Digest& second);

// The digest of the fields of the entries that their nodes read, in their order: made of the
// digests of the list's halves, each taken on a thread of its own in a long list where the
// process may use several cores (the same digest either way).
Digest entries_digest(const std::vector<TimeEntry>& entries);

struct UnchangedRepair {
    Digest entries{};
    Digest nodes{};
    std::map<std::string, Project> projects;
    std::map<std::string, Client> clients;
    // Id, default rate and currency of each engagement the projects name.
    std::map<std::string, std::tuple<std::optional<double>, std::optional<std::string>>> engagements;
    std::string defaults;
    // The projection file as a connection kept from one repair to the next marked it before the
    // nodes of `nodes` were read: while it marks the file the same, no node was written since.
    // It is only how a later pass knew, not what a pass saw: it takes no part in comparing two.
    struct ProjectionMark {
        std::shared_ptr<::rerud::graph::db::KeptVersion> kept;
        std::optional<::rerud::graph::db::KeptVersion::Mark> mark;
        // Whether the file is marked as `earlier` marked it, on the same kept connection: marks
        // of two connections do not compare (each counts its versions from its own start).
        bool same_as(const ProjectionMark& earlier) const {
            return mark && kept == earlier.kept && mark == earlier.mark;
        }
        bool operator==(const ProjectionMark&) const { return true; }
    };
    ProjectionMark projection;

    bool operator==(const UnchangedRepair&) const = default;
};

// The clients and projects (by folded id) a full repair that left the graph complete built its
// entries' nodes from, and the figures' defaults then. A later pass given such an id while the
// row is still the recorded one (but for its stamps), and the defaults too, would find every
// node of that row's entries as it is: they were built from the very same row. The pass that
// follows the first uplift, queued by the uplift's own link write-backs, is of that kind. An
// incremental pass that looks at a row's entries again forgets the row.
struct UpliftedCatalog {
    std::unordered_map<std::string, Client> clients;
    std::unordered_map<std::string, Project> projects;
    std::string defaults;

    bool unchanged(const Client& client) const;
    bool unchanged(const Project& project) const;
    void forget_client(std::string_view id);
    void forget_project(std::string_view id);
};

}  // namespace rure::rerud::sync::time_entries

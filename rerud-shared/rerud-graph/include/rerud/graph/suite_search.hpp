// Suite search: finds the sibling apps' graph nodes for a typed query across the projection
// databases of a GraphReader and turns them into hits with facts, deep links and actions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include <rerud/graph/contact_presence.hpp>
#include <rerud/graph/error.hpp>
#include <rerud/graph/graph_reader.hpp>
#include <rerud/graph/projection_store.hpp>
#include <rerud/graph/records.hpp>
#include <rerud/sqlite/sqlite.hpp>
#include <rerud/graph/time.hpp>
#include <rerud/graph/urn.hpp>

namespace rerud::graph {

// The searchable kinds of node, in result order.
enum class SearchKind : std::uint8_t { meeting, task, decision, timeentry, call, contact, invoice, expense };

inline constexpr SearchKind kAllSearchKinds[] = {SearchKind::meeting,  SearchKind::task,    SearchKind::decision,
                                                 SearchKind::timeentry, SearchKind::call,   SearchKind::contact,
                                                 SearchKind::invoice,  SearchKind::expense};

// The node type name ("meeting", ..., "expense").
std::string_view search_kind_name(SearchKind kind) noexcept;
// The app whose nodes the kind covers.
SuiteApp search_kind_app(SearchKind kind) noexcept;
// The kind of an app's node type (exact, case-sensitive), or none.
std::optional<SearchKind> search_kind_of(SuiteApp app, std::string_view type) noexcept;

struct MeetingRef {
    std::string urn;
    std::optional<std::string> title;
    std::optional<std::string> start;
};

struct MeetingFacts {
    std::optional<std::string> start;
    std::optional<std::int64_t> durationSeconds;
    std::uint64_t attendeeCount = 0;
};
struct TaskFacts {
    bool done = false;
    std::optional<std::string> assignee;
    std::optional<MeetingRef> meeting;
};
struct TimeEntryFacts {
    std::optional<std::string> project;
    std::optional<std::string> client;
    std::optional<std::string> start;
    std::optional<std::int64_t> durationMinutes;
};
struct CallFacts {
    std::optional<std::string> start;
    std::optional<std::int64_t> durationSeconds;
    std::uint64_t participantCount = 0;
};
struct ContactFacts {
    std::optional<ContactPresence> status;
    std::optional<std::string> observedAt;
    bool zarRunning = false;
};
struct InvoiceFacts {
    std::optional<std::string> number;
    std::optional<std::string> customer;
    std::optional<std::int64_t> grossCents;
    std::optional<std::string> currencyCode;
    std::optional<std::string> issueDate;
    std::optional<std::string> state;
};
struct ExpenseFacts {
    std::optional<std::string> vendor;
    std::optional<std::int64_t> grossCents;
    std::optional<std::string> currencyCode;
    std::optional<std::string> date;
};

// Tagged by "type": "meeting", "task", "timeEntry", "call", "contact", "invoice", "expense".
using SuiteItemFacts =
    std::variant<MeetingFacts, TaskFacts, TimeEntryFacts, CallFacts, ContactFacts, InvoiceFacts, ExpenseFacts>;

struct SuiteActionRef {
    std::string actionId;
    std::string title;
    std::optional<std::string> titleDe;
    std::optional<std::string> titleEn;
    nlohmann::json params = nlohmann::json::object();
};

struct SuiteSearchHit {
    std::string kind;  // the kind's type name
    SuiteApp app = SuiteApp::core;
    std::string urn;
    std::string title;
    SuiteItemFacts facts;
    std::optional<std::string> deepLink;
    std::vector<SuiteActionRef> actions;  // contacts only
};

// The encoded form of a hit for the palette: keys in field order, "actions" left out when empty.
nlohmann::ordered_json to_json(const SuiteSearchHit& hit);
nlohmann::ordered_json to_json(const SuiteItemFacts& facts);

namespace suite_search {

inline constexpr std::uint64_t kMaxLimit = 50;
inline constexpr std::int64_t kPreselectPerKind = 200;
inline constexpr std::int64_t kExtraRecentRows = 2000;
inline constexpr const char* kContactHitActions[] = {"zar.knockContact", "zar.openContactChat"};
inline constexpr std::size_t kMaxDeepLinkIdBytes = 160;

// The memo of one search call: engagement, organisation and contact-action reads, each at most
// once per key. The first pass reads its projections side by side, so the lookups take their
// reads of core.sqlite one thread at a time.
class SearchLookups {
public:
    explicit SearchLookups(GraphReader& reader) : reader_(reader) {}

    GraphReader& reader() noexcept { return reader_; }
    // Project and client names of a time-entry node.
    std::pair<std::optional<std::string>, std::optional<std::string>> project_and_client(const GraphNode& node);
    // The same for a node whose props text "engagementId" the caller has read already.
    std::pair<std::optional<std::string>, std::optional<std::string>> project_and_client(
        const GraphNode& node, const std::optional<std::string>& engagement_id);
    // The name of the organisation an organisation reference (bare id or URN) names.
    std::optional<std::string> organization_name(const std::optional<std::string>& reference);
    // The registered actions of the contacts app (an empty list when the read fails).
    const std::vector<RegisteredAction>& contact_actions();

private:
    struct EngagementInfo {
        std::optional<std::string> title;
        std::optional<std::string> orgRef;
    };
    // organization_name with mutex_ held.
    std::optional<std::string> organization_name_held(const std::optional<std::string>& reference);

    GraphReader& reader_;
    std::mutex mutex_;
    std::map<std::string, EngagementInfo> engagements_;
    std::map<std::string, std::optional<std::string>> organizations_;
    std::optional<std::vector<RegisteredAction>> contact_actions_;
};

// 0 counts as 1, anything above 50 as 50.
std::uint64_t clamp_limit(std::uint64_t limit) noexcept;

// The hits for a typed query, at most `limit` per kind, by kind and then relevance; the
// projection of `exclude` is not searched. A projection that is broken or has no usable
// full-text index is skipped with a warning; a busy time-out on one is an error.
Result<std::vector<SuiteSearchHit>> search(GraphReader& reader, std::string_view query, SuiteApp exclude,
                                           std::uint64_t limit);
// The most recent nodes of every kind whose app is not `exclude`, at most `limit` per kind.
// Broken projections are skipped as by search().
Result<std::vector<SuiteSearchHit>> recent(GraphReader& reader, SuiteApp exclude, std::uint64_t limit);

struct SearchCache;

// The palette's search: its reader stays open (with memory-mapped reads), and it keeps whole
// answers, per projection the rows of the second stage (with their field texts and tokens, and
// per query the first pass's rows) and the newest invoices and expenses across calls until a
// projection or core.sqlite changes (PRAGMA data_version,
// which any write by another connection moves) or one of the files is replaced. Every answer is
// the one search() and recent() give on a fresh reader. One thread at a time.
class SuiteSearcher {
public:
    explicit SuiteSearcher(std::filesystem::path container);
    ~SuiteSearcher();
    SuiteSearcher(SuiteSearcher&&) noexcept;
    SuiteSearcher& operator=(SuiteSearcher&&) noexcept;

    Result<std::vector<SuiteSearchHit>> search(std::string_view query, SuiteApp exclude, std::uint64_t limit);
    Result<std::vector<SuiteSearchHit>> recent(SuiteApp exclude, std::uint64_t limit);
    // The reader the searcher keeps (opened again when a file of the container was replaced).
    GraphReader& reader();

private:
    void refresh();

    std::filesystem::path container_;
    std::optional<GraphReader> reader_;
    std::unique_ptr<SearchCache> cache_;
};
// The newest nodes of the kind's type on one projection.
Result<std::vector<GraphNode>> recent_of_type(sqlite::Connection& projection, SearchKind kind, std::int64_t limit);
// recent_of_type of each of `kinds` (ORDER BY timestamp DESC, rowid DESC, at most `limit` rows
// before rows whose urn is no URN are left out), read in one pass over the nodes table.
Result<std::vector<std::vector<GraphNode>>> recent_of_types(sqlite::Connection& projection,
                                                            std::span<const SearchKind> kinds, std::int64_t limit);
// The same rows, the nodes table read in two halves of its rowids side by side: the lower on
// `lower`, the upper on `upper` (two connections to the projection holding one snapshot).
Result<std::vector<std::vector<GraphNode>>> recent_of_types_beside(sqlite::Connection& lower, sqlite::Connection& upper,
                                                                   std::span<const SearchKind> kinds, std::int64_t limit);

// "2025-03-14" and "14.03.2025" for a text beginning with an ISO date; nothing otherwise.
std::vector<std::string> date_terms(const std::optional<std::string>& text);
// "1234,56", "1.234,56" and "1234.56" for 123456 cents; nothing without an amount.
std::vector<std::string> amount_terms(std::optional<std::int64_t> cents);
// The field text of a candidate: title and kind-specific terms joined by spaces.
std::string candidate_fields(const GraphNode& node, SearchKind kind, SearchLookups& lookups);

// The hit of a node whose kind is known. Never fails.
SuiteSearchHit build_hit(const GraphNode& node, SearchKind kind, SearchLookups& lookups);

// Adds the contacts app's live presence to contact hits: fresh entries (observed at most 300 s
// before and 60 s after `now`) when the contacts app runs; nothing but zarRunning false otherwise.
void attach_contact_presence(const std::filesystem::path& container, std::vector<SuiteSearchHit>& hits, GraphTime now);

}  // namespace suite_search
}  // namespace rerud::graph

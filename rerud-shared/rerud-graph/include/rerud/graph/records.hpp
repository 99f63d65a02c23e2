// Rows of the core tables as they travel through the program. Row readers read columns by
// name; a row that fails a "skip" rule yields none, every other reading failure is an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/graph/error.hpp>
#include <rerud/sqlite/sqlite.hpp>
#include <rerud/graph/time.hpp>
#include <rerud/graph/urn.hpp>

namespace rerud::graph {

// The nine edge types, stored by name in edges.type; the order is fixed.
enum class EdgeType : std::uint8_t {
    With = 0,         // "with"
    About = 1,        // "about"
    TrackedAs = 2,    // "tracked_as"
    For = 3,          // "for"
    Covers = 4,       // "covers"
    BilledTo = 5,     // "billed_to"
    BelongsTo = 6,    // "belongs_to"
    DraftCovers = 7,  // "draft_covers"
    RaisedIn = 8,     // "raised_in"
};
std::string_view edge_type_name(EdgeType type) noexcept;
std::optional<EdgeType> parse_edge_type(std::string_view text) noexcept;

struct GraphEdge {
    std::string id;
    Urn fromUrn;
    Urn toUrn;
    EdgeType type = EdgeType::With;
    std::optional<std::string> propsJSON;
    SuiteApp createdBy = SuiteApp::core;
    GraphTime createdAt{};

    // A new edge with a fresh UUID id and no properties.
    static GraphEdge make(Urn from, Urn to, EdgeType type, SuiteApp created_by, GraphTime created_at);
    // The read of those columns from the core's edges, for a reader to add its WHERE to.
    static constexpr std::string_view kSelect = "SELECT id, fromUrn, toUrn, type, propsJSON, createdBy, createdAt FROM edges";
    // Columns "id", "fromUrn", "toUrn", "type", "propsJSON", "createdBy", "createdAt".
    static Result<std::optional<GraphEdge>> from_row(const sqlite::Statement& row);
    // Where a statement's rows hold those columns (-1: missing), looked up by name once for a
    // read of many rows; from_row_at with them reads each row as from_row does.
    struct Columns {
        int id, from, to, type, props, created_by, created_at;
        static Columns of(const sqlite::Statement& stmt);
    };
    static Result<std::optional<GraphEdge>> from_row_at(const sqlite::Statement& row, const Columns& columns);
    // The row's columns as views into the statement's current row (valid until its next step),
    // checked as from_row_at checks them: none for a row it leaves out, its error for a row it
    // fails on. For reads of many rows that keep little of each.
    struct RowView {
        std::string_view id;
        std::string_view from_text;
        std::string_view to_text;
        UrnView from;
        UrnView to;
        EdgeType type = EdgeType::With;
        std::optional<std::string_view> props;
        SuiteApp created_by = SuiteApp::core;
        GraphTime created_at{};
    };
    static Result<std::optional<RowView>> view_row_at(const sqlite::Statement& row, const Columns& columns);
    // The view of a row in the store's written form (every column a text but the properties,
    // which may also be null) from the texts of its ends, type, author and creation time, read as
    // view_row_at reads such a row: none for a row it leaves out, and no view at all when the
    // creation time does not read (view_row_at then tells the row's error). The id and the
    // properties stay empty: a read that selects only these columns sets them if it needs them.
    static std::optional<std::optional<RowView>> view_written(std::string_view from, std::string_view to,
                                                              std::string_view type, std::string_view created_by,
                                                              std::string_view created_at);
};

struct GraphEvent {
    std::int64_t seq = 0;
    std::string type;
    Urn urn;
    std::string payloadJSON = "{}";
    SuiteApp app = SuiteApp::core;
    GraphTime ts{};

    static Result<std::optional<GraphEvent>> from_row(const sqlite::Statement& row);
};

enum class QueuedActionState : std::uint8_t { Pending, Running, Done, Failed };
// "pending", "pending-app", "pending-confirm", "confirming" -> Pending; "running", "done", "failed".
std::optional<QueuedActionState> parse_queued_action_state(std::string_view text) noexcept;

struct QueuedAction {
    QueuedActionState state = QueuedActionState::Pending;
    std::string stateText;  // the stored state text, e.g. "pending-app"
    std::string id;
    std::string actionId;
    std::string paramsJSON;
    std::optional<std::string> resultJSON;
    std::optional<std::string> errorText;
    GraphTime createdAt{};
    GraphTime updatedAt{};

    static Result<std::optional<QueuedAction>> from_row(const sqlite::Statement& row);
};

struct RegisteredAction {
    SuiteApp app = SuiteApp::core;
    std::string actionId;
    std::string title;
    std::string paramSchemaJSON;
    std::string dispatchJSON;
    GraphTime updatedAt{};

    static Result<std::optional<RegisteredAction>> from_row(const sqlite::Statement& row);
};

struct Organization {
    std::string id;
    std::string name;
    std::optional<std::string> domain;
    std::optional<std::string> vatId;
    std::optional<std::string> address;
    std::optional<std::string> color;
    GraphTime createdAt{};
    GraphTime updatedAt{};

    static Result<Organization> from_row(const sqlite::Statement& row);
};

enum class EngagementStatus : std::uint8_t { Active, Archived };
// Only the exact text "archived" reads as archived.
EngagementStatus parse_engagement_status(std::string_view text) noexcept;
std::string_view engagement_status_name(EngagementStatus status) noexcept;

struct Engagement {
    std::string id;
    std::string title;
    std::optional<std::string> orgId;  // a bare organisation id or "rerud:core/org/" + id
    std::optional<std::string> contactId;
    EngagementStatus status = EngagementStatus::Active;
    std::optional<double> defaultHourlyRate;
    std::optional<std::string> currencyCode;
    GraphTime createdAt{};
    GraphTime updatedAt{};

    static Result<Engagement> from_row(const sqlite::Statement& row);
    // Where a statement's rows hold the columns (-1: missing), looked up by name once for a
    // read of many rows; from_row_at with them reads each row as from_row does.
    struct Columns {
        int id, title, org, contact, status, rate, currency, created_at, updated_at;
        static Columns of(const sqlite::Statement& stmt);
    };
    static Result<Engagement> from_row_at(const sqlite::Statement& row, const Columns& columns);
};

struct Contact {
    std::string id;
    std::string displayName;
    std::vector<std::string> emails;
    std::vector<std::string> phones;
    std::optional<std::string> orgId;
    std::optional<std::string> notes;
    std::vector<std::string> mergedRefs;
    GraphTime createdAt{};
    GraphTime updatedAt{};

    static Result<Contact> from_row(const sqlite::Statement& row);
};

// A JSON array of strings followed only by white space gives its strings; anything else
// (none, invalid JSON, another type, a non-string element, trailing text) gives the empty list.
std::vector<std::string> parse_string_list(const std::optional<std::string>& text);

}  // namespace rerud::graph

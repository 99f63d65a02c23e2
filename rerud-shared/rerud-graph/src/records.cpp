#include <rerud/graph/records.hpp>

#include <sqlite3.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <rerud/base/log.hpp>
#include <rerud/graph/db.hpp>
#include <rerud/graph/time.hpp>
#include <rerud/graph/uuid.hpp>
#include <rerud/sqlite/value.hpp>

namespace rerud::graph {

namespace {
constexpr std::string_view kEdgeTypeNames[] = {"with",       "about",     "tracked_as",   "for",      "covers",
                                                "billed_to",  "belongs_to", "draft_covers", "raised_in"};
}

std::string_view edge_type_name(EdgeType type) noexcept {
    auto index = static_cast<std::size_t>(type);
    if (index >= std::size(kEdgeTypeNames)) return "";
    return kEdgeTypeNames[index];
}

std::optional<EdgeType> parse_edge_type(std::string_view text) noexcept {
    for (std::size_t i = 0; i < std::size(kEdgeTypeNames); ++i) {
        if (kEdgeTypeNames[i] == text) return static_cast<EdgeType>(i);
    }
    return std::nullopt;
}

GraphEdge GraphEdge::make(Urn from, Urn to, EdgeType type, SuiteApp created_by, GraphTime created_at) {
    GraphEdge edge;
    edge.id = new_uuid_string();
    edge.fromUrn = std::move(from);
    edge.toUrn = std::move(to);
    edge.type = type;
    edge.createdBy = created_by;
    edge.createdAt = created_at;
    return edge;
}

GraphEdge::Columns GraphEdge::Columns::of(const sqlite::Statement& stmt) {
    return {stmt.column_index("id"),        stmt.column_index("fromUrn"),   stmt.column_index("toUrn"),
            stmt.column_index("type"),      stmt.column_index("propsJSON"), stmt.column_index("createdBy"),
            stmt.column_index("createdAt")};
}

Result<std::optional<GraphEdge>> GraphEdge::from_row(const sqlite::Statement& row) {
    return from_row_at(row, Columns::of(row));
}

namespace {

// A text column as a view, with the checked read's own error for a missing column or another
// storage class.
sqlite::Result<std::string_view> text_view_at(const sqlite::Statement& row, int index, std::string_view name) {
    if (index >= 0 && row.column_type(index) == sqlite::ColumnType::Text) return row.column_text_view(index);
    auto failed = row.required_text_at(index, name);
    return rerud::base::unexpected(std::move(failed).error());
}

sqlite::Result<std::optional<std::string_view>> optional_text_view_at(const sqlite::Statement& row, int index,
                                                                      std::string_view name) {
    if (index >= 0 && row.column_type(index) == sqlite::ColumnType::Null) return std::optional<std::string_view>();
    return std::optional<std::string_view>(RERUD_TRY(text_view_at(row, index, name)));
}

using sqlite::value_text;

// The view of a row as the store writes it (every column text but the properties, which may
// also be null, and a creation time that reads), each value taken from SQLite once; none for
// any other row, which the checked reads below then tell what to make of.
std::optional<std::optional<GraphEdge::RowView>> written_edge_view(const sqlite::Statement& row,
                                                                   const GraphEdge::Columns& at) {
    const int indexes[] = {at.id, at.from, at.to, at.type, at.props, at.created_by, at.created_at};
    sqlite3_value* values[std::size(indexes)];
    for (std::size_t i = 0; i < std::size(indexes); ++i) {
        if (indexes[i] < 0) return std::nullopt;
        values[i] = sqlite3_column_value(row.handle(), indexes[i]);
        const int type = sqlite3_value_type(values[i]);
        if (type != SQLITE_TEXT && !(indexes[i] == at.props && type == SQLITE_NULL)) return std::nullopt;
    }
    auto view = GraphEdge::view_written(value_text(values[1]), value_text(values[2]), value_text(values[3]),
                                        value_text(values[5]), value_text(values[6]));
    if (view && *view) {
        (*view)->id = value_text(values[0]);
        if (sqlite3_value_type(values[4]) != SQLITE_NULL) (*view)->props = value_text(values[4]);
    }
    return view;
}

}  // namespace

std::optional<std::optional<GraphEdge::RowView>> GraphEdge::view_written(std::string_view from, std::string_view to,
                                                                          std::string_view type,
                                                                          std::string_view created_by,
                                                                          std::string_view created_at) {
    RowView view;
    view.from_text = from;
    view.to_text = to;
    auto from_urn = UrnView::parse(from);
    auto to_urn = UrnView::parse(to);
    auto edge_type = parse_edge_type(type);
    auto app = parse_suite_app(created_by);
    if (!from_urn || !to_urn || !edge_type || !app) return std::optional<RowView>();
    auto time = db::parse_time_text(created_at);
    if (!time) return std::nullopt;
    view.from = *from_urn;
    view.to = *to_urn;
    view.type = *edge_type;
    view.created_by = *app;
    view.created_at = *time;
    return std::optional<RowView>(view);
}

Result<std::optional<GraphEdge::RowView>> GraphEdge::view_row_at(const sqlite::Statement& row, const Columns& at) {
    using R = std::optional<RowView>;
    if (auto written = written_edge_view(row, at)) return std::move(*written);
    RowView view;
    view.from_text = RERUD_TRY(text_view_at(row, at.from, "fromUrn"));
    view.to_text = RERUD_TRY(text_view_at(row, at.to, "toUrn"));
    const auto type_text = RERUD_TRY(text_view_at(row, at.type, "type"));
    const auto created_by = RERUD_TRY(text_view_at(row, at.created_by, "createdBy"));
    auto from = UrnView::parse(view.from_text);
    auto to = UrnView::parse(view.to_text);
    auto type = parse_edge_type(type_text);
    auto app = parse_suite_app(created_by);
    if (!from || !to || !type || !app) return R();
    view.id = RERUD_TRY(text_view_at(row, at.id, "id"));
    view.from = *from;
    view.to = *to;
    view.type = *type;
    view.props = RERUD_TRY(optional_text_view_at(row, at.props, "propsJSON"));
    view.created_by = *app;
    view.created_at = RERUD_TRY(db::row_time_at(row, at.created_at, "createdAt"));
    return R(view);
}

Result<std::optional<GraphEdge>> GraphEdge::from_row_at(const sqlite::Statement& row, const Columns& at) {
    using R = std::optional<GraphEdge>;
    auto view = RERUD_TRY(view_row_at(row, at));
    if (!view) return R();
    GraphEdge edge;
    edge.id = std::string(view->id);
    edge.fromUrn = view->from.to_urn();
    edge.toUrn = view->to.to_urn();
    edge.type = view->type;
    if (view->props) edge.propsJSON = std::string(*view->props);
    edge.createdBy = view->created_by;
    edge.createdAt = view->created_at;
    return R(std::move(edge));
}

Result<std::optional<GraphEvent>> GraphEvent::from_row(const sqlite::Statement& row) {
    using R = std::optional<GraphEvent>;
    GraphEvent event;
    event.seq = RERUD_TRY(row.required_int64("seq"));
    event.type = RERUD_TRY(row.required_text("type"));
    auto urn_text = RERUD_TRY(row.required_text("urn"));
    auto app_text = RERUD_TRY(row.required_text("app"));
    auto urn = Urn::parse(urn_text);
    auto app = parse_suite_app(app_text);
    if (!urn || !app) return R();
    event.urn = std::move(*urn);
    event.app = *app;
    auto payload = RERUD_TRY(row.optional_text("payloadJSON"));
    event.payloadJSON = payload ? std::move(*payload) : std::string("{}");
    event.ts = RERUD_TRY(db::row_time(row, "ts"));
    return R(std::move(event));
}

std::optional<QueuedActionState> parse_queued_action_state(std::string_view text) noexcept {
    if (text == "pending" || text == "pending-app" || text == "pending-confirm" || text == "confirming") {
        return QueuedActionState::Pending;
    }
    if (text == "running") return QueuedActionState::Running;
    if (text == "done") return QueuedActionState::Done;
    if (text == "failed") return QueuedActionState::Failed;
    return std::nullopt;
}

Result<std::optional<QueuedAction>> QueuedAction::from_row(const sqlite::Statement& row) {
    using R = std::optional<QueuedAction>;
    QueuedAction action;
    action.stateText = RERUD_TRY(row.required_text("state"));
    auto state = parse_queued_action_state(action.stateText);
    if (!state) return R();
    action.state = *state;
    action.id = RERUD_TRY(row.required_text("id"));
    action.actionId = RERUD_TRY(row.required_text("actionId"));
    action.paramsJSON = RERUD_TRY(row.required_text("paramsJSON"));
    action.resultJSON = RERUD_TRY(row.optional_text("resultJSON"));
    action.errorText = RERUD_TRY(row.optional_text("errorText"));
    action.createdAt = RERUD_TRY(db::row_time(row, "createdAt"));
    action.updatedAt = RERUD_TRY(db::row_time(row, "updatedAt"));
    return R(std::move(action));
}

Result<std::optional<RegisteredAction>> RegisteredAction::from_row(const sqlite::Statement& row) {
    using R = std::optional<RegisteredAction>;
    // Every app writes its own rows: one this version cannot read (an app it does not know, a
    // value of another type, a time in another form) is left out, so that it hides no other
    // app's actions; the statement's own failures still come from stepping it.
    const auto read = [&row]() -> Result<R> {
        auto app_text = RERUD_TRY(row.required_text("app"));
        auto app = parse_suite_app(app_text);
        if (!app) return R();
        RegisteredAction action;
        action.app = *app;
        action.actionId = RERUD_TRY(row.required_text("actionId"));
        action.title = RERUD_TRY(row.required_text("title"));
        action.paramSchemaJSON = RERUD_TRY(row.required_text("paramSchemaJSON"));
        action.dispatchJSON = RERUD_TRY(row.required_text("dispatchJSON"));
        action.updatedAt = RERUD_TRY(db::row_time(row, "updatedAt"));
        return R(std::move(action));
    };
    auto action = read();
    if (action) return action;
    const auto id = row.optional_text("actionId");
    rerud::base::log::get("rerud_graph::action_registry")
        ->debug("registered action {} left out: {}", id && *id ? **id : std::string("(unreadable id)"),
                action.error().to_string());
    return R();
}

Result<Organization> Organization::from_row(const sqlite::Statement& row) {
    Organization org;
    org.id = RERUD_TRY(row.required_text("id"));
    org.name = RERUD_TRY(row.required_text("name"));
    org.domain = RERUD_TRY(row.optional_text("domain"));
    org.vatId = RERUD_TRY(row.optional_text("vatId"));
    org.address = RERUD_TRY(row.optional_text("address"));
    // A statement without the colour column (or an unreadable value) gives none.
    if (auto color = row.optional_text("color")) org.color = std::move(color).value();
    org.createdAt = RERUD_TRY(db::row_time(row, "createdAt"));
    org.updatedAt = RERUD_TRY(db::row_time(row, "updatedAt"));
    return org;
}

EngagementStatus parse_engagement_status(std::string_view text) noexcept {
    return text == "archived" ? EngagementStatus::Archived : EngagementStatus::Active;
}

std::string_view engagement_status_name(EngagementStatus status) noexcept {
    return status == EngagementStatus::Archived ? "archived" : "active";
}

Engagement::Columns Engagement::Columns::of(const sqlite::Statement& stmt) {
    return {stmt.column_index("id"),           stmt.column_index("title"),
            stmt.column_index("orgId"),        stmt.column_index("contactId"),
            stmt.column_index("status"),       stmt.column_index("defaultHourlyRate"),
            stmt.column_index("currencyCode"), stmt.column_index("createdAt"),
            stmt.column_index("updatedAt")};
}

Result<Engagement> Engagement::from_row(const sqlite::Statement& row) { return from_row_at(row, Columns::of(row)); }

Result<Engagement> Engagement::from_row_at(const sqlite::Statement& row, const Columns& at) {
    Engagement e;
    e.id = RERUD_TRY(row.required_text_at(at.id, "id"));
    e.title = RERUD_TRY(row.required_text_at(at.title, "title"));
    e.orgId = RERUD_TRY(row.optional_text_at(at.org, "orgId"));
    e.contactId = RERUD_TRY(row.optional_text_at(at.contact, "contactId"));
    auto status = RERUD_TRY(row.required_text_at(at.status, "status"));
    e.status = parse_engagement_status(status);
    e.defaultHourlyRate = RERUD_TRY(row.optional_double_at(at.rate, "defaultHourlyRate"));
    e.currencyCode = RERUD_TRY(row.optional_text_at(at.currency, "currencyCode"));
    e.createdAt = RERUD_TRY(db::row_time_at(row, at.created_at, "createdAt"));
    e.updatedAt = RERUD_TRY(db::row_time_at(row, at.updated_at, "updatedAt"));
    return e;
}

Result<Contact> Contact::from_row(const sqlite::Statement& row) {
    Contact c;
    c.id = RERUD_TRY(row.required_text("id"));
    c.displayName = RERUD_TRY(row.required_text("displayName"));
    c.emails = parse_string_list(RERUD_TRY(row.optional_text("emails")));
    c.phones = parse_string_list(RERUD_TRY(row.optional_text("phones")));
    c.orgId = RERUD_TRY(row.optional_text("orgId"));
    c.notes = RERUD_TRY(row.optional_text("notes"));
    c.mergedRefs = parse_string_list(RERUD_TRY(row.optional_text("mergedRefs")));
    c.createdAt = RERUD_TRY(db::row_time(row, "createdAt"));
    c.updatedAt = RERUD_TRY(db::row_time(row, "updatedAt"));
    return c;
}

std::vector<std::string> parse_string_list(const std::optional<std::string>& text) {
    if (!text) return {};
    auto value = nlohmann::json::parse(*text, nullptr, false);
    if (value.is_discarded() || !value.is_array()) return {};
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_string()) return {};
        out.push_back(element.get<std::string>());
    }
    return out;
}

}  // namespace rerud::graph

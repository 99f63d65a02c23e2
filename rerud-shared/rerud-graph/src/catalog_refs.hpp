// What the catalog's two source files share (private to the library): the reference queries
// of the apps' rows, the catalog URN in its compared form, the organisation id rule in SQL
// (the graph reader's too), the guards' read-only view of the core store and the refusal texts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <rerud/graph/catalog.hpp>
#include <rerud/graph/error.hpp>
#include <rerud/graph/urn.hpp>
#include <rerud/sqlite/sqlite.hpp>

namespace rerud::graph::catalog::detail {

inline constexpr std::string_view kStatePrefix = "catalog.state.";

// A client's organisation URN and a project's engagement id, in SQL over the rows `c` of client
// and `p` of project. The organisation id goes into its URN as stored: catalog_urn_of reads it
// with normalize_org_id, and lowering it first would make a prefix in another case the URN prefix.
inline constexpr std::string_view kClientOrgUrnSql = "'rerud:core/org/' || coalesce(c.kg_org_id,c.id)";
inline constexpr std::string_view kProjectEngagementIdSql = "lower(coalesce(p.kg_engagement_id,p.id))";

// The reference query of rure's rows, in two parts: every entry with the organisation of its
// client (its own, else its project's) and the engagement of its project, and every project
// with the organisation of its client.
inline const std::string kRureEntryReferences = [] {
    std::string sql("SELECT 'entry:' || e.id, ");
    sql.append(kClientOrgUrnSql).append(", 'rerud:core/engagement/' || ").append(kProjectEngagementIdSql);
    sql.append(" FROM time_entry e LEFT JOIN project p ON p.id=e.project_id "
               "LEFT JOIN client c ON c.id=coalesce(e.client_id,p.client_id)");
    return sql;
}();
inline const std::string kRureProjectReferences = [] {
    std::string sql("SELECT 'project:rerud:core/engagement/' || ");
    sql.append(kProjectEngagementIdSql).append(", ").append(kClientOrgUrnSql);
    sql.append(", NULL FROM project p LEFT JOIN client c ON c.id=p.client_id");
    return sql;
}();

// The organisation id of an id column, in SQL: the rule of normalize_org_id (an id that is the
// prefix alone keeps it; ASCII letters lower-cased, as SQLite's lower() does).
std::string normalized_org_id_sql(std::string_view column);

GraphError deleted_refusal();
GraphError catalog_unavailable();

// A catalog URN in its compared form: organisation ids normalised. None for a text that is no
// URN of a catalog entry.
std::optional<Urn> catalog_urn_of(std::string_view text);

// Hands each (row key, catalog URN) of a reference query's rows to `visit`.
template <class F>
VoidResult visit_references(sqlite::Statement& stmt, F&& visit) {
    for (;;) {
        bool row = RERUD_TRY(stmt.step());
        if (!row) break;
        if (stmt.column_is_null(0)) continue;
        std::string_view key = stmt.column_text_view(0);
        for (int column : {1, 2}) {
            if (stmt.column_is_null(column)) continue;
            auto urn = catalog_urn_of(stmt.column_text_view(column));
            if (!urn) continue;
            visit(key, *urn);
        }
    }
    return {};
}

// Runs the app's reference query and hands each (row key, catalog URN) to `visit`.
template <class F>
VoidResult for_each_reference(sqlite3* app_db, SuiteApp app, F&& visit) {
    std::string sql;
    if (app == SuiteApp::rure) {
        sql = kRureEntryReferences + " UNION ALL " + kRureProjectReferences;
    } else if (app == SuiteApp::zuruz) {
        sql = "SELECT id, org_urn, engagement_urn FROM invoice";
    } else {
        return {};
    }
    auto stmt = RERUD_TRY(sqlite::Statement::prepare_on(app_db, sql));
    return visit_references(stmt, visit);
}

// The guards' read-only view of the core store in `folder`. None without core.sqlite, or when
// it holds no catalog state at all yet; fails with "Katalog nicht verfügbar." when it is there
// but cannot be read.
Result<std::optional<sqlite::Connection>> open_guard_core(const std::filesystem::path& folder);

}  // namespace rerud::graph::catalog::detail

// Projection node writes under catalog.oslock after the props guard: one node, or many in one
// transaction under one hold of the lock.
#include <rerud/graph/catalog.hpp>

#include <rerud/graph/container.hpp>
#include <rerud/graph/core_store.hpp>
#include <rerud/graph/projection_store.hpp>

#include "node_guard.hpp"

namespace rerud::graph::catalog {

namespace fs = std::filesystem;

VoidResult with_catalog_lock(const fs::path& container, ProjectionStore& store, const GraphNode& node) {
    GuardedNodeWrites writes(container, store);
    return writes.write(node);
}

GuardedNodeWrites::GuardedNodeWrites(fs::path container, ProjectionStore& store)
    : container_(std::move(container)), store_(store) {}

VoidResult GuardedNodeWrites::write(const GraphNode& node) {
    const GraphNode* one[] = {&node};
    std::vector<std::optional<GraphError>> refused;
    RERUD_TRY(write_all(one, refused));
    if (refused.front()) return fail(std::move(*refused.front()));
    return {};
}

VoidResult GuardedNodeWrites::write_all(std::span<const GraphNode* const> nodes,
                                        std::vector<std::optional<GraphError>>& refused) {
    refused.clear();
    if (nodes.empty()) return {};
    RERUD_TRY(RerudContainer::ensure_dir(container_));
    MigrationLock lock = MigrationLock::writer(RerudContainer::lock_path(container_, container_files::kCatalogLock));
    return lock.with_writer(kGraphWriteDeadline, [&]() -> VoidResult {
        // A view not opened yet (or no catalog state yet) is looked for again on each hold.
        if (!core_) core_ = RERUD_TRY(detail::open_guard_core(store_.container()));
        // Catalog states change only under this lock: one read serves every node of the hold.
        std::optional<std::vector<std::string>> deleted;
        if (core_) deleted = detail::deleted_state_keys(*core_);
        std::vector<const GraphNode*> passed;
        passed.reserve(nodes.size());
        for (const GraphNode* node : nodes) {
            std::optional<GraphError> refusal;
            if (core_) {
                if (auto checked = detail::props_not_deleted(*core_, deleted, *node); !checked) {
                    refusal = std::move(checked).error();
                }
            }
            if (!refusal) passed.push_back(node);
            refused.push_back(std::move(refusal));
        }
        if (passed.empty()) return {};
        auto locked = RERUD_TRY(store_.lock_conn());
        auto op = [&](sqlite::Connection& conn) { return projection_store::upsert_nodes(conn, passed); };
        auto written = core_store::run_immediate_transaction(locked.get(), op);
        if (!written) refused.clear();
        return written;
    });
}

}  // namespace rerud::graph::catalog

// The app's subscription to the suite container's change bus, and its handler: the watch over
// the invoicing app's invoiced entries. After other programs changed the shared graph, the
// handler reads the invoiced entries and the cached invoice titles again; when either differs
// from what was last seen, the web UI needs a data-changed snapshot (its entry rows show them).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include <rerud/graph/change_bus.hpp>
#include <rure/app/services/data.hpp>

namespace rure::app::services::suite_sync {

// The invoiced entries of the container's graph as last seen (an unreadable graph has none),
// compared after each graph change, and the titles of the entry rows' invoices.
class InvoicedWatch {
public:
    // Reads the current invoiced entries. `titles` is the cache the entry rows read; nullptr:
    // the process-wide one.
    explicit InvoicedWatch(std::filesystem::path container, rerud::NodeTitleCache* titles = nullptr);

    // Reads them and the cached titles again; true (and the new ones kept) when either differs
    // from the last seen.
    bool on_graph_change();
    data::DraftInvoiceMap invoiced() const;
    const std::filesystem::path& container() const noexcept { return container_; }

private:
    std::filesystem::path container_;
    rerud::NodeTitleCache& titles_;
    mutable std::mutex mutex_;
    data::DraftInvoiceMap last_;
};

// Subscribes to the container's change bus on a "rerud-changebus" thread: `handler` runs after
// a burst of graph changes settled (and at least once per periodic interval without any);
// when it reports that app data changed, `data_changed` runs. Never fails: a thread that
// cannot start is logged and the handler never runs. Dropping the handle ends the thread.
rerud::graph::ChangeBusSubscription subscribe_graph_changes(
    const std::filesystem::path& container, std::function<bool()> handler, std::function<void()> data_changed,
    const rerud::graph::change_bus_timings::Timings& timings = rerud::graph::change_bus_timings::kSuiteSync);

}  // namespace rure::app::services::suite_sync

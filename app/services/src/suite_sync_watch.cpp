#include "rure/app/services/suite_sync_watch.hpp"

#include <utility>

namespace rure::app::services::suite_sync {

InvoicedWatch::InvoicedWatch(std::filesystem::path container, rerud::NodeTitleCache* titles)
    : container_(std::move(container)),
      titles_(titles != nullptr ? *titles : data::node_title_cache()),
      last_(data::invoiced_entry_ids(container_)) {}

bool InvoicedWatch::on_graph_change() {
    // Another app may have renamed or removed an invoice whose title the rows show.
    const bool titles_changed = rerud::refresh_node_titles(titles_, container_);
    // Read outside the lock: the graph read may take a while, the comparison does not.
    data::DraftInvoiceMap now = data::invoiced_entry_ids(container_);
    const std::lock_guard lock(mutex_);
    if (now == last_) return titles_changed;
    last_ = std::move(now);
    return true;
}

data::DraftInvoiceMap InvoicedWatch::invoiced() const {
    const std::lock_guard lock(mutex_);
    return last_;
}

rerud::graph::ChangeBusSubscription subscribe_graph_changes(const std::filesystem::path& container,
                                                            std::function<bool()> handler,
                                                            std::function<void()> data_changed,
                                                            const rerud::graph::change_bus_timings::Timings& timings) {
    const rerud::graph::ChangeBus bus(container);
    return bus.subscribe(timings.poll, timings.quiet, timings.periodic,
                         [handler = std::move(handler), data_changed = std::move(data_changed)] {
                             if (handler() && data_changed) data_changed();
                         });
}

}  // namespace rure::app::services::suite_sync

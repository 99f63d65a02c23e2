#include <rure/rerud/sync/invoices.hpp>

#include <rerud/base/log.hpp>
#include <rerud/graph/urn.hpp>

namespace rure::rerud::sync::invoices {

namespace graph = ::rerud::graph;

HostResult<void> save_invoice_writes(SuiteSync& sync, std::vector<PatchEntry> writes, std::string_view label) {
    std::vector<CatalogWrite> list(std::make_move_iterator(writes.begin()), std::make_move_iterator(writes.end()));
    auto saved = sync.save_catalog_writes(std::move(list));
    if (!saved) {
        ::rerud::base::log::get("rure_rerud::sync::invoices")
            ->error("Rerud {}: save failed: {}", label, saved.error().message);
    }
    return saved;
}

HostResult<std::optional<TimeEntry>> entry_for_urn(const SuiteSync& sync, std::string_view urn_text) {
    auto urn = graph::Urn::parse(urn_text);
    if (!urn || urn->app != graph::SuiteApp::rure || urn->type != "timeentry") return std::optional<TimeEntry>();
    return sync.host().entry(urn->id);
}

}  // namespace rure::rerud::sync::invoices

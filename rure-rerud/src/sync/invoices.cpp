#include <rure/rerud/sync/invoices.hpp>

#include <rerud/base/log.hpp>
#include <rure/rerud/sync/time_entries.hpp>

namespace rure::rerud::sync::invoices {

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
    const auto id = time_entries::entry_id_of(urn_text);
    if (!id) return std::optional<TimeEntry>();
    return sync.host().entry(std::string(*id));
}

}  // namespace rure::rerud::sync::invoices

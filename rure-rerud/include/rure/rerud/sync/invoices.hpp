// Invoices of the invoicing app on the app's time entries: "invoice.issued" stamps the
// entries with the invoice's URN and their frozen earnings, "invoice.canceled" clears them.
#pragma once

#include <rure/rerud/namespaces.hpp>

#include <optional>
#include <string_view>
#include <vector>

#include <rure/rerud/sync/service.hpp>

namespace rure::rerud::sync::invoices {

// Saves the writes; a failure is logged "Rerud {label}: save failed: {}" and returned.
HostResult<void> save_invoice_writes(SuiteSync& sync, std::vector<PatchEntry> writes, std::string_view label);

// The local entry of a time-entry URN of this app; none for any other URN.
HostResult<std::optional<TimeEntry>> entry_for_urn(const SuiteSync& sync, std::string_view urn_text);

}  // namespace rure::rerud::sync::invoices

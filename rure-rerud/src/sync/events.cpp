// The graph events the app acts on: catalog and engagement changes, finished and assigned
// meetings, issued and cancelled invoices. Every other event is handled without effect.
// Events of the meetings and invoicing apps are checked first: their sender and the shape of
// their payload; an event that fails the check is skipped with a warning.
#include <mutex>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include <rerud/base/log.hpp>
#include <rerud/graph/catalog.hpp>
#include <rerud/graph/graph_reader.hpp>
#include <rerud/graph/json.hpp>
#include <rerud/graph/projection_store.hpp>
#include <rerud/graph/property_records.hpp>
#include <rure/rerud/sync/catalog.hpp>
#include <rure/rerud/sync/invoices.hpp>
#include <rure/rerud/sync/meetings.hpp>
#include <rure/rerud/sync/reconcile.hpp>
#include <rure/rerud/sync/service.hpp>
#include <rure/rerud/sync/time_entries.hpp>

#include "failures.hpp"

namespace rure::rerud::sync {

namespace graph = ::rerud::graph;
using nlohmann::json;
using ::rerud::base::unexpected;

namespace {

auto events_log() { return ::rerud::base::log::get("rure_rerud::sync"); }

// An app-store failure as an event failure: "store unavailable: Rure store: {}".
EventFailure store_failure(const HostFailure& f) {
    return EventFailure{graph::GraphError::store_unavailable("Rure store: " + f.message).to_string(), f.transient};
}

// The payload when it is a JSON object.
std::optional<json> payload_object(std::string_view text) {
    json parsed = graph::parse_json_object_or_empty(text);
    if (!parsed.empty()) return parsed;
    // The reader gives an empty object for anything that is not an object; only "{}" is one.
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    if (i == text.size() || text[i] != '{') return std::nullopt;
    ++i;
    while (i < text.size() && is_space(text[i])) ++i;
    if (i == text.size() || text[i] != '}') return std::nullopt;
    ++i;
    while (i < text.size() && is_space(text[i])) ++i;
    if (i != text.size()) return std::nullopt;
    return parsed;
}

bool is_text_list(const json& value) {
    if (!value.is_array()) return false;
    for (const auto& element : value) {
        if (!element.is_string()) return false;
    }
    return true;
}

// Why the event may not be handled, or none when it may.
std::optional<std::string> shape_problem(const graph::GraphEvent& event) {
    const bool meeting = event.type == "meeting.completed" || event.type == "meeting.assigned";
    const bool invoice = event.type == "invoice.issued" || event.type == "invoice.canceled";
    if (!meeting && !invoice) return std::nullopt;
    const graph::SuiteApp sender = meeting ? graph::SuiteApp::riri : graph::SuiteApp::zuruz;
    if (event.app != sender) {
        return "sent by " + std::string(graph::suite_app_name(event.app)) + ", not by " +
               std::string(graph::suite_app_name(sender));
    }
    auto payload = payload_object(event.payloadJSON);
    if (!payload) return std::string("the payload is not a JSON object");
    // A meeting's times are not checked here: one without an end (or a length in whole seconds) is
    // booked as starting and ending at its start, for the user to correct.
    if (meeting) return std::nullopt;
    auto invoice_urn = payload->find("invoiceURN");
    if (invoice_urn == payload->end() || !invoice_urn->is_string() ||
        invoice_urn->get_ref<const std::string&>() != event.urn.to_string()) {
        return std::string("invoiceURN is not the event's URN");
    }
    auto entries = payload->find("entryURNs");
    if (entries == payload->end() || !is_text_list(*entries)) return std::string("entryURNs is not a list of texts");
    return std::nullopt;
}

bool is_meeting_urn(const graph::Urn& urn) { return urn.app == graph::SuiteApp::riri && urn.type == "meeting"; }
bool is_invoice_urn(const graph::Urn& urn) { return urn.app == graph::SuiteApp::zuruz && urn.type == "invoice"; }

}  // namespace

graph::Result<bool> SuiteSync::deleted_after(graph::CoreStore& core, std::int64_t seq, const graph::Urn& entry) {
    // One read of the log from the first asking event on, then only what was logged since: a
    // drain over a long log asks for many meetings, and a read per meeting to the log's end each
    // would cost the length of the log every time.
    if (entry_deletions_ && seq < entry_deletions_->from) entry_deletions_.reset();
    const std::int64_t after = entry_deletions_ ? entry_deletions_->logged.newest : seq;
    auto since = core.latest_events_after(after, "timeentry.deleted");
    if (!since) return graph::fail(std::move(since).error());
    if (!entry_deletions_) {
        entry_deletions_ = EntryDeletions{seq, std::move(*since)};
    } else {
        entry_deletions_->logged.newest = since->newest;
        for (auto& [urn, latest] : since->by_urn) entry_deletions_->logged.by_urn.insert_or_assign(urn, latest);
    }
    const auto& by_urn = entry_deletions_->logged.by_urn;
    const auto found = by_urn.find(entry.to_string());
    return found != by_urn.end() && found->second > seq;
}

bool SuiteSync::acts_on(const graph::GraphEvent& event) {
    const std::string& type = event.type;
    return type == "catalog.changed" || type == "engagement.updated" || type == "meeting.completed" ||
           type == "meeting.assigned" || type == "invoice.issued" || type == "invoice.canceled";
}

EventResult SuiteSync::handle_event(const graph::GraphEvent& event, graph::CoreStore& core,
                                    std::optional<graph::GraphReader>& catalog_reader) {
    if (!acts_on(event)) return {};
    const std::string& type = event.type;
    const bool meeting_event = type == "meeting.completed" || type == "meeting.assigned";
    const bool invoice_event = type == "invoice.issued" || type == "invoice.canceled";
    if ((meeting_event && !is_meeting_urn(event.urn)) || (invoice_event && !is_invoice_urn(event.urn))) return {};
    if (auto problem = shape_problem(event)) {
        events_log()->warn("rerud sync: event skipped: {} seq={} kind={}", *problem, event.seq, event.type);
        return {};
    }

    // A reader without a transaction open reads each time what was committed last: one for
    // many events finds what a reader opened for each would.
    const auto reader = [&]() -> graph::GraphReader& {
        if (!catalog_reader) catalog_reader.emplace(graph::GraphReader::open(container_));
        return *catalog_reader;
    };
    if (type == "catalog.changed") {
        if (auto applied = catalog::apply_catalog_states(*this, reader()); !applied) {
            return unexpected(EventFailure{graph::GraphError::store_unavailable(applied.error().message).to_string(),
                                           applied.error().transient});
        }
        if (event.urn.type == "org") {
            catalog::reconcile_customer(*this, reader(), event.urn.id);
        } else if (event.urn.type == "engagement") {
            (void)reconcile::materialize_engagement(*this, reader(), event.urn.id);
        }
        return {};
    }
    if (type == "engagement.updated") {
        if (event.urn.type == "engagement") (void)reconcile::materialize_engagement(*this, reader(), event.urn.id);
        return {};
    }

    const UtcDateTime now = UtcDateTime::now();
    if (type == "meeting.completed") {
        const meetings::MeetingEntry meeting = meetings::meeting_entry(event.payloadJSON, now);
        const std::string entry_id = "riri-" + event.urn.id;
        auto before = host_->entry(entry_id);
        if (!before) return unexpected(store_failure(before.error()));
        const bool existed = before->has_value();
        if (!existed) {
            // Read again from an earlier place in the log (a cursor lost or moved back), the
            // meeting was booked then and its entry deleted after: the deletion stands.
            auto deleted = deleted_after(core, event.seq, time_entries::entry_urn(entry_id));
            if (!deleted) return unexpected(event_failure(deleted.error()));
            if (*deleted) {
                events_log()->info("rerud sync: entry {} was deleted after this meeting was booked, not booked again",
                                   entry_id);
                return {};
            }
        }
        // A booked meeting keeps the entry as read: the import would only hand it back, or, after
        // the user deleted it since the read, insert it again.
        TimeEntry entry;
        if (existed) {
            entry = std::move(**before);
        } else {
            auto stored =
                host_->import_meeting_entry(MeetingImport{"riri", event.urn.id, meeting.title, meeting.start, meeting.end});
            if (!stored) return unexpected(store_failure(stored.error()));
            entry = std::move(*stored);
        }
        if (!existed) {
            PendingUplift batch;
            batch.entry_ids.insert(entry.id);
            queue_changes(std::move(batch));
        }
        if (entry.id.empty()) return {};
        // A retry finds the entry that the failed handling created; its event is still owed.
        if (!existed) unannounced_meetings_.insert(entry.id);
        const graph::Urn node_urn = time_entries::entry_urn(entry.id);
        if (auto added = core.add_edge(graph::GraphEdge::make(node_urn, event.urn, graph::EdgeType::For,
                                                              graph::SuiteApp::rure, now.to_sys()));
            !added) {
            return unexpected(event_failure(added.error()));
        }
        graph::GraphReader reader = graph::GraphReader::open(container_);
        auto related = load_client_and_project(entry.client_id, entry.project_id);
        if (!related) return unexpected(store_failure(related.error()));
        auto node = time_entries::time_entry_node(*this, entry, related->project ? &*related->project : nullptr,
                                                  related->client ? &*related->client : nullptr, now, &reader);
        if (!node) {
            node.emplace(node_urn, meeting.title, now.to_sys());
            node->timestamp = now.to_sys();
            const std::int64_t seconds = std::max<std::int64_t>(0, meeting.end.unix_seconds() - meeting.start.unix_seconds());
            node->subtitle = std::to_string(std::max<std::int64_t>(1, seconds / 60)) + " min";
            node->propsJSON = "{\"durationSeconds\":" + std::to_string(seconds) + "}";
        }
        auto projection = graph::ProjectionStore::open(container_, graph::SuiteApp::rure);
        if (!projection) return unexpected(event_failure(projection.error()));
        {
            // As for a pass: a removal of the entry since the import keeps its node out, and one
            // that comes later waits for the node and its event and deletes the node again.
            std::lock_guard<std::mutex> guard(deleted_.mutex);
            if (deleted_.ids.contains(entry.id)) {
                // No event is owed for it: the entry is gone, or one that came back is the queued
                // pass's to write and announce.
                unannounced_meetings_.erase(entry.id);
            } else {
                if (auto written = graph::catalog::with_catalog_lock(container_, *projection, *node); !written) {
                    return unexpected(event_failure(written.error()));
                }
                if (unannounced_meetings_.contains(entry.id)) {
                    if (auto appended = core.append_event("timeentry.created", node_urn, "{}", graph::SuiteApp::rure);
                        !appended) {
                        return unexpected(event_failure(appended.error()));
                    }
                    unannounced_meetings_.erase(entry.id);
                }
            }
        }
        change_bus_.post();
        return {};
    }

    if (type == "meeting.assigned") {
        const std::string entry_id = "riri-" + event.urn.id;
        auto entry = host_->entry(entry_id);
        if (!entry) return unexpected(store_failure(entry.error()));
        if (!*entry) return {};
        // A billed entry stays with the project and client it was invoiced under.
        if ((*entry)->is_invoiced()) {
            events_log()->info("rerud sync: entry {} stays on invoice {}, meeting assignment not applied", entry_id,
                               *(*entry)->kg_invoice_ref);
            return {};
        }
        const json payload = graph::parse_json_object_or_empty(event.payloadJSON);
        auto member = payload.find("engagementId");
        if (member == payload.end()) return {};
        PatchEntry patch{.id = entry_id};
        patch.updated_at = now;
        std::optional<std::string> wanted;
        if (member->is_null()) {
            patch.project_id = set_column<std::string>(std::nullopt);
            patch.client_id = set_column<std::string>(std::nullopt);
        } else if (member->is_string() && !member->get_ref<const std::string&>().empty()) {
            const std::string engagement_id = member->get<std::string>();
            auto project = host_->project_for_engagement(engagement_id);
            if (!project) return unexpected(store_failure(project.error()));
            if (!*project) *project = reconcile::materialize_engagement(*this, engagement_id);
            if (!*project) return {};
            patch.project_id = set_column<std::string>((*project)->id);
            patch.client_id = set_column((*project)->client_id);
            patch.billable = true;
            wanted = (*project)->kg_engagement_id;
        } else {
            return {};
        }
        if (auto saved = save_catalog_writes({patch}); !saved) return unexpected(store_failure(saved.error()));
        graph::GraphReader reader = graph::GraphReader::open(container_);
        if (auto aligned = time_entries::align_engagement_edge(core, reader, entry_id, wanted, now); !aligned) {
            return unexpected(event_failure(aligned.error()));
        }
        return {};
    }

    if (invoice_event) {
        const auto payload = graph::InvoiceEventPayload::parse(event.payloadJSON);
        const bool issued = type == "invoice.issued";
        std::unordered_set<std::string> handled;
        std::vector<PatchEntry> writes;
        for (const std::string& urn_text : payload.entryURNs) {
            auto found = invoices::entry_for_urn(*this, urn_text);
            if (!found) return unexpected(store_failure(found.error()));
            if (!*found) continue;
            TimeEntry& entry = **found;
            if (!handled.insert(entry.id).second) continue;
            if (!issued) {
                // Only the cancelled invoice's own stamp is withdrawn.
                if (entry.kg_invoice_ref != payload.invoiceURN) continue;
                PatchEntry patch{.id = entry.id};
                patch.frozen_earnings = set_column<double>(std::nullopt);
                patch.kg_invoice_ref = set_column<std::string>(std::nullopt);
                patch.updated_at = now;
                writes.push_back(std::move(patch));
                continue;
            }
            if (entry.kg_invoice_ref == payload.invoiceURN) continue;
            if (has_text(entry.kg_invoice_ref)) {
                // Billed by another invoice: that stamp stays.
                events_log()->info("rerud sync: entry {} stays on invoice {}, not stamped with {}", entry.id,
                               *entry.kg_invoice_ref, payload.invoiceURN);
                continue;
            }
            auto related = load_client_and_project(entry.client_id, entry.project_id);
            if (!related) return unexpected(store_failure(related.error()));
            entry.kg_invoice_ref = payload.invoiceURN;
            const double amount = figures_->earnings(
                PricedEntry{entry, related->project ? &*related->project : nullptr,
                            related->client ? &*related->client : nullptr},
                now, true);
            PatchEntry patch{.id = entry.id};
            patch.frozen_earnings = set_column<double>(amount);
            patch.kg_invoice_ref = set_column<std::string>(payload.invoiceURN);
            patch.updated_at = now;
            writes.push_back(std::move(patch));
        }
        if (auto saved = invoices::save_invoice_writes(*this, std::move(writes),
                                                       issued ? "handleInvoiceIssued" : "handleInvoiceCanceled");
            !saved) {
            return unexpected(store_failure(saved.error()));
        }
        return {};
    }
    return {};
}

}  // namespace rure::rerud::sync

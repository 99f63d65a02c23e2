#include "rure/app/integrations/companion/hooks.hpp"

#include <sys/utsname.h>

#include <limits>

#include <rerud/base/log.hpp>
#include <rerud/remote/companion/remote_folder.hpp>
#include <rerud/remote/hex.hpp>
#include <rerud/remote/noise.hpp>
#include <rerud/remote/payload.hpp>
#include <rerud/support/files.hpp>
#include <rure/app/ipc/views/service_results.hpp>
#include <rure/app/ipc/writer.hpp>
#include <rure/core/text.hpp>
#include <rure/storage/remote_entries.hpp>
#include <rure/storage/store.hpp>

namespace rure::app::integrations::companion {

namespace remote = rerud::remote;
using remote::desktop::ItemVerdict;

namespace {

const std::shared_ptr<spdlog::logger>& companion_hooks_log() {
    static const auto logger = rerud::base::log::get("rure_app::services::companion");
    return logger;
}

ItemVerdict companion_rejected(std::string_view text) { return ItemVerdict::rejected(std::string(text)); }

std::string_view companion_entry_refusal(remote::payload::RemoteTimeEntryError error) {
    using E = remote::payload::RemoteTimeEntryError;
    switch (error) {
        case E::EndNotAfterStart: return kEndBeforeStart;
        case E::LongerThanADay: return kLongerThanADay;
        case E::NoteTooLong: return kNoteTooLong;
        case E::Invalid: break;
    }
    return kUnreadableEntry;
}

// The store's own refusals that have a text for the phone.
std::optional<std::string_view> companion_store_refusal(const storage::StoreError& error) {
    const auto* validation = error.get_if<storage::ValidationError>();
    if (validation == nullptr) return std::nullopt;
    using K = storage::ValidationError::Kind;
    switch (validation->kind) {
        case K::StartTimeInFuture: return kInTheFuture;
        case K::InvalidTimeRange: return kEndBeforeStart;
        case K::DurationTooLong: return kLongerThanADay;
        default: return std::nullopt;
    }
}

storage::RemoteTimeEntry companion_store_entry(const remote::payload::RemoteTimeEntry& entry) {
    storage::RemoteTimeEntry out;
    out.uuid = entry.id.bytes;
    out.start = entry.start;
    out.end = entry.end;
    out.note = entry.note;
    out.project_id = entry.project_id;
    out.project_name = entry.project_name;
    return out;
}

// The stamp of a changed catalog: after the one last given out and after the one the phone holds,
// which, with the state file lost, is all that tells a stamp run ahead of the clock (changes
// within one second, a clock set back); a stamp no later would tell the phone it is current.
std::int64_t companion_next_stamp(std::int64_t now, const std::optional<CatalogState>& previous,
                                  std::optional<std::int64_t> have) {
    const auto after = [](std::int64_t stamp) {
        return stamp == std::numeric_limits<std::int64_t>::max() ? stamp : stamp + 1;
    };
    std::int64_t next = now;
    if (previous) next = std::max(next, after(previous->generated_at));
    if (have) next = std::max(next, after(*have));
    return next;
}

std::vector<std::uint8_t> companion_payload(const storage::remote::CompanionCatalog& catalog,
                                            std::int64_t generated_at) {
    remote::payload::CatalogPayload payload;
    payload.generated_at = generated_at;
    for (const auto& c : catalog.clients) payload.clients.push_back({c.id, c.name});
    for (const auto& p : catalog.projects) payload.projects.push_back({p.id, p.name, p.color, p.client_id});
    return payload.to_json();
}

}  // namespace

AppCompanionHooks::AppCompanionHooks(std::shared_ptr<CompanionState> state, Clock clock)
    : state_(std::move(state)), clock_(clock ? std::move(clock) : Clock([] { return core::time::UtcDateTime::now(); })) {}

bool AppCompanionHooks::accepts_kind(remote::ItemKind kind) { return kind == remote::ItemKind::TimeEntry; }

std::uint64_t AppCompanionHooks::max_item_size(remote::ItemKind /*kind*/) { return kMaxEntryBytes; }

std::optional<remote::wire::LaterCode> AppCompanionHooks::item_readiness() { return std::nullopt; }

ItemVerdict AppCompanionHooks::import_item(const remote::ItemMeta& item, const std::filesystem::path& staged_file) {
    if (item.plain_len > kMaxEntryBytes) return companion_rejected(kUnreadableEntry);
    auto content = rerud::support::read_file_if_exists(staged_file);
    if (!content || !*content) {
        const std::string why = content ? std::string("no such file") : content.error().to_string();
        companion_hooks_log()->error("rozad azozar: staged entry unreadable: {}", why);
        return companion_rejected(kStagedUnreadable);
    }
    if ((*content)->size() > kMaxEntryBytes) return companion_rejected(kUnreadableEntry);
    auto entry = remote::payload::RemoteTimeEntry::parse(**content);
    if (!entry) return companion_rejected(companion_entry_refusal(entry.error()));

    const storage::Store& store = state_->store();
    auto booked = storage::remote::book_received_entry(store, companion_store_entry(*entry), clock_());
    if (!booked) {
        if (auto text = companion_store_refusal(booked.error())) return companion_rejected(*text);
        companion_hooks_log()->error("rozad azozar: time entry not stored: {}", booked.error().text());
        if (booked.error().kind() == storage::StoreError::Kind::Validation) return companion_rejected(kNotStored);
        companion_hooks_log()->warn("rozad azozar: entry not stored yet: {}", kNotStored);
        return ItemVerdict::later(remote::wire::LaterCode::NotReady);
    }
    // Booked before (a phone that resends after a lost answer): stored, without a second notice.
    if (!std::holds_alternative<storage::RemoteAlreadyBooked>(booked->status) && state_->notice()) {
        state_->notice()->entry_booked(*booked);
    }
    if (auto durable = store.checkpoint_full(); !durable) {
        companion_hooks_log()->warn("rozad azozar: entry not durable yet: {}", durable.error().text());
        return ItemVerdict::later(remote::wire::LaterCode::NotReady);
    }
    return ItemVerdict::delivered();
}

std::string catalog_fingerprint_text(const storage::remote::CompanionCatalog& catalog) {
    // Appended piece by piece: GCC 12 takes the joined temporaries for an overlapping copy.
    std::string text = "[";
    text += ipc::to_json_text(catalog.clients);
    text += ',';
    text += ipc::to_json_text(catalog.projects);
    text += ']';
    return text;
}

std::optional<std::pair<std::int64_t, std::vector<std::uint8_t>>> AppCompanionHooks::catalog(
    std::optional<std::int64_t> have) {
    const core::time::UtcDateTime now = clock_();
    auto items = storage::remote::catalog_items(state_->store(), now);
    if (!items) {
        companion_hooks_log()->warn("rozad azozar: catalog not built: {}", items.error().text());
        return std::nullopt;
    }
    const std::string text = catalog_fingerprint_text(*items);
    const auto digest = remote::noise::sha256(
        remote::noise::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    const std::string fingerprint = remote::hex_lower(digest);

    // The stamp is decided and handed out under one lock: two requests never share a stamp for
    // different content.
    const std::int64_t generated_at = state_->with_catalog_state([&](std::optional<CatalogState>& held) {
        if (held && held->fingerprint == fingerprint) return held->generated_at;
        CatalogState next{fingerprint, companion_next_stamp(now.unix_seconds(), held, have)};
        if (auto written = rerud::support::write_atomic(state_->catalog_state_path(), ipc::to_json_text(next));
            !written) {
            companion_hooks_log()->warn("rozad azozar: catalog state not saved: {}", written.error().to_string());
        }
        held = next;
        return next.generated_at;
    });
    if (have && *have >= generated_at) return std::nullopt;
    return std::make_pair(generated_at, companion_payload(*items, generated_at));
}

rerud::base::expected<std::optional<std::string>, std::string> RemoteSecrets::get(std::string_view name) {
    return keyring_->store().read(kSecretService, name);
}

rerud::base::expected<void, std::string> RemoteSecrets::set(std::string_view name, std::string_view value) {
    return keyring_->store().write(kSecretService, name, value);
}

rerud::base::expected<void, std::string> RemoteSecrets::remove(std::string_view name) {
    return keyring_->store().remove(kSecretService, name);
}

std::string desktop_name() {
    struct utsname names {};
    std::optional<std::string> node;
    if (::uname(&names) == 0 && core::text::is_valid_utf8(names.nodename)) node = std::string(names.nodename);
    return remote::companion::clean_desktop_name(node);
}

}  // namespace rure::app::integrations::companion

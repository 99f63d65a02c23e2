// What the phone companion asks of Rure, answered over the app's store: only time entries are
// taken, at most 64 KiB each; a received entry is checked, booked once under its phone id and
// made durable before the phone may drop it; the catalog of clients and projects keeps its
// generation stamp `generatedAt` in "catalog-state.json" and moves it only when the content
// changes. Also the companion's keys in the app's credential store (service
// "app.ziduve.rure.remote") and the name under which this computer shows on the phone.
//
// Texts that go back to the phone are German and fixed; log lines use the target
// `rure_app::services::companion`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <rerud/remote/companion/companion.hpp>
#include <rerud/remote/companion/hooks.hpp>
#include <rure/app/integrations/companion/catalog_state.hpp>
#include <rure/core/time.hpp>
#include <rure/storage/backup/keyring.hpp>
#include <rure/storage/remote_entries.hpp>

namespace rure::app::integrations::companion {

inline constexpr std::uint64_t kMaxEntryBytes = 65536;
inline constexpr std::string_view kSecretService = "app.ziduve.rure.remote";

// The phone's texts.
inline constexpr std::string_view kUnreadableEntry = "Unlesbare Zeit.";
inline constexpr std::string_view kStagedUnreadable = "Rure konnte die Zeit nicht lesen. Sie bleibt auf dem Handy.";
inline constexpr std::string_view kEndBeforeStart = "Das Ende liegt vor dem Beginn.";
inline constexpr std::string_view kLongerThanADay = "Die Zeit ist länger als 24 Stunden.";
inline constexpr std::string_view kNoteTooLong = "Die Notiz ist zu lang.";
inline constexpr std::string_view kInTheFuture = "Die Zeit liegt in der Zukunft. Bitte die Uhrzeit des Handys prüfen.";
inline constexpr std::string_view kNotStored = "Rure konnte die Zeit nicht speichern. Sie bleibt auf dem Handy.";

class AppCompanionHooks final : public rerud::remote::companion::CompanionHooks {
public:
    using Clock = std::function<core::time::UtcDateTime()>;
    // `clock`: the current UTC time (tests move it by hand).
    explicit AppCompanionHooks(std::shared_ptr<CompanionState> state, Clock clock = nullptr);

    bool accepts_kind(rerud::remote::ItemKind kind) override;
    rerud::remote::desktop::ItemVerdict import_item(const rerud::remote::ItemMeta& item,
                                                    const std::filesystem::path& staged_file) override;
    std::optional<rerud::remote::wire::LaterCode> item_readiness() override;
    std::uint64_t max_item_size(rerud::remote::ItemKind kind) override;
    std::optional<std::pair<std::int64_t, std::vector<std::uint8_t>>> catalog(std::optional<std::int64_t> have) override;

private:
    std::shared_ptr<CompanionState> state_;
    Clock clock_;
};

// The compact JSON array [clients, projects] the catalog's fingerprint is the SHA-256 of.
std::string catalog_fingerprint_text(const storage::remote::CompanionCatalog& catalog);

// The companion's named secrets as entries of the app's credential store under the service
// "app.ziduve.rure.remote", the name as the account (the desktop's Secret Service, or the
// in-memory table when the app keeps its secrets in memory).
class RemoteSecrets final : public rerud::remote::companion::CredentialStore {
public:
    explicit RemoteSecrets(std::shared_ptr<storage::backup::keyring::KeyringHandle> keyring)
        : keyring_(std::move(keyring)) {}

    rerud::base::expected<std::optional<std::string>, std::string> get(std::string_view name) override;
    rerud::base::expected<void, std::string> set(std::string_view name, std::string_view value) override;
    rerud::base::expected<void, std::string> remove(std::string_view name) override;

private:
    std::shared_ptr<storage::backup::keyring::KeyringHandle> keyring_;
};

// The kernel's node name (uname) cleaned by the companion's name rule; "Dieser Rechner" when it
// is not UTF-8 or nothing is left.
std::string desktop_name();

}  // namespace rure::app::integrations::companion

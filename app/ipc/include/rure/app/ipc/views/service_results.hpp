// The results of the settings panes for webhooks, AI-tool integrations, the MCP server,
// backups, updates and the phone companion, and the companion's catalog rows. No record
// carries a secret, a password or a key: a webhook only says whether it has a secret.
// Written only, never read back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <rure/app/ipc/enums.hpp>
#include <rure/core/record.hpp>
#include <rure/core/time.hpp>
#include <rure/storage/backup/format.hpp>
#include <rure/storage/remote_entries.hpp>

namespace rure::app::ipc {

using core::time::UtcDateTime;
// What a backup holds, and the companion's catalog rows: the store's records, described here.
using storage::backup::BackupSummary;
using storage::remote::CompanionCatalogClient;
using storage::remote::CompanionCatalogProject;

enum class WebhookTestOutcome : std::uint8_t { success, httpError, invalidUrl, error };
enum class BackupSource : std::uint8_t { rure, macos };
enum class PairingState : std::uint8_t { waiting, expired, active };

struct WebhookLastDelivery {
    DeliveryStatus status = DeliveryStatus::pending;
    std::optional<std::int32_t> response_code;
    std::optional<UtcDateTime> at;
    bool operator==(const WebhookLastDelivery&) const = default;
};

struct Webhook {
    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> url;
    std::vector<WebhookEvent> events;
    bool is_active = false;
    std::int32_t retry_attempts = 0;
    std::int32_t timeout_ms = 0;
    bool has_secret = false;
    std::optional<UtcDateTime> created_at;
    std::optional<UtcDateTime> updated_at;
    std::optional<WebhookLastDelivery> last_delivery;
    bool operator==(const Webhook&) const = default;
};

struct WebhookDelivery {
    std::string id;
    std::optional<std::string> webhook_id;
    std::optional<std::string> event;
    std::optional<DeliveryStatus> status;
    std::int32_t attempts = 0;
    std::optional<std::int32_t> response_code;
    std::optional<std::string> response_body;
    std::optional<UtcDateTime> created_at;
    std::optional<UtcDateTime> last_attempt_at;
    std::optional<UtcDateTime> next_retry_at;
    bool operator==(const WebhookDelivery&) const = default;
};

struct WebhookTestResult {
    WebhookTestOutcome kind = WebhookTestOutcome::error;
    std::optional<std::int32_t> status_code;
    std::optional<std::string> message;
    bool operator==(const WebhookTestResult&) const = default;
};

struct AgentToolStatus {
    AgentTool tool = AgentTool::claude;
    std::string display_name;
    bool detected = false;
    bool enabled = false;
    std::int32_t idle_minutes = 0;
    std::optional<std::string> config_path;
    std::optional<std::string> error;
    bool operator==(const AgentToolStatus&) const = default;
};

struct AgentToolResult {
    bool ok = false;
    std::optional<std::string> message;
    bool operator==(const AgentToolResult&) const = default;
};

struct McpClientStatus {
    McpClient client = McpClient::claudeDesktop;
    std::string display_name;
    bool installed = false;
    bool available = false;
    std::string config_path;
    bool operator==(const McpClientStatus&) const = default;
};

struct McpStatus {
    bool bundled = false;
    std::optional<std::string> runtime_path;
    std::vector<McpClientStatus> clients;
    bool operator==(const McpStatus&) const = default;
};

struct BackupFileInfo {
    std::string path;
    bool encrypted = false;
    BackupSummary summary;
    BackupSource source = BackupSource::rure;
    bool operator==(const BackupFileInfo&) const = default;
};

struct UpdateCheckResult {
    bool available = false;
    std::optional<std::string> version;
    std::optional<std::string> notes;
    std::optional<std::string> message;
    bool operator==(const UpdateCheckResult&) const = default;
};

struct CompanionPairing {
    std::string id;
    PairingState state = PairingState::waiting;
    std::optional<std::string> device_name;
    std::int64_t created_at = 0;
    std::int64_t expires_at = 0;
    std::optional<std::int64_t> claimed_at;
    std::optional<std::int64_t> last_seen_at;
    std::optional<std::string> claim_code;
    bool operator==(const CompanionPairing&) const = default;
};

struct PairingOffer {
    std::string id;
    std::string qr_svg;
    std::int64_t expires_at = 0;
    bool operator==(const PairingOffer&) const = default;
};

struct CompanionStatus {
    bool enabled = false;
    bool listening = false;
    std::optional<std::uint16_t> port;
    std::optional<std::string> error;
    std::uint32_t received_this_session = 0;
    std::vector<CompanionPairing> pairings;
    bool operator==(const CompanionStatus&) const = default;
};

}  // namespace rure::app::ipc

namespace rure::core::record {

template <>
struct Describe<app::ipc::WebhookTestOutcome> {
    static constexpr auto value =
        enumeration<app::ipc::WebhookTestOutcome>({"success", "httpError", "invalidUrl", "error"});
};
template <>
struct Describe<app::ipc::BackupSource> {
    static constexpr auto value = enumeration<app::ipc::BackupSource>({"rure", "macos"});
};
template <>
struct Describe<app::ipc::PairingState> {
    static constexpr auto value = enumeration<app::ipc::PairingState>({"waiting", "expired", "active"});
};

template <>
struct Describe<app::ipc::WebhookLastDelivery> {
    using R = app::ipc::WebhookLastDelivery;
    static constexpr auto value = record<R>("WebhookLastDelivery", field("status", &R::status),
                                            field("responseCode", &R::response_code), field("at", &R::at));
};
template <>
struct Describe<app::ipc::Webhook> {
    using R = app::ipc::Webhook;
    static constexpr auto value = record<R>(
        "Webhook", field("id", &R::id), field("name", &R::name), field("url", &R::url), field("events", &R::events),
        field("isActive", &R::is_active), field("retryAttempts", &R::retry_attempts),
        field("timeoutMs", &R::timeout_ms), field("hasSecret", &R::has_secret), field("createdAt", &R::created_at),
        field("updatedAt", &R::updated_at), field("lastDelivery", &R::last_delivery));
};
template <>
struct Describe<app::ipc::WebhookDelivery> {
    using R = app::ipc::WebhookDelivery;
    static constexpr auto value = record<R>(
        "WebhookDelivery", field("id", &R::id), field("webhookId", &R::webhook_id), field("event", &R::event),
        field("status", &R::status), field("attempts", &R::attempts), field("responseCode", &R::response_code),
        field("responseBody", &R::response_body), field("createdAt", &R::created_at),
        field("lastAttemptAt", &R::last_attempt_at), field("nextRetryAt", &R::next_retry_at));
};
template <>
struct Describe<app::ipc::WebhookTestResult> {
    using R = app::ipc::WebhookTestResult;
    static constexpr auto value = record<R>("WebhookTestResult", field("kind", &R::kind),
                                            field("statusCode", &R::status_code), field("message", &R::message));
};
template <>
struct Describe<app::ipc::AgentToolStatus> {
    using R = app::ipc::AgentToolStatus;
    static constexpr auto value = record<R>(
        "AgentToolStatus", field("tool", &R::tool), field("displayName", &R::display_name),
        field("detected", &R::detected), field("enabled", &R::enabled), field("idleMinutes", &R::idle_minutes),
        field("configPath", &R::config_path), field("error", &R::error));
};
template <>
struct Describe<app::ipc::AgentToolResult> {
    using R = app::ipc::AgentToolResult;
    static constexpr auto value = record<R>("AgentToolResult", field("ok", &R::ok), field("message", &R::message));
};
template <>
struct Describe<app::ipc::McpClientStatus> {
    using R = app::ipc::McpClientStatus;
    static constexpr auto value = record<R>(
        "McpClientStatus", field("client", &R::client), field("displayName", &R::display_name),
        field("installed", &R::installed), field("available", &R::available), field("configPath", &R::config_path));
};
template <>
struct Describe<app::ipc::McpStatus> {
    using R = app::ipc::McpStatus;
    static constexpr auto value = record<R>("McpStatus", field("bundled", &R::bundled),
                                            field("runtimePath", &R::runtime_path), field("clients", &R::clients));
};
template <>
struct Describe<storage::backup::BackupSummary> {
    using R = storage::backup::BackupSummary;
    static constexpr auto value = record<R>(
        "BackupSummary", field("clients", &R::clients), field("projects", &R::projects),
        field("entries", &R::entries), field("earliest", &R::earliest), field("latest", &R::latest),
        field("createdAt", &R::created_at), field("appVersion", &R::app_version),
        field("modelVersion", &R::model_version));
};
template <>
struct Describe<app::ipc::BackupFileInfo> {
    using R = app::ipc::BackupFileInfo;
    static constexpr auto value = record<R>("BackupFileInfo", field("path", &R::path),
                                            field("encrypted", &R::encrypted), field("summary", &R::summary),
                                            field("source", &R::source));
};
template <>
struct Describe<app::ipc::UpdateCheckResult> {
    using R = app::ipc::UpdateCheckResult;
    static constexpr auto value = record<R>("UpdateCheckResult", field("available", &R::available),
                                            field("version", &R::version), field("notes", &R::notes),
                                            field("message", &R::message));
};
template <>
struct Describe<storage::remote::CompanionCatalogClient> {
    using R = storage::remote::CompanionCatalogClient;
    static constexpr auto value =
        record<R>("CompanionCatalogClient", field("id", &R::id), field("name", &R::name));
};
template <>
struct Describe<storage::remote::CompanionCatalogProject> {
    using R = storage::remote::CompanionCatalogProject;
    static constexpr auto value = record<R>("CompanionCatalogProject", field("id", &R::id), field("name", &R::name),
                                            field("color", &R::color), field("clientId", &R::client_id));
};
template <>
struct Describe<app::ipc::CompanionPairing> {
    using R = app::ipc::CompanionPairing;
    static constexpr auto value = record<R>(
        "CompanionPairing", field("id", &R::id), field("state", &R::state), field("deviceName", &R::device_name),
        field("createdAt", &R::created_at), field("expiresAt", &R::expires_at), field("claimedAt", &R::claimed_at),
        field("lastSeenAt", &R::last_seen_at), field("claimCode", &R::claim_code));
};
template <>
struct Describe<app::ipc::PairingOffer> {
    using R = app::ipc::PairingOffer;
    static constexpr auto value = record<R>("PairingOffer", field("id", &R::id), field("qrSvg", &R::qr_svg),
                                            field("expiresAt", &R::expires_at));
};
template <>
struct Describe<app::ipc::CompanionStatus> {
    using R = app::ipc::CompanionStatus;
    static constexpr auto value = record<R>(
        "CompanionStatus", field("enabled", &R::enabled), field("listening", &R::listening), field("port", &R::port),
        field("error", &R::error), field("pairings", &R::pairings),
        field("receivedThisSession", &R::received_this_session));
};

}  // namespace rure::core::record

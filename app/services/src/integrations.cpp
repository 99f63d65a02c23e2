#include "rure/app/services/integrations.hpp"

#include <cerrno>
#include <mutex>
#include <utility>

#include <rerud/ai/atomic_file.hpp>
#include <rerud/base/log.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/graph/text.hpp>
#include <rerud/mcp/setup/host_env.hpp>
#include <rerud/mcp/setup/registration.hpp>
#include <rerud/mcp/setup/runtime.hpp>

namespace rure::app::services::integrations {

namespace {

namespace fs = std::filesystem;
namespace setup = ::rerud::mcp::setup;

auto integrations_log() { return ::rerud::base::log::get(std::string(kServicesLogTarget)); }

struct ChosenOverrides {
    std::mutex mutex;
    SetupOverrides overrides;
};

ChosenOverrides& chosen_overrides() {
    static ChosenOverrides shared;
    return shared;
}

SetupOverrides current_overrides() {
    ChosenOverrides& chosen = chosen_overrides();
    const std::lock_guard lock(chosen.mutex);
    return chosen.overrides;
}

std::optional<fs::path> running_program_folder() {
    if (auto folder = current_overrides().program_folder) return folder;
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !program.has_parent_path()) return std::nullopt;
    return program.parent_path();
}

// A refusal of the build-variant guard, as the setup's error.
std::optional<McpSetupError> integration_refusal(const Guard& guard, std::string_view operation) {
    if (!guard) return std::nullopt;
    auto refusal = guard(operation);
    if (!refusal) return std::nullopt;
    return McpSetupError::io(::rerud::graph::IoError::custom(EPERM, std::move(*refusal)));
}

// The container's runtime program when it is a regular file.
std::optional<fs::path> integration_installed_runtime(const McpSetup& setup) {
    if (!setup.container_dir) return std::nullopt;
    fs::path program = setup::runtime_program_path(setup::RuntimeDir::of_container(*setup.container_dir).path);
    if (!::rerud::ai::is_regular_file_at(program)) return std::nullopt;
    return program;
}

}  // namespace

std::optional<fs::path> source_runtime_path() {
    const auto folder = running_program_folder();
    if (!folder) return std::nullopt;
    fs::path shipped = *folder / setup::kRuntimeProgramName;
    if (!::rerud::ai::is_regular_file_at(shipped)) return std::nullopt;
    return shipped;
}

void set_setup_overrides(SetupOverrides overrides) {
    ChosenOverrides& chosen = chosen_overrides();
    const std::lock_guard lock(chosen.mutex);
    chosen.overrides = std::move(overrides);
}

SetupResult<McpSetup> mcp_setup(const Guard& guard) {
    if (auto refusal = integration_refusal(guard, kMcpSetupOperation)) return setup::setup_fail(std::move(*refusal));
    std::optional<fs::path> container;
    if (auto located = ::rerud::graph::RerudContainer::locate()) container = std::move(*located);
    auto env = setup::HostEnv::detect();
    if (!env) return setup::setup_fail(McpSetupError::Kind::HomeUnavailable);
    return McpSetup{.env = std::move(*env),
                    .runtime_version = setup::kShippedRuntimeVersion,
                    .container_dir = std::move(container),
                    .shipped_runtime = source_runtime_path(),
                    .runtime_lock_wait = current_overrides().runtime_lock_wait.value_or(setup::kRuntimeLockWait)};
}

ipc::McpStatus mcp_status(const McpSetup& setup) {
    const setup::McpStatus facts = setup::mcp_status(setup, kServicesLogTarget);
    ipc::McpStatus status;
    status.bundled = facts.bundled;
    status.runtime_path = facts.runtimePath;
    for (const setup::McpClientStatus& client : facts.clients) {
        status.clients.push_back(ipc::McpClientStatus{wire_client(client.client), client.displayName, client.installed,
                                                      client.available, client.configPath});
    }
    return status;
}

std::string mcp_error_text(std::string_view language, const TextLookup& texts, const McpSetupError& error) {
    switch (error.kind()) {
        case McpSetupError::Kind::Malformed: return texts(language, "settings.mcp.error.malformed");
        case McpSetupError::Kind::NotBundled: return texts(language, "settings.mcp.notBundled");
        case McpSetupError::Kind::Io: return error.io_error().to_string();
        default: return error.to_string();
    }
}

setup::McpClient setup_client(ipc::McpClient client) noexcept {
    switch (client) {
        case ipc::McpClient::claudeDesktop: return setup::McpClient::claudeDesktop;
        case ipc::McpClient::claudeCode: return setup::McpClient::claudeCode;
        case ipc::McpClient::cursor: return setup::McpClient::cursor;
        case ipc::McpClient::codex: return setup::McpClient::codex;
        case ipc::McpClient::vscode: return setup::McpClient::vscode;
        case ipc::McpClient::windsurf: return setup::McpClient::windsurf;
    }
    return setup::McpClient::claudeDesktop;
}

ipc::McpClient wire_client(setup::McpClient client) noexcept {
    switch (client) {
        case setup::McpClient::claudeDesktop: return ipc::McpClient::claudeDesktop;
        case setup::McpClient::claudeCode: return ipc::McpClient::claudeCode;
        case setup::McpClient::cursor: return ipc::McpClient::cursor;
        case setup::McpClient::codex: return ipc::McpClient::codex;
        case setup::McpClient::vscode: return ipc::McpClient::vscode;
        case setup::McpClient::windsurf: return ipc::McpClient::windsurf;
    }
    return ipc::McpClient::claudeDesktop;
}

SetupResult<fs::path> agent_hooks_runtime(const McpSetup& setup, const Guard& guard) {
    if (auto refusal = integration_refusal(guard, kMcpSetupOperation)) return setup::setup_fail(std::move(*refusal));
    if (!setup.shipped_runtime) return setup::setup_fail(McpSetupError::Kind::NotBundled);
    if (!setup.container_dir) return setup::setup_fail(McpSetupError::Kind::ContainerUnavailable);
    setup::RuntimeDir dir = setup::RuntimeDir::of_container(*setup.container_dir);
    dir.lock_timeout = setup.runtime_lock_wait;
    const auto outcome = setup::install_runtime(dir, *setup.shipped_runtime, setup.runtime_version);
    if (!outcome) return setup::setup_fail(outcome.error());
    integrations_log()->info("MCP runtime for the agent hooks result={}", setup::runtime_outcome_name(*outcome));
    return setup::runtime_program_path(dir.path);
}

std::optional<fs::path> statusline_runtime(const std::optional<McpSetup>& setup, const Guard& guard) {
    if (!setup) return std::nullopt;
    auto runtime = agent_hooks_runtime(*setup, guard);
    if (runtime) return std::move(*runtime);
    integrations_log()->warn("status line runtime not installed: {}", runtime.error().to_string());
    return integration_installed_runtime(*setup);
}

}  // namespace rure::app::services::integrations

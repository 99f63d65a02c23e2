#include <rerud/mcp/setup/registration.hpp>

#include <algorithm>
#include <cctype>

#include <rerud/ai/atomic_file.hpp>
#include <rerud/ai/tool_config.hpp>
#include <rerud/base/log.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/graph/text.hpp>
#include <rerud/mcp/setup/runtime.hpp>

namespace rerud::mcp::setup {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> setup_log(std::string_view target = kSetupLogTarget) {
    return rerud::base::log::get(std::string(target));
}

std::string path_text(const fs::path& path) { return rerud::graph::text::to_utf8_lossy(path.native()); }

// The non-empty components of a slash-separated path.
std::vector<std::string_view> registration_components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i <= path.size()) {
        const std::size_t slash = path.find('/', i);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > i) parts.push_back(path.substr(i, end - i));
        if (slash == std::string_view::npos) break;
        i = slash + 1;
    }
    return parts;
}

bool registration_absolute(std::string_view path) { return path.starts_with('/'); }

// An entry names the runtime and the container with their own bytes; a folder whose name is not
// UTF-8 text cannot be written into a client's file without naming another folder.
SetupResult<void> check_nameable(const fs::path& container) {
    if (auto checked = rerud::ai::check_utf8_path(container); !checked) {
        return setup_fail(McpSetupError::io(checked.error().io_error()));
    }
    return {};
}

}  // namespace

installer::McpServerEntry server_entry(const fs::path& container, const fs::path& runtime_program) {
    installer::McpServerEntry entry{kServerName, path_text(runtime_program), {}};
    if (!rerud::graph::RerudContainer::is_default_dir(container)) {
        entry.env.emplace_back(kContainerVariable, path_text(container));
    }
    return entry;
}

bool is_managed_command(std::string_view old_command, const fs::path& shipped, const fs::path& runtime_dir) {
    const auto old_parts = registration_components(old_command);
    const std::string runtime_text = runtime_dir.native();
    const auto runtime_parts = registration_components(runtime_text);
    if (registration_absolute(old_command) == registration_absolute(runtime_text) &&
        old_parts.size() >= runtime_parts.size() &&
        std::equal(runtime_parts.begin(), runtime_parts.end(), old_parts.begin())) {
        return false;
    }
    const std::string shipped_text = shipped.native();
    if (registration_absolute(old_command) == registration_absolute(shipped_text) &&
        old_parts == registration_components(shipped_text)) {
        return true;
    }
    const std::size_t cut = old_command.find_last_of("/\\");
    std::string last(cut == std::string_view::npos ? old_command : old_command.substr(cut + 1));
    for (char& c : last) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (last == "riri-mcp" || last == "riri-mcp.exe") return true;
    if (last == "rerud-mcp") return old_command.find("/.mount_") != std::string_view::npos;
    return false;
}

SetupResult<fs::path> prepare_runtime(const fs::path& container, const McpSetup& setup, const fs::path& shipped,
                                      std::string_view version) {
    // The refresh writes the same entry as a registration: one naming another folder would
    // replace a working entry with one the client cannot start.
    RERUD_TRY(check_nameable(container));
    RuntimeDir dir = RuntimeDir::of_container(container);
    dir.lock_timeout = setup.runtime_lock_wait;
    auto outcome = install_runtime(dir, shipped, version);
    if (!outcome) return setup_fail(outcome.error());
    setup_log()->info("MCP runtime prepared result={}", runtime_outcome_name(*outcome));
    const fs::path program = runtime_program_path(dir.path);
    const auto entry = server_entry(container, program);
    for (McpClient client : kAllClients) {
        const auto old_command = installer::registered_command(setup, kServerName, client);
        if (!old_command || *old_command == entry.command) continue;
        if (!is_managed_command(*old_command, shipped, dir.path)) continue;
        if (auto written = installer::write_server_entry(setup, entry, client, installer::kLegacyNames); !written) {
            // A file that cannot be understood is left to its owner, as the JSON clients' are.
            if (written.error().is(McpSetupError::Kind::Malformed)) continue;
            return setup_fail(written.error());
        }
    }
    return program;
}

SetupResult<fs::path> register_client(const fs::path& container, const McpSetup& setup, McpClient client,
                                      const fs::path& shipped, std::string_view version) {
    auto program = prepare_runtime(container, setup, shipped, version);
    if (!program) return program;
    if (auto written = installer::write_server_entry(setup, server_entry(container, *program), client,
                                                     installer::kLegacyNames);
        !written) {
        return setup_fail(written.error());
    }
    setup_log()->info("MCP server registered for {}", display_name(client));
    return program;
}

std::vector<McpClientStatus> client_statuses(const McpSetup& setup) {
    std::vector<McpClientStatus> list;
    for (McpClient client : kAllClients) {
        list.push_back(McpClientStatus{client, std::string(display_name(client)),
                                       installer::is_registered(setup, kServerName, client),
                                       is_available(setup.env, client), path_text(config_path(setup.env, client))});
    }
    return list;
}

SetupResult<void> install_for_client(const McpSetup& setup, McpClient client, std::string_view log_target) {
    auto run = [&]() -> SetupResult<void> {
        if (!setup.shipped_runtime) return setup_fail(McpSetupError::Kind::NotBundled);
        if (!setup.container_dir) return setup_fail(McpSetupError::Kind::ContainerUnavailable);
        auto program = register_client(*setup.container_dir, setup, client, *setup.shipped_runtime,
                                       setup.runtime_version);
        if (!program) return setup_fail(program.error());
        return {};
    };
    auto result = run();
    if (!result) setup_log(log_target)->warn("MCP install for {} failed: {}", display_name(client), result.error().to_string());
    return result;
}

SetupResult<bool> uninstall_for_client(const McpSetup& setup, McpClient client, std::string_view log_target) {
    auto removed = installer::remove_server_entry(setup, kServerName, client);
    if (removed) setup_log(log_target)->info("MCP entry for {} removed: {}", display_name(client), *removed);
    return removed;
}

McpStatus mcp_status(const McpSetup& setup, std::string_view log_target) {
    McpStatus status;
    status.bundled = setup.shipped_runtime.has_value();
    if (setup.shipped_runtime) {
        SetupResult<fs::path> prepared = setup_fail(McpSetupError::Kind::ContainerUnavailable);
        if (setup.container_dir) {
            prepared = prepare_runtime(*setup.container_dir, setup, *setup.shipped_runtime, setup.runtime_version);
        }
        if (!prepared) setup_log(log_target)->warn("MCP runtime not prepared: {}", prepared.error().to_string());
    }
    if (setup.container_dir) {
        const fs::path program = runtime_program_path(RuntimeDir::of_container(*setup.container_dir).path);
        if (rerud::ai::is_regular_file_at(program)) status.runtimePath = path_text(program);
    }
    status.clients = client_statuses(setup);
    return status;
}

}  // namespace rerud::mcp::setup

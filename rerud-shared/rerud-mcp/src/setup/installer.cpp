#include <rerud/mcp/setup/installer.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <nlohmann/json.hpp>

#include <rerud/ai/atomic_file.hpp>
#include <rerud/base/fd_io.hpp>
#include <rerud/base/log.hpp>
#include <rerud/graph/json.hpp>
#include <rerud/graph/text.hpp>
#include <rerud/graph/uuid.hpp>

#include "codex_toml.hpp"

namespace rerud::mcp::setup::installer {

namespace fs = std::filesystem;
using nlohmann::json;
using rerud::graph::IoError;

namespace {

// A read-change-write that finds the file changed before its rename is done once more.
constexpr int kInstallerWriteAttempts = 2;

bool installer_is_blank(std::string_view text) {
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
    }
    return true;
}

// The file as UTF-8 text; nothing for a missing file.
rerud::base::expected<std::optional<std::string>, IoError> installer_read(const fs::path& path) {
    auto bytes = rerud::ai::read_file_if_exists(path);
    if (!bytes) return bytes;
    if (*bytes && !rerud::graph::text::is_valid_utf8(**bytes)) {
        return rerud::base::unexpected(IoError::custom(EILSEQ, "stream did not contain valid UTF-8"));
    }
    return bytes;
}

const char* servers_member(McpClient client) { return client == McpClient::vscode ? "servers" : "mcpServers"; }

bool entry_has_type(McpClient client) { return client == McpClient::claudeCode || client == McpClient::vscode; }

std::string installer_json_text(const json& object) {
    std::string out = rerud::graph::to_sorted_json_string(object, rerud::graph::json_flags::pretty);
    out += '\n';
    return out;
}

json entry_object(const McpServerEntry& entry, McpClient client) {
    json object = json::object();
    object["command"] = entry.command;
    if (!entry.env.empty()) {
        json env = json::object();
        for (const auto& [key, value] : entry.env) env[key] = value;
        object["env"] = std::move(env);
    }
    if (entry_has_type(client)) object["type"] = "stdio";
    return object;
}

// The new text of a JSON file, or Malformed.
SetupResult<std::string> json_with_entry(const std::optional<std::string>& previous, const McpServerEntry& entry,
                                         McpClient client, const std::vector<std::string>& names_to_remove) {
    json object = json::object();
    if (previous && !installer_is_blank(*previous)) {
        auto parsed = rerud::graph::parse_json_object(*previous);
        if (!parsed) return setup_fail(McpSetupError::Kind::Malformed);
        object = std::move(*parsed);
    }
    const char* member = servers_member(client);
    json servers = json::object();
    if (auto it = object.find(member); it != object.end() && it->is_object()) servers = std::move(*it);
    for (const auto& name : names_to_remove) {
        if (name != entry.name) servers.erase(name);
    }
    servers[entry.name] = entry_object(entry, client);
    object[member] = std::move(servers);
    return installer_json_text(object);
}

SetupResult<std::string> toml_with_entry(const std::optional<std::string>& previous, const McpServerEntry& entry,
                                         const std::vector<std::string>& names_to_remove) {
    const std::string text = previous.value_or(std::string());
    if (!is_valid_toml(text)) return setup_fail(McpSetupError::Kind::Malformed);
    std::vector<std::string> names = names_to_remove;
    names.insert(names.begin(), entry.name);
    auto removal = codex_toml::remove_tables(text, names);
    codex_toml::drop_trailing_blank(removal.kept);
    std::vector<std::string> lines(removal.kept.begin(), removal.kept.end());
    if (!lines.empty()) lines.emplace_back();
    for (auto& line : codex_toml::entry_lines(entry.name, entry.command, entry.env)) lines.push_back(std::move(line));
    std::string out;
    for (const auto& line : lines) {
        out += line;
        out += '\n';
    }
    if (!is_valid_toml(out)) return setup_fail(McpSetupError::Kind::Malformed);
    return out;
}

SetupResult<void> io_failure(IoError error) { return setup_fail(McpSetupError::io(std::move(error))); }

// The backup is always a fresh private file moved over the old one: an earlier backup's
// permissions or a link standing at its name do not carry over to what the file held.
rerud::base::expected<void, IoError> installer_write_backup(const fs::path& backup, std::string_view content) {
    const fs::path tmp =
        backup.parent_path() / ("." + backup.filename().string() + "." + rerud::graph::new_uuid_simple() + ".tmp");
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return rerud::base::unexpected(IoError::from_errno(errno));
    int err = rerud::base::fd_io::write_all(fd, content);
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(tmp.c_str(), backup.c_str()) != 0) err = errno;
    if (err == 0) return {};
    ::unlink(tmp.c_str());
    return rerud::base::unexpected(IoError::from_errno(err));
}

// Reads the file, lets `edit` produce the new text (none: nothing to write), and writes it;
// a file changed by someone else meanwhile is read and edited once more.
template <class Edit>
SetupResult<bool> installer_edit(const fs::path& path, Edit&& edit) {
    for (int attempt = 1;; ++attempt) {
        auto previous = installer_read(path);
        if (!previous) return setup_fail(McpSetupError::io(previous.error()));
        SetupResult<std::optional<std::string>> next = edit(*previous);
        if (!next) return setup_fail(next.error());
        if (!*next) return false;
        auto written = write_config(path, *previous, **next);
        if (written) return true;
        const bool changed = written.error().is(McpSetupError::Kind::Io) &&
                             rerud::ai::is_changed_meanwhile(written.error().io_error());
        if (!changed || attempt >= kInstallerWriteAttempts) return setup_fail(written.error());
    }
}

}  // namespace

std::string toml_basic_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            // Any other control character is not allowed bare in a basic string.
            if (const auto byte = static_cast<unsigned char>(c); byte < 0x20 || byte == 0x7f) {
                constexpr char kHex[] = "0123456789ABCDEF";
                out += "\\u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

bool is_registered(const McpSetup& setup, std::string_view name, McpClient client) {
    auto text = installer_read(config_path(setup.env, client));
    if (!text || !*text) return false;
    if (client == McpClient::codex) return codex_toml::has_table(**text, name);
    auto object = rerud::graph::parse_json_object(**text);
    if (!object) return false;
    auto servers = object->find(servers_member(client));
    return servers != object->end() && servers->is_object() && servers->contains(name);
}

std::optional<std::string> registered_command(const McpSetup& setup, std::string_view name, McpClient client) {
    auto text = installer_read(config_path(setup.env, client));
    if (!text || !*text) return std::nullopt;
    if (client == McpClient::codex) return codex_toml::table_command(**text, name);
    auto object = rerud::graph::parse_json_object(**text);
    if (!object) return std::nullopt;
    auto servers = object->find(servers_member(client));
    if (servers == object->end() || !servers->is_object()) return std::nullopt;
    auto entry = servers->find(name);
    if (entry == servers->end() || !entry->is_object()) return std::nullopt;
    auto command = entry->find("command");
    if (command == entry->end() || !command->is_string()) return std::nullopt;
    return command->get<std::string>();
}

SetupResult<void> write_server_entry(const McpSetup& setup, const McpServerEntry& entry, McpClient client,
                                     const std::vector<std::string>& names_to_remove) {
    auto result = installer_edit(config_path(setup.env, client),
                                 [&](const std::optional<std::string>& previous)
                                     -> SetupResult<std::optional<std::string>> {
                                     auto text = client == McpClient::codex
                                                     ? toml_with_entry(previous, entry, names_to_remove)
                                                     : json_with_entry(previous, entry, client, names_to_remove);
                                     if (!text) return setup_fail(text.error());
                                     return std::optional<std::string>(std::move(*text));
                                 });
    if (!result) return setup_fail(result.error());
    return {};
}

SetupResult<bool> remove_server_entry(const McpSetup& setup, std::string_view name, McpClient client) {
    return installer_edit(
        config_path(setup.env, client),
        [&](const std::optional<std::string>& previous) -> SetupResult<std::optional<std::string>> {
            if (!previous) return std::optional<std::string>();
            if (client == McpClient::codex) {
                if (!is_valid_toml(*previous)) return setup_fail(McpSetupError::Kind::Malformed);
                auto removal = codex_toml::remove_tables(*previous, {std::string(name)});
                if (!removal.removed) return std::optional<std::string>();
                codex_toml::drop_trailing_blank(removal.kept);
                std::string out;
                for (const auto& line : removal.kept) {
                    out += line;
                    out += '\n';
                }
                if (!is_valid_toml(out)) return setup_fail(McpSetupError::Kind::Malformed);
                return std::optional<std::string>(std::move(out));
            }
            if (installer_is_blank(*previous)) return std::optional<std::string>();
            auto object = rerud::graph::parse_json_object(*previous);
            if (!object) return setup_fail(McpSetupError::Kind::Malformed);
            auto servers = object->find(servers_member(client));
            if (servers == object->end() || !servers->is_object() || !servers->contains(name)) {
                return std::optional<std::string>();
            }
            servers->erase(std::string(name));
            return std::optional<std::string>(installer_json_text(*object));
        });
}

SetupResult<void> write_config(const fs::path& path, const std::optional<std::string>& previous,
                               std::string_view content) {
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) return io_failure(IoError{ec, {}});
    }
    if (previous && *previous != content) {
        fs::path backup = path;
        backup += kBackupSuffix;
        if (auto saved = installer_write_backup(backup, *previous); !saved) {
            rerud::base::log::get("rerud_mcp::setup::installer")
                ->warn("MCP config backup not written: {}", saved.error().to_string());
        }
    }
    if (auto written = rerud::ai::write_file_atomically_if(path, content, false, previous); !written) {
        return io_failure(written.error());
    }
    return {};
}

}  // namespace rerud::mcp::setup::installer

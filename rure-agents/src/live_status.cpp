#include <rure/agents/live_status.hpp>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <rerud/ai/atomic_file.hpp>
#include <rerud/base/fd_io.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/mcp/statusline.hpp>
#include <rure/agents/tools.hpp>
#include <rure/core/state.hpp>

#include "strict_json.hpp"

namespace rure::agents::coordinator {

namespace fs = std::filesystem;
using nlohmann::json;
using rerud::base::unexpected;

namespace {

constexpr std::string_view kExtension = ".json";

std::string instant_text(UtcDateTime t) { return core::settings::format_state_time(t); }

bool read_instant(const json* value, std::optional<UtcDateTime>& out) {
    out.reset();
    if (!value || value->is_null()) return true;
    if (!value->is_string()) return false;
    const auto instant = core::time::parse_rfc3339(value->get_ref<const std::string&>());
    if (!instant) return false;
    out = *instant;
    return true;
}

bool read_text(const json* value, std::string& out) {
    if (!value || !value->is_string()) return false;
    out = value->get<std::string>();
    return true;
}

// An ordinary name ending in ".json" with at least one character before it.
bool is_status_file_name(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot != std::string::npos && dot > 0 && name.compare(dot, std::string::npos, kExtension) == 0;
}

}  // namespace

std::string AISessionLiveStatus::to_json() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["activeMinutes"] = active_minutes;
    j["entryId"] = entry_id;
    if (last_activity_at) j["lastActivityAt"] = instant_text(*last_activity_at);
    j["project"] = project;
    j["sessionId"] = session_id;
    if (shared_release_at) j["sharedReleaseAt"] = instant_text(*shared_release_at);
    j["startedAt"] = instant_text(started_at);
    if (tool) j["tool"] = std::string(rerud::ai::agent_tool_name(*tool));
    j["updatedAt"] = instant_text(updated_at);
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<AISessionLiveStatus> AISessionLiveStatus::from_json(std::string_view text) {
    auto doc = detail::parse_strict_document(text, {"activeMinutes", "entryId", "lastActivityAt", "project", "sessionId",
                                                    "sharedReleaseAt", "startedAt", "tool", "updatedAt"});
    if (!doc || doc->repeated_key) return std::nullopt;
    const json& v = doc->value;
    if (!(v.is_object() || (v.is_array() && v.size() == 9))) return std::nullopt;

    AISessionLiveStatus s;
    const json* minutes = detail::field(v, "activeMinutes", 0);
    if (!minutes) return std::nullopt;
    if (minutes->is_number_integer() && !minutes->is_number_unsigned()) {
        s.active_minutes = minutes->get<std::int64_t>();
    } else if (minutes->is_number_unsigned() &&
               minutes->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        s.active_minutes = static_cast<std::int64_t>(minutes->get<std::uint64_t>());
    } else {
        return std::nullopt;
    }
    if (!read_text(detail::field(v, "entryId", 1), s.entry_id)) return std::nullopt;
    if (!read_instant(detail::field(v, "lastActivityAt", 2), s.last_activity_at)) return std::nullopt;
    if (!read_text(detail::field(v, "project", 3), s.project)) return std::nullopt;
    if (!read_text(detail::field(v, "sessionId", 4), s.session_id)) return std::nullopt;
    if (!read_instant(detail::field(v, "sharedReleaseAt", 5), s.shared_release_at)) return std::nullopt;
    std::optional<UtcDateTime> started, updated;
    if (!read_instant(detail::field(v, "startedAt", 6), started) || !started) return std::nullopt;
    s.started_at = *started;
    std::optional<std::string> tool;
    if (!detail::read_optional_text(detail::field(v, "tool", 7), tool)) return std::nullopt;
    if (tool) {
        s.tool = rerud::ai::agent_tool_from_name(*tool);
        if (!s.tool) return std::nullopt;
    }
    if (!read_instant(detail::field(v, "updatedAt", 8), updated) || !updated) return std::nullopt;
    s.updated_at = *updated;
    return s;
}

StatusFileError StatusFileError::unsafe_session_id(std::string id) {
    StatusFileError e;
    e.kind_ = Kind::UnsafeSessionId;
    e.id_ = std::move(id);
    return e;
}

StatusFileError StatusFileError::io(rerud::graph::IoError error) {
    StatusFileError e;
    e.kind_ = Kind::Io;
    e.io_ = std::move(error);
    return e;
}

std::string StatusFileError::to_string() const {
    if (kind_ == Kind::UnsafeSessionId) return fmt::format("unsafe session id for a file name: {}", id_);
    return io_.to_string();
}

std::ostream& operator<<(std::ostream& os, const StatusFileError& e) { return os << e.to_string(); }

rerud::base::expected<void, StatusFileError> write_status_file(const fs::path& folder,
                                                               const AISessionLiveStatus& status) {
    if (!tools::is_safe_file_name(status.session_id)) {
        return unexpected(StatusFileError::unsafe_session_id(status.session_id));
    }
    if (auto created = rerud::graph::container_io::create_private_dirs(folder); !created) {
        return unexpected(StatusFileError::io(created.error().io_error()));
    }
    rerud::graph::RerudContainer::tighten(folder);
    const fs::path target = folder / rerud::mcp::statusline::status_file_name(status.session_id);
    if (auto written = rerud::ai::write_file_atomically(target, status.to_json(), false); !written) {
        return unexpected(StatusFileError::io(written.error()));
    }
    return {};
}

void remove_status_file(const std::optional<fs::path>& folder, std::string_view session_id) {
    if (!folder || !tools::is_safe_file_name(session_id)) return;
    std::error_code ignored;
    fs::remove(*folder / rerud::mcp::statusline::status_file_name(session_id), ignored);
}

std::vector<AISessionLiveStatus> read_status_folder(const fs::path& folder) {
    std::vector<AISessionLiveStatus> records;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return records;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        if (!is_status_file_name(path.filename().string())) continue;
        // Read without waiting: a FIFO under a status file's name would hold the restore, and
        // the coordinator's lock with it, until some process wrote to it.
        std::string bytes;
        if (rerud::base::fd_io::read_regular_file(path.c_str(), bytes, rerud::mcp::statusline::kMaxStatusFileBytes) != 0) continue;
        if (auto record = AISessionLiveStatus::from_json(bytes)) records.push_back(std::move(*record));
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const AISessionLiveStatus& a, const AISessionLiveStatus& b) { return a.session_id < b.session_id; });
    return records;
}

}  // namespace rure::agents::coordinator

#include <rure/rerud/sync/meetings.hpp>

#include <cmath>

#include <nlohmann/json.hpp>

#include <rerud/base/log.hpp>
#include <rerud/graph/graph_reader.hpp>
#include <rerud/graph/json.hpp>
#include <rerud/graph/property_records.hpp>
#include <rerud/graph/time.hpp>
#include <rure/rerud/sync/time_entries.hpp>

namespace rure::rerud::sync::meetings {

namespace graph = ::rerud::graph;
using nlohmann::json;

namespace {

constexpr std::int64_t kMaxDurationSeconds = 2'147'483'647;
constexpr std::int64_t kMaxMeetingSeconds = 86'400;

// A time member: an RFC 3339 text with offset (or decimal seconds as text), or Unix seconds.
std::optional<UtcDateTime> event_time(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    std::optional<graph::GraphTime> t;
    if (it->is_string()) {
        t = graph::parse_graph_timestamp(it->get<std::string>());
    } else if (it->is_number()) {
        t = graph::db::time_from_unix_seconds(it->get<double>());
    }
    if (!t) return std::nullopt;
    return UtcDateTime::from_sys(*t);
}

// A whole number of seconds (an integer, or a float without fraction within 64 bits), at most
// the largest 32-bit value.
std::optional<std::int64_t> whole_seconds(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    std::int64_t seconds = 0;
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        seconds = u > static_cast<std::uint64_t>(kMaxDurationSeconds) ? kMaxDurationSeconds : static_cast<std::int64_t>(u);
    } else if (it->is_number_integer()) {
        seconds = it->get<std::int64_t>();
    } else if (it->is_number_float()) {
        const double d = it->get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d || d >= 9223372036854775808.0 || d < -9223372036854775808.0) {
            return std::nullopt;
        }
        seconds = static_cast<std::int64_t>(d);
    } else {
        return std::nullopt;
    }
    return seconds > kMaxDurationSeconds ? kMaxDurationSeconds : seconds;
}

}  // namespace

MeetingEntry meeting_entry(std::string_view payload_json, UtcDateTime now) {
    const json payload = graph::parse_json_object_or_empty(payload_json);
    MeetingEntry out;
    auto title = payload.find("title");
    out.title = title != payload.end() && title->is_string() && !title->get_ref<const std::string&>().empty()
                    ? title->get<std::string>()
                    : "Meeting";
    out.start = event_time(payload, "start").value_or(now);
    if (auto end = event_time(payload, "end")) {
        out.end = *end;
    } else if (auto seconds = whole_seconds(payload, "durationSeconds")) {
        out.end = out.start.plus(*seconds).value_or(out.start);
    } else {
        out.end = out.start;
    }
    if (out.end < out.start) out.end = out.start;
    if (auto latest = out.start.plus(kMaxMeetingSeconds); latest && out.end > *latest) out.end = *latest;
    return out;
}

void align_for_edges(SuiteSync& sync, std::string_view entry_id, const std::optional<std::string>& engagement_id) {
    auto logger = ::rerud::base::log::get("rure_rerud::sync::meetings");
    auto core = graph::CoreStore::open(sync.container());
    if (!core) return;
    graph::GraphReader reader = graph::GraphReader::open(sync.container());
    if (reader.core() == nullptr) {
        logger->warn("rerud: GraphReader unavailable, `for` edges of {} not aligned: {}", entry_id,
                     "core.sqlite cannot be read");
    } else if (auto aligned =
                   time_entries::align_engagement_edge(*core, reader, entry_id, engagement_id, UtcDateTime::now());
               !aligned) {
        logger->warn("rerud: aligning `for` edges of {} failed: {}", entry_id, aligned.error().to_string());
    }
    (void)core->append_event("timeentry.assigned", time_entries::entry_urn(entry_id), "{}", graph::SuiteApp::rure);
    sync.change_bus().post();
}

}  // namespace rure::rerud::sync::meetings

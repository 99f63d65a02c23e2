// The node of one time entry: title, subtitle, search text and the properties with the
// entry's figures, written compactly with keys in byte order.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include <rerud/graph/json.hpp>
#include <rerud/graph/time.hpp>
#include <rure/rerud/sync/time_entries.hpp>

#include "failures.hpp"

namespace rure::rerud::sync::time_entries {

namespace graph = ::rerud::graph;

namespace {

// RFC 3339 in UTC with exactly three fraction digits and "Z", after rounding to whole
// milliseconds (halves up).
// Written into `buffer` (at least 40 bytes), which the result views.
std::string_view iso_millis(UtcDateTime t, char* buffer) {
    // The rounding is one of the nanoseconds alone, as the graph's rounding of the nanoseconds
    // since the epoch gives it, in every year a time holds: the last instant of all, with no
    // millisecond after it, keeps its own.
    const std::uint32_t millis = (t.nanos() + 500'000) / 1'000'000;
    const std::optional<UtcDateTime> rounded = millis == 1000
                                                   ? UtcDateTime::from_unix(t.unix_seconds() + 1, 0)
                                                   : UtcDateTime::from_unix(t.unix_seconds(), millis * 1'000'000);
    std::size_t size = core::time::format_db_timestamp_to(rounded.value_or(t), buffer);
    // The date and the clock are parted by the space before "HH:MM:SS.mmm".
    buffer[size - 13] = 'T';
    buffer[size++] = 'Z';
    return {buffer, size};
}

// The rate in cents, rounded half away from zero; not a number gives 0, beyond the 64-bit
// range its nearest end.
std::int64_t rate_cents(double rate) {
    const double cents = std::round(rate * 100.0);
    if (std::isnan(cents)) return 0;
    if (cents >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (cents <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(cents);
}

}  // namespace

graph::Urn entry_urn(std::string_view entry_id) { return graph::Urn(graph::SuiteApp::rure, "timeentry", std::string(entry_id)); }

std::optional<std::string_view> entry_id_of(std::string_view urn_text) {
    const auto urn = graph::UrnView::parse(urn_text);
    if (!urn || urn->app != graph::SuiteApp::rure || urn->type != "timeentry") return std::nullopt;
    return urn->id;
}

namespace {

// Room for a member's key and a value written without escapes: the longest key and a time
// literal (at most 40 bytes, as iso_millis writes it, and its quotes) fit, as does most text.
constexpr std::size_t kMemberRoom = 80;

// The properties as they are written: into a buffer of the thread's, which only grows, each
// member at the end of those before it; copied out once when complete. Appends of a few bytes
// each to the text itself were most of the time of the properties.
class PropsWriter {
public:
    PropsWriter() : buffer_(scratch()) {
        if (buffer_.size() < 1024) buffer_.resize(1024);
        buffer_[0] = '{';
    }
    // Room for `more` bytes after the members so far.
    char* room(std::size_t more) {
        if (size_ + more > buffer_.size()) buffer_.resize(std::max(buffer_.size() * 2, size_ + more));
        return buffer_.data() + size_;
    }
    // The members so far end at `end`, inside the last room asked for.
    void end_at(const char* end) { size_ = static_cast<std::size_t>(end - buffer_.data()); }
    // Writes `,"key":` (without the comma for the first member) at `at`; returns the end.
    char* put_key(std::string_view key, char* at) const {
        if (size_ > 1) *at++ = ',';
        *at++ = '"';
        at = std::copy(key.begin(), key.end(), at);
        *at++ = '"';
        *at++ = ':';
        return at;
    }
    // The properties with their closing brace.
    void finish(std::string& out) {
        char* at = room(1);
        *at++ = '}';
        end_at(at);
        out.assign(buffer_.data(), size_);
    }

private:
    static std::string& scratch() {
        thread_local std::string buffer;
        return buffer;
    }
    std::string& buffer_;
    std::size_t size_ = 1;
};

// The JSON literal of a text with an escape (its quotes included). Backspace and form feed
// are written like every other control character below U+0020 but tab, line feed and carriage
// return: as \u and four hexadecimal digits, not \b and \f.
std::string escaped_literal(std::string_view text) {
    std::string written;
    graph::write_json_string(written, text);
    // Every escape starts with a backslash: a literal without one holds neither.
    if (written.find('\\') == std::string::npos) return written;
    std::string literal;
    literal.reserve(written.size() + 8);
    for (std::size_t i = 0; i < written.size(); ++i) {
        literal += written[i];
        // Inside the literal every backslash starts an escape of one character.
        if (written[i] != '\\' || i + 1 == written.size()) continue;
        const char escaped = written[++i];
        if (escaped == 'b') {
            literal += "u0008";
        } else if (escaped == 'f') {
            literal += "u000c";
        } else {
            literal += escaped;
        }
    }
    return literal;
}
// Whether JSON writes every byte of the text as it is: ASCII from the space on but the quote
// and the backslash. Eight bytes at a time: a byte from 0x80 on has its high bit set, and for
// the others `(w - n per byte) & ~w` sets the high bit of some byte exactly when one lies
// below n (a zero byte of `w ^ c` is a byte equal to c).
bool plain_text(std::string_view text) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighs = 0x8080808080808080;
    const auto below = [](std::uint64_t w, std::uint64_t n) { return (w - kOnes * n) & ~w; };
    const auto plain = [&](std::uint64_t w) {
        return ((w | below(w, 0x20) | below(w ^ (kOnes * '"'), 1) | below(w ^ (kOnes * '\\'), 1)) & kHighs) == 0;
    };
    std::uint64_t w = kOnes * ' ';
    if (text.size() < 8) {
        // A short text among spaces, which are plain.
        if (!text.empty()) std::memcpy(&w, text.data(), text.size());
        return plain(w);
    }
    for (std::size_t i = 0; i + 8 <= text.size(); i += 8) {
        std::memcpy(&w, text.data() + i, 8);
        if (!plain(w)) return false;
    }
    // The last eight bytes, some of them looked at already.
    std::memcpy(&w, text.data() + text.size() - 8, 8);
    return plain(w);
}
// A text value. A text that JSON keeps as it is (nearly every one, ids included) is its own
// literal: copied in, then checked.
void member(PropsWriter& out, std::string_view key, std::string_view text) {
    char* const start = out.room(kMemberRoom + text.size());
    char* at = out.put_key(key, start);
    *at++ = '"';
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    at += text.size();
    if (plain_text(text)) {
        *at++ = '"';
        out.end_at(at);
        return;
    }
    const std::string literal = escaped_literal(text);
    // The room may move when it grows: the key is written again at its new place.
    at = out.put_key(key, out.room(kMemberRoom + literal.size()));
    out.end_at(std::copy(literal.begin(), literal.end(), at));
}
// A time as iso_millis writes it: digits, signs, 'T', ':', '.' and 'Z', which JSON keeps as
// they are, so it is quoted without the writer's scan.
void time_member(PropsWriter& out, std::string_view key, UtcDateTime time) {
    char* at = out.put_key(key, out.room(kMemberRoom));
    *at++ = '"';
    at += iso_millis(time, at).size();
    *at++ = '"';
    out.end_at(at);
}
void member(PropsWriter& out, std::string_view key, std::int64_t number) {
    char* at = out.put_key(key, out.room(kMemberRoom));
    out.end_at(std::to_chars(at, at + 24, number).ptr);
}
void member(PropsWriter& out, std::string_view key, bool flag) {
    char* at = out.put_key(key, out.room(kMemberRoom));
    const std::string_view text = flag ? "true" : "false";
    out.end_at(std::copy(text.begin(), text.end(), at));
}

// `engagement_of(id)` gives the engagement a project without rates takes its default rate from
// (a pointer, none when it is not known).
template <class EngagementOf>
bool write_texts(const SuiteSync& sync, const TimeEntry& entry, const Project* project, const Client* client,
                 UtcDateTime now, EngagementOf&& engagement_of, NodeTexts& out) {
    if (entry.id.empty() || !entry.start_time) return false;

    const PricedEntry priced{entry, project, client};
    SyncFiguresHost::NodeFigures figures = sync.figures().node_figures(priced, now);
    const RoundingRule rule = figures.rule;
    const std::int64_t billed = figures.billed_minutes;
    double rate = figures.hourly_rate;
    std::string currency = std::move(figures.currency_code);
    // A project without a rate of its own or its client's takes its engagement's default rate.
    if (rate <= 0.0 && project != nullptr && has_text(project->kg_engagement_id)) {
        const graph::Engagement* engagement = engagement_of(*project->kg_engagement_id);
        if (engagement != nullptr && engagement->defaultHourlyRate && *engagement->defaultHourlyRate > 0.0) {
            rate = *engagement->defaultHourlyRate;
            if (has_text(engagement->currencyCode)) currency = *engagement->currencyCode;
        }
    }

    // The members in byte order of their keys, as the sorted writer lays them out.
    PropsWriter props;
    member(props, "billable", entry.billable);
    member(props, "billedMinutes", billed);
    member(props, "currencyCode", currency);
    member(props, "description", entry.entry_description ? std::string_view(*entry.entry_description) : "");
    member(props, "durationMinutes", static_cast<std::int64_t>(entry.duration));
    if (entry.end_time) {
        const auto seconds = entry.end_time->unix_seconds() - entry.start_time->unix_seconds() -
                             (entry.end_time->nanos() < entry.start_time->nanos() ? 1 : 0);
        member(props, "durationSeconds", seconds > 0 ? std::int64_t{seconds} : std::int64_t{0});
    }
    member(props, "effectiveRateCents", rate_cents(rate));
    if (entry.end_time) time_member(props, "endTime", *entry.end_time);
    if (project != nullptr && has_text(project->kg_engagement_id)) member(props, "engagementId", *project->kg_engagement_id);
    if (has_text(entry.kg_invoice_ref)) member(props, "invoiceRef", *entry.kg_invoice_ref);
    member(props, "isManual", entry.is_manual);
    if (client != nullptr && has_text(client->kg_org_id)) member(props, "orgId", *client->kg_org_id);
    member(props, "roundingIncrementMinutes", static_cast<std::int64_t>(rule.increment_minutes));
    member(props, "roundingMode", core::to_text(rule.mode));
    time_member(props, "startTime", *entry.start_time);
    props.finish(out.props);

    const std::string_view description =
        entry.entry_description ? std::string_view(*entry.entry_description) : std::string_view();
    const std::string_view project_name =
        project != nullptr && project->name ? std::string_view(*project->name) : std::string_view();
    const std::string_view client_name =
        client != nullptr && client->name ? std::string_view(*client->name) : std::string_view();

    out.title.assign(!description.empty() ? description : !project_name.empty() ? project_name : "Zeiteintrag");
    char minutes[16];
    out.subtitle.assign(minutes, std::to_chars(minutes, minutes + sizeof minutes, entry.duration).ptr);
    out.subtitle += " min";
    if (project != nullptr) out.subtitle.append(" · ").append(project_name);
    out.search.clear();
    for (const std::string_view part : {description, project_name, client_name}) {
        if (part.empty()) continue;
        if (!out.search.empty()) out.search += ' ';
        out.search += part;
    }
    if (out.search.empty()) out.search = out.title;
    return true;
}

}  // namespace

graph::GraphNode node_from_texts(const TimeEntry& entry, NodeTexts texts, UtcDateTime now) {
    graph::GraphNode node;
    node.urn = entry_urn(entry.id);
    node.type = node.urn.type;
    node.app = node.urn.app;
    node.title = std::move(texts.title);
    node.subtitle = std::move(texts.subtitle);
    if (entry.start_time) node.timestamp = entry.start_time->to_sys();
    node.propsJSON = std::move(texts.props);
    node.searchText = std::move(texts.search);
    node.updatedAt = now.to_sys();
    return node;
}

std::optional<graph::GraphNode> time_entry_node(const SuiteSync& sync, const TimeEntry& entry, const Project* project,
                                                const Client* client, UtcDateTime now, graph::GraphReader* reader) {
    std::optional<graph::Engagement> read;
    NodeTexts texts;
    texts.props.reserve(512);
    const bool written = write_texts(
        sync, entry, project, client, now,
        [&](const std::string& id) -> const graph::Engagement* {
            if (reader == nullptr) return nullptr;
            auto engagement = graph::core_store::engagement(*reader, id);
            if (!engagement || !*engagement) return nullptr;
            read = std::move(**engagement);
            return &*read;
        },
        texts);
    if (!written) return std::nullopt;
    return node_from_texts(entry, std::move(texts), now);
}

bool write_node_texts(const SuiteSync& sync, const TimeEntry& entry, const Project* project, const Client* client,
                      UtcDateTime now, const EngagementsById& engagements, NodeTexts& texts) {
    return write_texts(
        sync, entry, project, client, now,
        [&](const std::string& id) -> const graph::Engagement* {
            auto it = engagements.find(id);
            return it == engagements.end() ? nullptr : &it->second;
        },
        texts);
}

}  // namespace rure::rerud::sync::time_entries

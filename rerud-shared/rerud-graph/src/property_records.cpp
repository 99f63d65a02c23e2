#include "rerud/graph/property_records.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "rerud/graph/json.hpp"
#include "rerud/graph/projection_store.hpp"
#include "strict_object.hpp"
#include "utc_fields.hpp"
#include <rerud/graph/text.hpp>

namespace rerud::graph {
namespace {

using detail::StrictRecord;
using Keys = std::set<std::string, std::less<>>;

template <class Record, class Fill>
base::expected<Record, DecodeError> decode_strict(std::string_view text, std::string_view record_name,
                                                  const Keys& keys, Fill fill) {
    auto fields = detail::read_strict_object(text, record_name, keys);
    if (!fields) return base::unexpected(DecodeError{fields.error()});
    StrictRecord r(std::move(*fields), record_name);
    Record out;
    fill(r, out);
    if (r.error()) return base::unexpected(DecodeError{*r.error()});
    return out;
}

}  // namespace

base::expected<MeetingProps, DecodeError> MeetingProps::decode(std::string_view props_json) {
    static const Keys keys{"title", "start", "end", "durationSeconds", "attendees", "engagementId"};
    return decode_strict<MeetingProps>(props_json, "struct MeetingProps", keys, [](StrictRecord& r, MeetingProps& m) {
        m.title = r.opt_text("title");
        m.start = r.opt_text("start");
        m.end = r.opt_text("end");
        m.durationSeconds = r.opt_int("durationSeconds");
        m.attendees = r.opt_strings("attendees");
        m.engagementId = r.opt_text("engagementId");
    });
}

base::expected<InvoiceProps, DecodeError> InvoiceProps::decode(std::string_view props_json) {
    static const Keys keys{"number",       "state", "netCents",     "grossCents",    "currencyCode",
                           "orgId",        "engagementId", "issueDate", "deliveryStart", "deliveryEnd"};
    return decode_strict<InvoiceProps>(props_json, "struct InvoiceProps", keys, [](StrictRecord& r, InvoiceProps& p) {
        p.number = r.opt_text("number");
        p.state = r.opt_text("state");
        p.netCents = r.opt_int("netCents");
        p.grossCents = r.opt_int("grossCents");
        p.currencyCode = r.opt_text("currencyCode");
        p.orgId = r.opt_text("orgId");
        p.engagementId = r.opt_text("engagementId");
        p.issueDate = r.opt_text("issueDate");
        p.deliveryStart = r.opt_text("deliveryStart");
        p.deliveryEnd = r.opt_text("deliveryEnd");
    });
}

base::expected<CallProps, DecodeError> CallProps::decode(std::string_view props_json) {
    static const Keys keys{"title", "start", "end", "durationSeconds", "roomId", "engagementId", "participants"};
    return decode_strict<CallProps>(props_json, "struct CallProps", keys, [](StrictRecord& r, CallProps& c) {
        c.title = r.opt_text("title");
        c.start = r.opt_text("start");
        c.end = r.opt_text("end");
        c.durationSeconds = r.opt_int("durationSeconds");
        c.roomId = r.opt_text("roomId");
        c.engagementId = r.opt_text("engagementId");
        c.participants = r.opt_strings("participants");
    });
}

base::expected<TaskProps, DecodeError> TaskProps::decode(std::string_view props_json) {
    static const Keys keys{"text", "done", "archived", "assignee", "sourceQuote", "meetingURN", "transcriptOffsetMs"};
    return decode_strict<TaskProps>(props_json, "struct TaskProps", keys, [](StrictRecord& r, TaskProps& t) {
        t.done = r.bool_or_false("done");
        t.archived = r.bool_or_false("archived");
        t.assignee = r.opt_text("assignee");
        t.sourceQuote = r.opt_text("sourceQuote");
        t.meetingURN = r.opt_text("meetingURN");
        t.transcriptOffsetMs = r.opt_int("transcriptOffsetMs");
        // The missing required key is reported after the type checks of the present ones.
        t.text = r.required_text("text").value_or(std::string());
    });
}

base::expected<TaskProps, DecodeError> TaskProps::parse(const GraphNode& node) { return decode(node.propsJSON); }

base::expected<AppRegistration, DecodeError> AppRegistration::decode(std::string_view text) {
    // The record may also come as the list of its two fields, in their order.
    if (const auto first = text.find_first_not_of(" \t\n\r"); first != std::string_view::npos && text[first] == '[') {
        const auto list = parse_json_value(text);
        if (list && list->size() == 2 && (*list)[0].is_string() && (*list)[1].is_string()) {
            return AppRegistration{(*list)[0].get<std::string>(), (*list)[1].get<std::string>()};
        }
    }
    static const Keys keys{"executable", "version"};
    return decode_strict<AppRegistration>(text, "struct AppRegistration", keys,
                                          [](StrictRecord& r, AppRegistration& a) {
                                              a.executable = r.required_text("executable").value_or(std::string());
                                              a.version = r.required_text("version").value_or(std::string());
                                          });
}

InvoiceEventPayload InvoiceEventPayload::parse(std::string_view payload_json) {
    InvoiceEventPayload out;
    const nlohmann::json obj = parse_json_object_or_empty(payload_json);
    auto text_of = [&](const char* key) -> std::optional<std::string> {
        auto it = obj.find(key);
        if (it == obj.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    if (auto it = obj.find("entryURNs"); it != obj.end() && it->is_array()) {
        std::vector<std::string> urns;
        bool all_strings = true;
        for (const auto& e : *it) {
            if (!e.is_string()) {
                all_strings = false;
                break;
            }
            urns.push_back(e.get<std::string>());
        }
        if (all_strings) out.entryURNs = std::move(urns);
    }
    out.invoiceURN = text_of("invoiceURN").value_or("");
    out.number = text_of("number").value_or("");
    out.orgURN = text_of("orgURN").value_or("");
    out.currencyCode = text_of("currencyCode").value_or("");
    out.idempotencyKey = text_of("idempotencyKey");
    out.stornoNumber = text_of("stornoNumber");
    if (auto it = obj.find("grossCents"); it != obj.end()) {
        constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
        constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
        if (it->is_number_unsigned()) {
            const auto u = it->get<std::uint64_t>();
            out.grossCents = u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
        } else if (it->is_number_integer()) {
            out.grossCents = it->get<std::int64_t>();
        } else if (it->is_number_float()) {
            const double d = std::trunc(it->get<double>());
            if (std::isnan(d)) {
                out.grossCents = 0;
            } else if (d >= 9223372036854775807.0) {
                out.grossCents = kMax;
            } else if (d <= -9223372036854775808.0) {
                out.grossCents = kMin;
            } else {
                out.grossCents = static_cast<std::int64_t>(d);
            }
        }
    }
    return out;
}

namespace {

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

}  // namespace

std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(std::string_view s) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d)) {
        return std::nullopt;
    }
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
    if (!digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec)) {
        return std::nullopt;
    }
    std::size_t pos = 19;
    std::int64_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        const std::size_t start = pos;
        std::int64_t scale = 100'000'000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            nanos += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    if (pos >= s.size()) return std::nullopt;
    int offset_minutes = 0;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        const int sign = s[pos] == '-' ? -1 : 1;
        int oh = 0, om = 0;
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om)) {
            return std::nullopt;
        }
        if (oh > 23 || om > 59) return std::nullopt;
        offset_minutes = sign * (oh * 60 + om);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    // A leap second ":60" reads as the first second after it.
    const bool leap = sec == 60;
    if (sec > 60) return std::nullopt;
    return db::utc_at_offset(y, static_cast<unsigned>(mo), static_cast<unsigned>(d), static_cast<unsigned>(h),
                             static_cast<unsigned>(mi), static_cast<unsigned>(leap ? 59 : sec),
                             static_cast<std::uint32_t>(nanos), std::int64_t{offset_minutes} * 60 - (leap ? 1 : 0));
}

std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_graph_timestamp(
    const std::optional<std::string>& text) {
    using namespace std::chrono;
    if (!text) return std::nullopt;
    const std::string_view rest = text::trim_unicode(*text);
    if (rest.empty()) return std::nullopt;
    if (auto t = parse_rfc3339(rest)) return t;

    std::string_view num = rest;
    if (num.front() == '+') {
        num.remove_prefix(1);
        if (num.empty() || num.front() == '+' || num.front() == '-') return std::nullopt;
    }
    double value = 0;
    const auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), value);
    if (ec != std::errc() || ptr != num.data() + num.size() || !std::isfinite(value)) return std::nullopt;
    const double whole = std::floor(value);
    // The nanosecond clock spans about 292 years either side of 1970.
    if (whole >= 9.2e9 || whole <= -9.2e9) return std::nullopt;
    double frac_ns = std::round((value - whole) * 1e9);
    if (frac_ns < 0) frac_ns = 0;
    if (frac_ns > 999'999'999.0) frac_ns = 999'999'999.0;
    return sys_time<nanoseconds>{seconds{static_cast<std::int64_t>(whole)} +
                                 nanoseconds{static_cast<std::int64_t>(frac_ns)}};
}

}  // namespace rerud::graph

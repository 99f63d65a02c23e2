#include <rure/webhooks/payload.hpp>

#include <cmath>

#include <fmt/format.h>

#include <rerud/base/log.hpp>

namespace rure::webhooks::payload {

namespace {

auto payload_log() { return rerud::base::log::get("rure_webhooks"); }

// Builds the data object and remembers whether every float in it was finite.
class Builder {
public:
    explicit Builder(PayloadContext& context, UtcDateTime at) : context_(context), at_(at) {}

    bool all_finite() const { return finite_; }

    Json operator()(const TimeEntry& e) {
        Json::Object o;
        o.push_back({"billable", e.billable});
        o.push_back({"client", client_object(e.client_id)});
        o.push_back({"project", project_object(e.project_id)});
        const EntryAmounts amounts = context_.entry_amounts(e, at_);
        const MonthTotals month = context_.month_totals(at_);
        o.push_back({"billedEarnings", number(amounts.billed_earnings)});
        o.push_back({"billedMinutes", amounts.billed_minutes});
        o.push_back({"createdAt", time(e.created_at)});
        o.push_back({"currency", amounts.currency_code});
        o.push_back({"description", text(e.entry_description)});
        o.push_back({"duration", e.duration});
        o.push_back({"durationInHours", number(e.duration / 60.0)});
        o.push_back({"earnings", number(amounts.earnings)});
        o.push_back({"endTime", time(e.end_time)});
        o.push_back({"hourlyRate", number(amounts.hourly_rate)});
        o.push_back({"id", e.id});
        o.push_back({"isManual", e.is_manual});
        o.push_back({"isRunning", e.is_running});
        o.push_back({"notes", text(e.notes)});
        o.push_back({"startTime", time(e.start_time)});
        o.push_back({"totalHoursThisMonth", number(month.hours)});
        o.push_back({"totallyEarnedThisMonth", number(month.earned)});
        o.push_back({"updatedAt", time(e.updated_at)});
        return o;
    }

    Json operator()(const Project& p) {
        Json::Object o;
        o.push_back({"client", client_object(p.client_id)});
        o.push_back({"createdAt", time(p.created_at)});
        o.push_back({"description", text(p.project_description)});
        o.push_back({"hourlyRate", number(p.hourly_rate)});
        o.push_back({"id", p.id});
        o.push_back({"isActive", p.is_active});
        o.push_back({"name", text(p.name)});
        o.push_back({"updatedAt", time(p.updated_at)});
        return o;
    }

    Json operator()(const ProjectUpdate& u) {
        const Project& p = u.project;
        Json::Object o;
        o.push_back({"client", client_object(p.client_id)});
        o.push_back({"createdAt", time(p.created_at)});
        o.push_back({"id", p.id});
        o.push_back({"isActive", p.is_active});
        o.push_back({"newValues", Json::Object{{"description", text(p.project_description)},
                                               {"hourlyRate", number(p.hourly_rate)},
                                               {"name", text(p.name)}}});
        o.push_back({"oldValues", Json::Object{{"description", u.previous_description},
                                               {"hourlyRate", number(u.previous_hourly_rate)},
                                               {"name", u.previous_name}}});
        o.push_back({"updatedAt", time(p.updated_at)});
        return o;
    }

    Json operator()(const Client& c) {
        Json::Object o;
        o.push_back({"color", text(c.color)});
        o.push_back({"createdAt", time(c.created_at)});
        o.push_back({"hourlyRate", number(c.hourly_rate)});
        o.push_back({"id", c.id});
        o.push_back({"isActive", c.is_active});
        o.push_back({"name", text(c.name)});
        o.push_back({"updatedAt", time(c.updated_at)});
        return o;
    }

    Json operator()(const ClientUpdate& u) {
        const Client& c = u.client;
        Json::Object o;
        o.push_back({"createdAt", time(c.created_at)});
        o.push_back({"id", c.id});
        o.push_back({"isActive", c.is_active});
        o.push_back({"newValues", Json::Object{{"color", text(c.color)},
                                               {"hourlyRate", number(c.hourly_rate)},
                                               {"name", text(c.name)}}});
        o.push_back({"oldValues", Json::Object{{"color", u.previous_color},
                                               {"hourlyRate", number(u.previous_hourly_rate)},
                                               {"name", u.previous_name}}});
        o.push_back({"updatedAt", time(c.updated_at)});
        return o;
    }

    Json operator()(const RawData& raw) {
        payload_log()->warn("Unknown data type for webhook payload: raw JSON value");
        return raw.value;
    }

private:
    Json number(double d) {
        if (std::isfinite(d)) return d;
        finite_ = false;
        return nullptr;
    }
    static Json text(const std::optional<std::string>& s) { return s.value_or(""); }
    static Json time(const std::optional<UtcDateTime>& t) { return t ? timestamp_text(*t) : std::string(); }

    // {"hourlyRate", "id", "name"} of the record's client; zero and empty without one.
    Json client_object(const std::optional<std::string>& id) {
        std::optional<Client> c;
        if (id) c = context_.client(*id);
        if (!c) return Json::Object{{"hourlyRate", 0.0}, {"id", ""}, {"name", ""}};
        return Json::Object{{"hourlyRate", number(c->hourly_rate)}, {"id", c->id}, {"name", text(c->name)}};
    }

    // The entry's project with its stored minutes; zero and empty without one.
    Json project_object(const std::optional<std::string>& id) {
        std::optional<Project> p;
        if (id) p = context_.project(*id);
        if (!p) {
            return Json::Object{{"description", ""}, {"hourlyRate", 0.0}, {"id", ""},
                                {"name", ""},        {"totalTime", 0},    {"totalTimeInHours", 0.0}};
        }
        // The total as a signed 32-bit number: the low 32 bits of the 64-bit sum.
        const auto total = static_cast<std::int32_t>(static_cast<std::uint32_t>(context_.project_total_minutes(p->id)));
        return Json::Object{{"description", text(p->project_description)},
                            {"hourlyRate", number(p->hourly_rate)},
                            {"id", p->id},
                            {"name", text(p->name)},
                            {"totalTime", total},
                            {"totalTimeInHours", number(total / 60.0)}};
    }

    PayloadContext& context_;
    UtcDateTime at_;
    bool finite_ = true;
};

}  // namespace

std::string timestamp_text(UtcDateTime instant) {
    const auto date = instant.date();
    const std::uint32_t s = instant.seconds_of_day();
    if (date.year < 0 || date.year > 9999) {
        return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", date.year, date.month, date.day, s / 3600,
                           s / 60 % 60, s % 60);
    }
    // Every payload carries four of these: written digit by digit rather than formatted.
    std::string out = "0000-00-00T00:00:00Z";
    const auto put = [&out](std::size_t at, unsigned value, std::size_t digits) {
        for (std::size_t i = digits; i-- > 0; value /= 10) out[at + i] = static_cast<char>('0' + value % 10);
    };
    put(0, static_cast<unsigned>(date.year), 4);
    put(5, static_cast<unsigned>(date.month), 2);
    put(8, static_cast<unsigned>(date.day), 2);
    put(11, s / 3600, 2);
    put(14, s / 60 % 60, 2);
    put(17, s % 60, 2);
    return out;
}

std::string build(WebhookEvent event, const WebhookData& data, PayloadContext& context, UtcDateTime payload_time) {
    Builder builder(context, payload_time);
    Json entity = std::visit(builder, data);
    if (!builder.all_finite()) {
        payload_log()->error("JSON serialization failed: non-finite number");
        return "{}";
    }
    const Json envelope = Json::Object{{"data", std::move(entity)},
                                       {"event", std::string(event.name())},
                                       {"timestamp", timestamp_text(payload_time)}};
    std::string out;
    out.reserve(2048);  // an entry's payload is about 1.2 KB
    if (auto written = write_json(envelope, Layout::pretty, 0, out); !written) {
        payload_log()->error("JSON serialization failed: {}", written.error());
        return "{}";
    }
    return out;
}

std::string test_payload(UtcDateTime now) {
    const std::int64_t micros = now.unix_seconds() * 1'000'000 + static_cast<std::int64_t>(now.nanos() / 1000);
    const Json body = Json::Object{{"event", "test"},
                                   {"message", "Test webhook delivery from Rure"},
                                   {"timestamp", static_cast<double>(micros) / 1'000'000.0}};
    std::string out;
    if (!write_json(body, Layout::compact, 0, out)) return "{}";
    return out;
}

std::optional<std::string> payload_timestamp(std::string_view payload) {
    const auto j = nlohmann::json::parse(payload, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    const auto it = j.find("timestamp");
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace rure::webhooks::payload

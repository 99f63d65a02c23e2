#include <rerud/support/feedback.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <rerud/base/utf8.hpp>
#include <rerud/base/utf8_trim.hpp>
#include <rerud/support/net/client.hpp>

namespace rerud::support::feedback {
namespace {

// A log file is read from its end, at most this much: far more than the budget keeps.
constexpr std::uintmax_t kFeedbackReadCap = 8 * 1024 * 1024;

std::optional<std::string> feedback_optional(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    const auto t = ::rerud::base::utf8::trim(*value);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// Invalid UTF-8 becomes U+FFFD, one for each maximal part of a sequence that cannot be
// completed: a character cut off at the end of a file shows as one replacement character.
std::string feedback_lenient_utf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        const auto* at = reinterpret_cast<const unsigned char*>(in.data()) + i;
        const auto* end = at + (in.size() - i);
        if (const std::size_t whole = ::rerud::base::utf8::sequence(at, end); whole != 0) {
            out.append(in.substr(i, whole));
            i += whole;
        } else {
            out += "\xEF\xBF\xBD";
            i += ::rerud::base::utf8::broken_part(at, end);
        }
    }
    return out;
}

void feedback_replace_all(std::string& text, const std::string& what, std::string_view with) {
    std::size_t pos = 0;
    while ((pos = text.find(what, pos)) != std::string::npos) {
        text.replace(pos, what.size(), with);
        pos += with.size();
    }
}

std::optional<std::string> feedback_read_tail(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::uintmax_t>(std::max<std::streamoff>(in.tellg(), 0));
    const auto start = size > kFeedbackReadCap ? size - kFeedbackReadCap : 0;
    in.seekg(static_cast<std::streamoff>(start));
    std::string text(static_cast<std::size_t>(size - start), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return std::nullopt;
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

}  // namespace

std::string FeedbackPayload::to_json() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["app"] = app;
    j["version"] = version;
    j["kind"] = kind;
    j["message"] = message;
    if (email) j["email"] = *email;
    if (system) j["system"] = *system;
    if (logs) j["logs"] = *logs;
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

rerud::base::expected<FeedbackPayload, std::string> make_payload(
    std::string_view app, std::string_view version, std::string_view kind, std::string_view message,
    const std::optional<std::string>& email, const std::optional<std::string>& system,
    const std::optional<std::string>& logs) {
    if (kind != "bug" && kind != "idea" && kind != "other") {
        return rerud::base::unexpected(fmt::format("unknown feedback kind: {}", kind));
    }
    const auto text = ::rerud::base::utf8::trim(message);
    if (text.empty()) return rerud::base::unexpected(std::string("feedback message is empty"));
    FeedbackPayload p;
    p.app = app;
    p.version = version;
    p.kind = kind;
    p.message = text;
    p.email = feedback_optional(email);
    p.system = feedback_optional(system);
    if (logs && !logs->empty()) p.logs = *logs;
    return p;
}

std::string collect_logs(const std::filesystem::path& log_folder, const std::optional<std::filesystem::path>& home,
                         std::chrono::system_clock::time_point now) {
    struct LogFile {
        std::filesystem::path path;
        std::int64_t mtime_ns;
    };
    const auto cutoff_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>((now - kLogAge).time_since_epoch()).count();
    std::vector<LogFile> files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(log_folder, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        if (mtime < cutoff_ns) continue;
        files.push_back({it->path(), mtime});
    }
    std::stable_sort(files.begin(), files.end(), [](const LogFile& a, const LogFile& b) { return a.mtime_ns > b.mtime_ns; });

    std::string home_text;
    if (home) {
        home_text = feedback_lenient_utf8(home->string());
        // Counted in characters: "/" alone, or nothing, replaces nothing.
        std::size_t chars = 0;
        for (const char c : home_text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        if (chars < 2) home_text.clear();
    }

    std::size_t budget = kLogBudget;
    std::vector<std::string> pieces;
    for (const auto& f : files) {
        if (budget < 200) break;
        auto raw = feedback_read_tail(f.path);
        if (!raw) continue;
        std::string text = feedback_lenient_utf8(*raw);
        if (!home_text.empty()) feedback_replace_all(text, home_text, "~");
        const std::string header = fmt::format("===== {} =====\n", feedback_lenient_utf8(f.path.filename().string()));
        const std::size_t allowed = budget > header.size() ? budget - header.size() : 0;
        std::size_t start = 0;
        if (text.size() > allowed) {
            start = text.size() - allowed;
            while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
            const auto nl = text.find('\n', start);
            if (nl != std::string::npos) start = nl + 1;
        }
        const std::size_t kept = text.size() - start;
        budget = budget > kept + header.size() ? budget - kept - header.size() : 0;
        pieces.push_back(header + text.substr(start));
    }
    std::string out;
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        if (!out.empty() || it != pieces.rbegin()) out += '\n';
        out += *it;
    }
    return out;
}

std::optional<net::Url> feedback_url(std::string_view base) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return net::Url::parse(std::string(base) + "/v1/feedback");
}

rerud::base::expected<void, std::string> send(const FeedbackPayload& payload, const net::Url& endpoint,
                                              std::chrono::milliseconds timeout) {
    // As any program on this desktop: through the proxy the environment names, if any.
    auto client = net::SafeClientBuilder{}
                      .destinations(net::Destinations::any)
                      .proxy(net::ProxySetting::from_environment())
                      .build();
    if (!client) return rerud::base::unexpected(fmt::format("feedback not sent: {}", client.error()));
    net::Request request;
    request.method = "POST";
    request.url = endpoint;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = payload.to_json();
    request.timeout = timeout;
    // The status says whether the report arrived; an answer body slow to follow must not
    // turn a report the service took into one shown as not sent.
    request.stop_at_head = true;
    const auto response = (*client)->send(request);
    if (!response) return rerud::base::unexpected(fmt::format("feedback not sent: {}", response.error().text));
    if (response->status < 200 || response->status > 299) {
        return rerud::base::unexpected(fmt::format("feedback not sent: HTTP {}", response->status));
    }
    return {};
}

}  // namespace rerud::support::feedback

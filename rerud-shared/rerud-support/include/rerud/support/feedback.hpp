// User feedback: the payload the web UI's report builds, recent log files gathered into one
// bounded text with the home folder replaced by "~", and the upload to the suite's feedback
// endpoint (a build setting of the app; the path is "/v1/feedback").
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <rerud/base/expected.hpp>
#include <rerud/support/net/url.hpp>

namespace rerud::support::feedback {

struct FeedbackPayload {
    std::string app;
    std::string version;
    std::string kind;     // "bug", "idea" or "other"
    std::string message;  // trimmed, never empty
    std::optional<std::string> email;
    std::optional<std::string> system;
    std::optional<std::string> logs;

    // One JSON object, keys in this order: app, version, kind, message, email, system, logs;
    // absent values are left out.
    std::string to_json() const;
};

// Checks the user's input and builds the payload: "unknown feedback kind: Bug" for a kind
// other than "bug", "idea" and "other"; "feedback message is empty" for a message of white
// space. Trimming takes Unicode white space (a no-break space too) off both ends. E-mail and
// system are trimmed and left out when empty; logs when absent or empty.
rerud::base::expected<FeedbackPayload, std::string> make_payload(
    std::string_view app, std::string_view version, std::string_view kind, std::string_view message,
    const std::optional<std::string>& email, const std::optional<std::string>& system,
    const std::optional<std::string>& logs);

// The most bytes of headers and texts collect_logs returns (plus the line feeds between pieces).
inline constexpr std::size_t kLogBudget = 512'000;
inline constexpr std::chrono::seconds kLogAge{604'800};

// The log files of the folder changed in the last 7 days, newest first while the budget lasts
// (a file cut at its front to the next whole line), then put oldest first, each under
// "===== <name> =====\n", joined by line feeds. Never fails; unreadable files are skipped.
// Blocking.
std::string collect_logs(const std::filesystem::path& log_folder, const std::optional<std::filesystem::path>& home,
                         std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// "<base>/v1/feedback" (trailing "/" of the base dropped).
std::optional<net::Url> feedback_url(std::string_view base);

inline constexpr std::chrono::milliseconds kFeedbackTimeout{20'000};

// POSTs the payload as JSON; a 2xx answer means sent (its body is not read). "feedback not
// sent: HTTP 500" for another status, "feedback not sent: <reason>" when no answer came.
// Blocking.
rerud::base::expected<void, std::string> send(const FeedbackPayload& payload, const net::Url& endpoint,
                                              std::chrono::milliseconds timeout = kFeedbackTimeout);

}  // namespace rerud::support::feedback

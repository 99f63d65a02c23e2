// Agent session figures: the project label of an AI agent's workspace, matching such a
// label to one of the user's projects, and a session's active minutes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <rure/core/time.hpp>

namespace rure::core::calc {

using time::UtcDateTime;

struct NameCandidate {
    std::string id;
    std::string name;
};

struct ProjectMatch {
    enum class Kind : std::uint8_t { found, ambiguous, notFound };
    Kind kind = Kind::notFound;
    std::string id;                  // found
    std::string name;                // found
    std::vector<std::string> names;  // ambiguous: the matching names; notFound: all names
    bool operator==(const ProjectMatch&) const = default;

    static ProjectMatch found(std::string id, std::string name);
    static ProjectMatch ambiguous(std::vector<std::string> names);
    static ProjectMatch not_found(std::vector<std::string> names);
};

// Exact, then prefix, then substring match of the trimmed, lower-cased query against the
// trimmed, lower-cased candidate names; the first stage with any match decides.
ProjectMatch find_project_by_name(std::string_view query, const std::vector<NameCandidate>& candidates);

}  // namespace rure::core::calc

namespace rure::core::calc::agent {

using ProjectMapping = std::map<std::string, std::string>;

struct ProjectChoice {
    std::string id;
    std::string name;
    std::string client_name;
};

// The last part of a path ("/home/ann/site/" → "site", "C:\work\api" → "api").
std::string folder_name(std::string_view path);
// The mapped label of the workspace folder, else its folder name.
std::string project_for_workspace(std::string_view path, const ProjectMapping& mapping);
// "Acme / Web / Shop" → (Acme, "Web / Shop"); a label without " / " has no client part.
std::pair<std::optional<std::string>, std::string> split_label(std::string_view label);
// A label (project, or client " / " project) resolved among the user's projects; a second
// pass folds ø/ö to o and Ø/Ö to O.
ProjectMatch match_project(std::string_view label, const std::vector<ProjectChoice>& choices);

// Idle gaps longer than this many seconds count nothing.
inline constexpr double kAgentIdleLimitSeconds = 300.0;

// Whole active minutes (half away from zero) of the gaps between event times that are at
// most the idle limit.
std::int64_t active_time(const std::vector<UtcDateTime>& times, double idle_limit_seconds);

// The active time of event times taken one at a time in ascending order: after each, what
// active_time gives for the times taken so far. A session's times mostly arrive in order, so
// its active minutes need not be counted again from all of them at every event.
class ActiveTimeTally {
public:
    explicit ActiveTimeTally(double idle_limit_seconds) noexcept : idle_limit_seconds_(idle_limit_seconds) {}
    // Takes the next time; false, taking nothing, when it is earlier than the latest one taken.
    bool take(UtcDateTime t) noexcept;
    std::int64_t minutes() const noexcept;

private:
    double idle_limit_seconds_;
    double seconds_ = 0.0;
    std::optional<UtcDateTime> latest_;
};

}  // namespace rure::core::calc::agent

#include "rure/core/calc/agent.hpp"

#include <algorithm>

#include "detail/saturate.hpp"
#include "rure/core/calc/calendar.hpp"
#include "rure/core/text.hpp"

namespace rure::core::calc {

ProjectMatch ProjectMatch::found(std::string id, std::string name) {
    ProjectMatch m;
    m.kind = Kind::found;
    m.id = std::move(id);
    m.name = std::move(name);
    return m;
}

ProjectMatch ProjectMatch::ambiguous(std::vector<std::string> names) {
    ProjectMatch m;
    m.kind = Kind::ambiguous;
    m.names = std::move(names);
    return m;
}

ProjectMatch ProjectMatch::not_found(std::vector<std::string> names) {
    ProjectMatch m;
    m.kind = Kind::notFound;
    m.names = std::move(names);
    return m;
}

ProjectMatch find_project_by_name(std::string_view query, const std::vector<NameCandidate>& candidates) {
    const std::string q = text::to_lower(text::trim(query));
    if (candidates.empty()) return ProjectMatch::not_found({});
    std::vector<std::string> lowered;
    lowered.reserve(candidates.size());
    for (const auto& c : candidates) lowered.push_back(text::to_lower(text::trim(c.name)));
    using Test = bool (*)(const std::string&, const std::string&);
    const Test stages[] = {
        [](const std::string& n, const std::string& q) { return n == q; },
        [](const std::string& n, const std::string& q) { return n.compare(0, q.size(), q) == 0; },
        [](const std::string& n, const std::string& q) { return n.find(q) != std::string::npos; },
    };
    for (const Test test : stages) {
        std::vector<std::size_t> matches;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (test(lowered[i], q)) matches.push_back(i);
        }
        if (matches.size() == 1) return ProjectMatch::found(candidates[matches[0]].id, candidates[matches[0]].name);
        if (matches.size() > 1) {
            std::vector<std::string> names;
            for (const std::size_t i : matches) names.push_back(candidates[i].name);
            return ProjectMatch::ambiguous(std::move(names));
        }
    }
    std::vector<std::string> names;
    for (const auto& c : candidates) names.push_back(c.name);
    return ProjectMatch::not_found(std::move(names));
}

}  // namespace rure::core::calc

namespace rure::core::calc::agent {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string_view trim_separators(std::string_view path) {
    while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
    return path;
}

// ø, ö → o and Ø, Ö → O.
std::string fold_letters(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i + 1 < s.size() && static_cast<unsigned char>(s[i]) == 0xC3) {
            const auto next = static_cast<unsigned char>(s[i + 1]);
            if (next == 0xB8 || next == 0xB6) {  // ø ö
                out += 'o';
                ++i;
                continue;
            }
            if (next == 0x98 || next == 0x96) {  // Ø Ö
                out += 'O';
                ++i;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

ProjectMatch match_once(std::string_view label, const std::vector<ProjectChoice>& choices) {
    const auto [client, project] = split_label(label);
    std::vector<NameCandidate> candidates;
    const std::string client_lower = client ? text::to_lower(*client) : std::string();
    for (const auto& c : choices) {
        if (client && text::to_lower(c.client_name) != client_lower) continue;
        candidates.push_back({c.id, c.name});
    }
    return find_project_by_name(project, candidates);
}

}  // namespace

std::string folder_name(std::string_view path) {
    if (path.empty()) return {};
    const std::string_view rest = trim_separators(path);
    if (rest.empty()) return std::string(path.substr(0, 1));
    const std::size_t cut = rest.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? rest : rest.substr(cut + 1));
}

std::string project_for_workspace(std::string_view path, const ProjectMapping& mapping) {
    std::string_view k1 = path;
    if (!k1.empty() && is_separator(k1.back())) k1.remove_suffix(1);
    if (const auto it = mapping.find(std::string(k1)); it != mapping.end()) return it->second;
    const std::string_view k2 = trim_separators(path);
    if (!k2.empty()) {
        if (const auto it = mapping.find(std::string(k2)); it != mapping.end()) return it->second;
    }
    return folder_name(k1);
}

std::pair<std::optional<std::string>, std::string> split_label(std::string_view label) {
    constexpr std::string_view kSep = " / ";
    const std::size_t first = label.find(kSep);
    if (first == std::string_view::npos) return {std::nullopt, std::string(text::trim(label))};
    const std::string_view client = text::trim(label.substr(0, first));
    const std::string_view project = text::trim(label.substr(first + kSep.size()));
    std::optional<std::string> client_part;
    if (!client.empty()) client_part = std::string(client);
    return {client_part, std::string(project)};
}

ProjectMatch match_project(std::string_view label, const std::vector<ProjectChoice>& choices) {
    ProjectMatch first = match_once(label, choices);
    if (first.kind != ProjectMatch::Kind::notFound) return first;
    std::vector<ProjectChoice> folded;
    folded.reserve(choices.size());
    for (const auto& c : choices) folded.push_back({c.id, fold_letters(c.name), fold_letters(c.client_name)});
    const ProjectMatch retry = match_once(fold_letters(label), folded);
    if (retry.kind == ProjectMatch::Kind::found) {
        for (const auto& c : choices) {
            if (c.id == retry.id) return ProjectMatch::found(c.id, c.name);
        }
    }
    return first;
}

std::int64_t active_time(const std::vector<UtcDateTime>& times, double idle_limit_seconds) {
    if (times.size() < 2) return 0;
    std::vector<UtcDateTime> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    ActiveTimeTally tally(idle_limit_seconds);
    for (const UtcDateTime t : sorted) tally.take(t);
    return tally.minutes();
}

bool ActiveTimeTally::take(UtcDateTime t) noexcept {
    if (latest_ && t < *latest_) return false;
    if (latest_) {
        const double gap = seconds_between(*latest_, t);
        if (gap <= idle_limit_seconds_) seconds_ += gap;
    }
    latest_ = t;
    return true;
}

std::int64_t ActiveTimeTally::minutes() const noexcept { return detail::round_half_away_i64(seconds_ / 60.0); }

}  // namespace rure::core::calc::agent

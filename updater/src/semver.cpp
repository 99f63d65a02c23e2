#include "rure/updater/semver.hpp"

#include <charconv>

#include <fmt/format.h>

namespace rure::updater {
namespace {

bool semver_is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool semver_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

rerud::base::expected<std::uint64_t, std::string> semver_number(std::string_view part, const char* what) {
    if (part.empty()) return rerud::base::unexpected(fmt::format("empty {} version number", what));
    if (!semver_is_digits(part)) {
        return rerud::base::unexpected(fmt::format("invalid character in {} version number: {}", what, part));
    }
    if (part.size() > 1 && part.front() == '0') {
        return rerud::base::unexpected(fmt::format("invalid leading zero in {} version number", what));
    }
    std::uint64_t n = 0;
    const auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    if (ec != std::errc() || p != part.data() + part.size()) {
        return rerud::base::unexpected(fmt::format("value of {} version number exceeds u64::MAX", what));
    }
    return n;
}

rerud::base::expected<std::vector<std::string>, std::string> semver_identifiers(std::string_view text,
                                                                               bool pre_release) {
    std::vector<std::string> out;
    const char* what = pre_release ? "pre-release" : "build metadata";
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        const std::string_view id = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        if (id.empty()) return rerud::base::unexpected(fmt::format("empty identifier segment in {}", what));
        for (const char c : id) {
            if (!semver_identifier_char(c)) {
                return rerud::base::unexpected(fmt::format("unexpected character '{}' in {}", c, what));
            }
        }
        if (pre_release && id.size() > 1 && id.front() == '0' && semver_is_digits(id)) {
            return rerud::base::unexpected("invalid leading zero in pre-release identifier");
        }
        out.emplace_back(id);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

std::strong_ordering semver_compare_ids(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const bool an = semver_is_digits(a[i]);
        const bool bn = semver_is_digits(b[i]);
        if (an && bn) {
            // No leading zeros in numbers that compare (build identifiers may have them).
            const std::string_view as = std::string_view(a[i]).substr(std::min(a[i].find_first_not_of('0'), a[i].size()));
            const std::string_view bs = std::string_view(b[i]).substr(std::min(b[i].find_first_not_of('0'), b[i].size()));
            if (as.size() != bs.size()) return as.size() <=> bs.size();
            if (const auto c = as.compare(bs); c != 0) return c <=> 0;
            if (const auto c = a[i].compare(b[i]); c != 0) return c <=> 0;
        } else if (an != bn) {
            return an ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (const auto c = a[i].compare(b[i]); c != 0) {
            return c <=> 0;
        }
    }
    return a.size() <=> b.size();
}

}  // namespace

rerud::base::expected<SemVer, std::string> SemVer::parse(std::string_view text) {
    if (text.empty()) return rerud::base::unexpected(std::string("empty string, expected a semver version"));
    std::string_view core = text;
    std::string_view pre;
    std::string_view build;
    bool has_pre = false;
    bool has_build = false;
    if (const auto plus = core.find('+'); plus != std::string_view::npos) {
        build = core.substr(plus + 1);
        core = core.substr(0, plus);
        has_build = true;
    }
    if (const auto dash = core.find('-'); dash != std::string_view::npos) {
        pre = core.substr(dash + 1);
        core = core.substr(0, dash);
        has_pre = true;
    }
    SemVer v;
    const auto d1 = core.find('.');
    if (d1 == std::string_view::npos) return rerud::base::unexpected(std::string("unexpected end of input while parsing minor version number"));
    const auto d2 = core.find('.', d1 + 1);
    if (d2 == std::string_view::npos) return rerud::base::unexpected(std::string("unexpected end of input while parsing patch version number"));
    v.major = RERUD_TRY(semver_number(core.substr(0, d1), "major"));
    v.minor = RERUD_TRY(semver_number(core.substr(d1 + 1, d2 - d1 - 1), "minor"));
    v.patch = RERUD_TRY(semver_number(core.substr(d2 + 1), "patch"));
    if (has_pre) v.pre = RERUD_TRY(semver_identifiers(pre, true));
    if (has_build) v.build = RERUD_TRY(semver_identifiers(build, false));
    return v;
}

std::string SemVer::to_string() const {
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    for (std::size_t i = 0; i < pre.size(); ++i) out += (i == 0 ? "-" : ".") + pre[i];
    for (std::size_t i = 0; i < build.size(); ++i) out += (i == 0 ? "+" : ".") + build[i];
    return out;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major <=> b.major;
    if (a.minor != b.minor) return a.minor <=> b.minor;
    if (a.patch != b.patch) return a.patch <=> b.patch;
    if (a.pre.empty() != b.pre.empty()) {
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    if (const auto c = semver_compare_ids(a.pre, b.pre); c != 0) return c;
    return semver_compare_ids(a.build, b.build);
}

std::string_view strip_v(std::string_view text) noexcept {
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    return text;
}

}  // namespace rure::updater

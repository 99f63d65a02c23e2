// Semantic versions (semver.org 2.0.0): major.minor.patch with optional pre-release and build
// identifiers, read strictly and ordered totally (build metadata takes part, last).
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rerud/base/expected.hpp"

namespace rure::updater {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    // dot-separated identifiers after "-"
    std::vector<std::string> build;  // after "+"

    // Reads "1.2.3", "1.2.3-rc.1+build.7"; the parser's text when it is none.
    static rerud::base::expected<SemVer, std::string> parse(std::string_view text);

    // The canonical text ("1.2.3-rc.1+build.7").
    std::string to_string() const;

    // Major, minor and patch numerically, then pre-release precedence (a pre-release orders
    // below the same version without one), then build metadata by the same identifier rules
    // (none orders below some).
    friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
    friend bool operator==(const SemVer& a, const SemVer& b) = default;
};

// The text without every leading lower-case "v" ("vv1.0.0" is "1.0.0").
std::string_view strip_v(std::string_view text) noexcept;

}  // namespace rure::updater

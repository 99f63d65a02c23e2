// Graph identifiers: the suite apps and the URN that addresses every graph record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace rerud::graph {

// The suite's apps, in fixed order. `core` has no projection database.
enum class SuiteApp : std::uint8_t { riri = 0, rure = 1, zuruz = 2, core = 3, zar = 4 };

inline constexpr std::array<SuiteApp, 5> kAllSuiteApps = {SuiteApp::riri, SuiteApp::rure, SuiteApp::zuruz,
                                                           SuiteApp::core, SuiteApp::zar};

// Exact, case-sensitive: "riri", "rure", "zuruz", "core", "zar"; anything else gives none.
std::optional<SuiteApp> parse_suite_app(std::string_view text) noexcept;
// The app's lower-case name.
std::string_view suite_app_name(SuiteApp app) noexcept;

// The graph identifier of one item: "rerud:" + app name + "/" + type + "/" + id.
struct Urn {
    SuiteApp app = SuiteApp::core;
    std::string type;  // never empty, holds no "/"
    std::string id;    // never empty, may hold "/"

    Urn() = default;
    Urn(SuiteApp a, std::string t, std::string i) : app(a), type(std::move(t)), id(std::move(i)) {}

    // Strict parse: "rerud:" prefix (case-sensitive), a known app, a non-empty type without "/",
    // a non-empty id (the whole rest). Anything else gives none.
    static std::optional<Urn> parse(std::string_view text);

    // The text form.
    std::string to_string() const;

    friend bool operator==(const Urn& a, const Urn& b) = default;
};

// The parts of a URN text as views into it, for reads of many rows that need no copy; the same
// strict parse as Urn::parse.
struct UrnView {
    SuiteApp app = SuiteApp::core;
    std::string_view type;
    std::string_view id;

    static std::optional<UrnView> parse(std::string_view text) noexcept;
    Urn to_urn() const { return Urn(app, std::string(type), std::string(id)); }
};

std::ostream& operator<<(std::ostream& os, const Urn& urn);
std::ostream& operator<<(std::ostream& os, SuiteApp app);

}  // namespace rerud::graph

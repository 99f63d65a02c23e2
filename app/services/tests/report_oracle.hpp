// The test side of reports_oracle.py: run the independent reckoning on a store file and compare
// its JSON with ours key by key.
#pragma once

#include <cmath>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <rure/core/time.hpp>

#include "store_fixture.hpp"

namespace rure::app::services::testing {

// `expected` (the oracle's) against `actual` (ours): numbers within 1e-6, timestamps as Unix
// seconds; the first difference with its path. Keys the oracle does not name are not compared.
inline std::string report_difference(const nlohmann::json& expected, const nlohmann::json& actual,
                                     const std::string& path) {
    if (expected.is_number() && actual.is_string()) {
        const auto t = core::time::parse_rfc3339(actual.get<std::string>());
        if (!t || t->unix_seconds() != expected.get<std::int64_t>()) return path + ": " + actual.dump() + " vs " + expected.dump();
        return {};
    }
    if (expected.is_number() && actual.is_number()) {
        const double want = expected.get<double>();
        if (std::abs(want - actual.get<double>()) > 1e-6 * std::max(1.0, std::abs(want))) {
            return path + ": " + actual.dump() + " vs " + expected.dump();
        }
        return {};
    }
    if (expected.is_object() && actual.is_object()) {
        for (const auto& [key, value] : expected.items()) {
            if (!actual.contains(key)) return path + "." + key + ": missing";
            if (auto d = report_difference(value, actual[key], path + "." + key); !d.empty()) return d;
        }
        return {};
    }
    if (expected.is_array() && actual.is_array()) {
        if (expected.size() != actual.size()) {
            return path + ": " + std::to_string(actual.size()) + " items vs " + std::to_string(expected.size());
        }
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (auto d = report_difference(expected[i], actual[i], path + "[" + std::to_string(i) + "]"); !d.empty()) return d;
        }
        return {};
    }
    return expected == actual ? std::string() : path + ": " + actual.dump() + " vs " + expected.dump();
}

// Debian's interpreter (python3-* packages) when present: version shims on PATH start slowly.
inline std::string report_python() { return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// The oracle's answer for the store file at `now` in the zone; "both" adds the exports.
inline nlohmann::json report_oracle(const std::filesystem::path& db, std::string_view period, core::time::UtcDateTime now,
                                    std::string_view mode = "", std::string_view zone = "Europe/Berlin") {
    const std::string script = std::string(RURE_TEST_SOURCE_DIR) + "/tests/reports_oracle.py";
    std::string command = report_python() + " " + shell_quote(script) + " " + shell_quote(db.string()) + " " +
                          std::to_string(now.unix_seconds()) + " " + std::string(zone) + " " + std::string(period);
    if (!mode.empty()) command += " EUR " + std::string(mode);
    return nlohmann::json::parse(shell_output(command + " 2>&1"), nullptr, false);
}

}  // namespace rure::app::services::testing

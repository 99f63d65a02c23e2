// The demo mode: a development build runs against separate folders named by RURE_DEMO,
// either the three folder variables already set (RURE_DEMO=1) or "data", "config" and
// "rerud" below one root folder (RURE_DEMO=<dir>). The folders must stay clear of real
// data; a release build refuses the demo mode.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rure/app/entry.hpp>

namespace rure::app::demo {

struct DemoDirs {
    enum class Kind { Off, FromEnvironment, Root, Refused };
    Kind kind = Kind::Off;
    std::filesystem::path root;  // Root
    std::string message;         // Refused: why

    bool operator==(const DemoDirs&) const = default;
};

// Whether this build allows the demo mode (every build but a release build).
bool demo_allowed();

// Reads RURE_DEMO and the folder variables and decides.
DemoDirs resolve_dirs(const entry::Environment& env, bool allowed,
                      const std::vector<std::filesystem::path>& protected_list);

// The process-wide decision, made on first use against the real locations of the process's
// environment (the core candidate folders of its XDG folders, default suite container and
// home folder).
const DemoDirs& setting();

// What the program run does with a decision: nothing for Off; the notice to log for the
// two demo kinds (Root first sets RURE_DATA_DIR, RURE_CONFIG_DIR and RERUD_CONTAINER_DIR);
// for a refusal, or a variable that cannot be set, the line for standard error.
rerud::base::expected<std::optional<std::string>, std::string> apply(const DemoDirs& dirs,
                                                                     const entry::Environment& env);

// `apply` of the process-wide setting on the process's environment; a refusal is written
// to standard error and ends the process with exit code 1. Call before anything reads a
// folder variable.
std::optional<std::string> apply_demo_dirs();

}  // namespace rure::app::demo

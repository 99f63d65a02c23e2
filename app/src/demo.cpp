#include "rure/app/demo.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <rure/core/paths.hpp>

#include "env_text.hpp"

namespace rure::app::demo {

namespace fs = std::filesystem;
using rerud::base::unexpected;

namespace {

constexpr const char* kDemoFolderVars[] = {"RURE_DATA_DIR", "RURE_CONFIG_DIR", "RERUD_CONTAINER_DIR"};
constexpr const char* kDemoSubFolders[] = {"data", "config", "rerud"};

DemoDirs demo_refused(std::string message) { return DemoDirs{DemoDirs::Kind::Refused, {}, std::move(message)}; }

}  // namespace

bool demo_allowed() {
#if RURE_DEMO_ALLOWED
    return true;
#else
    return false;
#endif
}

DemoDirs resolve_dirs(const entry::Environment& env, bool allowed, const std::vector<fs::path>& protected_list) {
    const std::optional<std::string> demo = env_text(env, "RURE_DEMO");
    if (!demo) return DemoDirs{};
    const std::string trimmed(core::text::trim(*demo));
    if (trimmed.empty() || trimmed == "0") return DemoDirs{};
    if (!allowed) return demo_refused("RURE_DEMO is ignored in release builds");

    DemoDirs outcome;
    std::vector<fs::path> candidates;
    if (trimmed == "1") {
        for (const char* name : kDemoFolderVars) {
            const std::optional<std::string> value = env_text(env, name);
            if (!value || core::text::trim(*value).empty())
                return demo_refused(
                    "RURE_DEMO=1 needs RURE_DATA_DIR, RURE_CONFIG_DIR and RERUD_CONTAINER_DIR (or RURE_DEMO=<dir>)");
            candidates.emplace_back(*value);
        }
        outcome.kind = DemoDirs::Kind::FromEnvironment;
    } else {
        if (trimmed.front() != '/') return demo_refused("RURE_DEMO=<dir> must be an absolute directory");
        outcome.kind = DemoDirs::Kind::Root;
        outcome.root = trimmed;
        for (const char* sub : kDemoSubFolders) candidates.push_back(outcome.root / sub);
    }
    for (const fs::path& candidate : candidates)
        if (!core::paths::is_isolated(candidate, protected_list))
            return demo_refused("demo paths must be absolute, without '..', and outside real Rure/rerud directories");
    for (const fs::path& candidate : candidates)
        if (core::paths::crosses_symlink(candidate))
            return demo_refused("demo paths must not pass through symlinks or unreadable ancestors");
    return outcome;
}

const DemoDirs& setting() {
    static const DemoDirs decided = [] {
        const entry::Environment env = entry::Environment::process();
        const core::paths::DirsEnvironment dirs = core::paths::DirsEnvironment::current();
        const std::optional<fs::path> data = core::paths::data_home(dirs);
        const std::optional<fs::path> container = data ? std::optional<fs::path>(*data / "rerud") : std::nullopt;
        const std::vector<fs::path> protected_list = core::paths::candidate_dirs(
            data, core::paths::config_home(dirs), container, core::paths::home_folder(dirs));
        return resolve_dirs(env, demo_allowed(), protected_list);
    }();
    return decided;
}

rerud::base::expected<std::optional<std::string>, std::string> apply(const DemoDirs& dirs,
                                                                     const entry::Environment& env) {
    switch (dirs.kind) {
        case DemoDirs::Kind::Off:
            return std::optional<std::string>();
        case DemoDirs::Kind::FromEnvironment:
            return std::optional<std::string>("demo mode on (isolated directories from the environment)");
        case DemoDirs::Kind::Root:
            for (std::size_t i = 0; i < std::size(kDemoFolderVars); ++i) {
                const std::string value = (dirs.root / kDemoSubFolders[i]).string();
                if (std::string error = env.set(kDemoFolderVars[i], value.c_str()); !error.empty())
                    return unexpected(fmt::format("Rure: demo mode: could not set {}: {} — not starting",
                                                  kDemoFolderVars[i], error));
            }
            return std::optional<std::string>(fmt::format("demo mode on (root {})", dirs.root.string()));
        case DemoDirs::Kind::Refused:
            break;
    }
    return unexpected(fmt::format("Rure: demo mode refused: {} — not starting", dirs.message));
}

std::optional<std::string> apply_demo_dirs() {
    auto applied = apply(setting(), entry::Environment::process());
    if (!applied) {
        std::fprintf(stderr, "%s\n", applied.error().c_str());
        std::fflush(stderr);
        std::exit(1);
    }
    return *applied;
}

}  // namespace rure::app::demo

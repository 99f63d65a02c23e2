#include "rure/app/variant.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <rerud/base/log.hpp>
#include <rure/core/paths.hpp>

#include "env_text.hpp"

namespace rure::app::variant {

namespace fs = std::filesystem;
using rerud::base::unexpected;

namespace {

// 0: unset; otherwise 1 + the variant.
std::atomic<int> variant_cell{0};

std::mutex variant_text_mutex;
TextLookup variant_text_lookup;

constexpr const char* kVariantCiRefusal = "CI-Builds dürfen nicht als Anwendung gestartet werden.";
constexpr const char* kVariantAlreadySet = "Die Build-Variante wurde bereits festgelegt.";
constexpr const char* kVariantSecretStore = "Rure Probe und UI-Test benötigen RURE_SECRET_STORE=memory.";
constexpr const char* kVariantNoDemo = "Rure Probe darf ihre geprüften Verzeichnisse nicht durch RURE_DEMO ersetzen.";
constexpr const char* kVariantFoldersMissing =
    "Rure Probe und UI-Test benötigen RURE_DATA_DIR, RURE_CONFIG_DIR und RERUD_CONTAINER_DIR.";
constexpr const char* kVariantNotIsolated =
    "Probe-/UI-Test-Verzeichnisse müssen absolut sein und außerhalb echter Daten liegen; '..' ist nicht erlaubt.";
constexpr const char* kVariantOverlap = "Die drei Probe-/UI-Test-Verzeichnisse dürfen sich nicht überschneiden.";
constexpr const char* kVariantSymlink =
    "Probe-Verzeichnisse dürfen keine Symlinks oder unlesbaren übergeordneten Verzeichnisse enthalten.";

constexpr const char* kVariantFolderVars[] = {"RURE_DATA_DIR", "RURE_CONFIG_DIR", "RERUD_CONTAINER_DIR"};

std::vector<fs::path> variant_tool_homes(const entry::Environment& env) {
    std::vector<fs::path> homes;
    for (const char* name : {"CODEX_HOME", "CLAUDE_CONFIG_DIR"})
        if (auto value = env_nonempty_text(env, name)) homes.emplace_back(*value);
    return homes;
}

// The probe checks after the protected list, each stopping at the first failure.
std::optional<std::string> variant_probe_refusal(const entry::Environment& env,
                                                 const std::vector<fs::path>& protected_list) {
    if (env_text(env, "RURE_SECRET_STORE") != std::optional<std::string>("memory")) return kVariantSecretStore;
    if (auto demo = env_text(env, "RURE_DEMO")) {
        const std::string trimmed(core::text::trim(*demo));
        if (!trimmed.empty() && trimmed != "0") return kVariantNoDemo;
    }
    std::vector<fs::path> folders;
    for (const char* name : kVariantFolderVars) {
        const std::optional<std::string> value = env_nonempty_text(env, name);
        if (!value) return kVariantFoldersMissing;
        if (!core::paths::is_isolated(*value, protected_list)) return kVariantNotIsolated;
        folders.emplace_back(*value);
    }
    for (std::size_t i = 1; i < folders.size(); ++i) {
        const std::vector<fs::path> before(folders.begin(), folders.begin() + static_cast<std::ptrdiff_t>(i));
        if (!core::paths::is_isolated(folders[i], before)) return kVariantOverlap;
    }
    for (const fs::path& folder : folders)
        if (core::paths::crosses_symlink(folder)) return kVariantSymlink;
    return std::nullopt;
}

}  // namespace

std::optional<BuildVariant> build_variant() {
    const int value = variant_cell.load(std::memory_order_acquire);
    if (value == 0) return std::nullopt;
    return static_cast<BuildVariant>(value - 1);
}

bool is_probe_build() { return build_variant() == BuildVariant::Probe; }

bool set_build_variant(BuildVariant variant) {
    int expected = 0;
    return variant_cell.compare_exchange_strong(expected, static_cast<int>(variant) + 1, std::memory_order_acq_rel);
}

std::vector<fs::path> home_config_paths(const std::optional<fs::path>& config, const std::optional<fs::path>& home) {
    std::vector<fs::path> out;
    if (config)
        for (const char* name : {"Code", "Cursor", "Windsurf", "Claude", "Claude Desktop", "Codex"})
            out.push_back(*config / name);
    if (home)
        for (const char* name : {".claude", ".claude.json", ".codex", ".gemini", ".cursor", ".codeium"})
            out.push_back(*home / name);
    return out;
}

std::vector<fs::path> protected_paths(const std::optional<fs::path>& data, const std::optional<fs::path>& config,
                                      const std::optional<fs::path>& home, const std::optional<fs::path>& container,
                                      const std::vector<fs::path>& tool_homes) {
    std::vector<fs::path> out = core::paths::candidate_dirs(data, config, container, home);
    if (data) {
        out.push_back(*data / "riri");
        out.push_back(*data / "zuruz");
    }
    if (config)
        for (const char* name : {"riri", "zuruz", "app.riri.mac", "studio.rerud.zuruz"}) out.push_back(*config / name);
    for (fs::path& p : home_config_paths(config, home)) out.push_back(std::move(p));
    out.insert(out.end(), tool_homes.begin(), tool_homes.end());
    return out;
}

std::vector<fs::path> real_protected_paths(const entry::Environment& env, const std::optional<fs::path>& account_home) {
    core::paths::DirsEnvironment dirs;
    dirs.home = env_nonempty_text(env, "HOME");
    if (!dirs.home && account_home) dirs.account_home = account_home->string();
    dirs.xdg_data_home = env_nonempty_text(env, "XDG_DATA_HOME");
    dirs.xdg_config_home = env_nonempty_text(env, "XDG_CONFIG_HOME");
    const std::optional<fs::path> data = core::paths::data_home(dirs);
    const std::optional<fs::path> container = data ? std::optional<fs::path>(*data / "rerud") : std::nullopt;
    const std::vector<fs::path> tools = variant_tool_homes(env);

    std::vector<fs::path> out =
        protected_paths(data, core::paths::config_home(dirs), core::paths::home_folder(dirs), container, tools);
    if (account_home) {
        const std::vector<fs::path> more = protected_paths(*account_home / ".local/share", *account_home / ".config",
                                                           *account_home, *account_home / ".local/share/rerud", tools);
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

rerud::base::expected<BuildVariant, std::string> decide(std::string_view identifier, const entry::Environment& env,
                                                        const std::vector<fs::path>& protected_list) {
    if (identifier == kCiIdentifier) return unexpected(std::string(kVariantCiRefusal));
    if (identifier != kProbeIdentifier) return BuildVariant::Release;
    if (auto refusal = variant_probe_refusal(env, protected_list)) return unexpected(std::move(*refusal));
    return BuildVariant::Probe;
}

void refuse_start(std::string_view message) {
    std::fprintf(stderr, "Rure: %.*s Nicht gestartet.\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::exit(1);
}

std::optional<std::string> init_probe_build(std::string_view identifier) {
    const entry::Environment env = entry::Environment::process();
    std::vector<fs::path> protected_list;
    if (identifier == kProbeIdentifier) protected_list = real_protected_paths(env, core::paths::effective_account_home());
    auto decided = decide(identifier, env, protected_list);
    if (!decided) refuse_start(decided.error());
    if (!set_build_variant(*decided)) refuse_start(kVariantAlreadySet);
    if (*decided == BuildVariant::Probe) return std::string(kProbeLogLine);
    return std::nullopt;
}

void set_text_lookup(TextLookup lookup) {
    std::lock_guard lock(variant_text_mutex);
    variant_text_lookup = std::move(lookup);
}

std::optional<std::string> refuse_in_test_build(std::string_view operation) {
    if (!is_probe_build()) return std::nullopt;
    rerud::base::log::get("rure_app::variant")->warn("test build: {} refused", operation);
    constexpr std::string_view key = "probe.disabled";
    std::lock_guard lock(variant_text_mutex);
    if (variant_text_lookup) return variant_text_lookup(key);
    return std::string(key);
}

}  // namespace rure::app::variant

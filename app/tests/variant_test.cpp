// Build variants: the CI build refuses to start, the probe build starts only against
// isolated folders, and the guard refuses outside effects in a probe build.
#include "rure/app/variant.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_env.hpp"

namespace {

namespace fs = std::filesystem;
namespace variant = rure::app::variant;
using rure::app::testing::FakeEnv;

struct VariantRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string variant_slurp(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the variant check program with exactly `env` as its environment.
VariantRun run_variant_check(const std::vector<std::string>& args, const std::vector<std::string>& env,
                             const fs::path& scratch) {
    const fs::path out = scratch / "stdout", err = scratch / "stderr";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(o, 1);
        ::dup2(e, 2);
        std::vector<char*> argv{const_cast<char*>(RURE_VARIANT_CHECK)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& v : env) envp.push_back(const_cast<char*>(v.c_str()));
        envp.push_back(nullptr);
        ::execve(RURE_VARIANT_CHECK, argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, variant_slurp(out), variant_slurp(err)};
}

class BuildVariants : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/rure-variant-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        fs::create_directories(dir_ / "home");
        fs::create_directories(dir_ / "probe");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A probe environment that passes every check.
    std::map<std::string, std::string> probe_env() const {
        return {{"HOME", (dir_ / "home").string()},
                {"RURE_SECRET_STORE", "memory"},
                {"RURE_DATA_DIR", (dir_ / "probe/data").string()},
                {"RURE_CONFIG_DIR", (dir_ / "probe/config").string()},
                {"RERUD_CONTAINER_DIR", (dir_ / "probe/rerud").string()}};
    }
    std::vector<std::string> as_environ(const std::map<std::string, std::string>& vars) const {
        std::vector<std::string> out{"ASAN_OPTIONS=detect_leaks=0"};
        for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
        return out;
    }
    rerud::base::expected<variant::BuildVariant, std::string> decide(std::map<std::string, std::string> vars) const {
        FakeEnv fake{std::move(vars), {}};
        const rure::app::entry::Environment env = fake.env();
        return variant::decide(variant::kProbeIdentifier, env, variant::real_protected_paths(env, dir_ / "account"));
    }

    fs::path dir_;
};

TEST_F(BuildVariants, StartOfEachIdentifier) {
    struct Case {
        const char* identifier;
        const char* mode;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"app.ziduve.rure.ci", "", 1, "",
         "Rure: CI-Builds dürfen nicht als Anwendung gestartet werden. Nicht gestartet.\n"},
        {"app.ziduve.rure", "", 0, "release\n", ""},
        {"app.ziduve.rure.probex", "", 0, "release\n", ""},
        {"app.ziduve.rure.probe", "", 0, std::string(variant::kProbeLogLine) + "\n", ""},
        {"app.ziduve.rure", "twice", 1, "", "Rure: Die Build-Variante wurde bereits festgelegt. Nicht gestartet.\n"},
        {"app.ziduve.rure", "guard", 0, "release\nallowed\n", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{c.identifier};
        if (*c.mode) args.emplace_back(c.mode);
        const VariantRun run = run_variant_check(args, as_environ(probe_env()), dir_);
        EXPECT_EQ(run.status, c.status) << c.identifier << " " << c.mode;
        EXPECT_EQ(run.out, c.out) << c.identifier << " " << c.mode;
        EXPECT_EQ(run.err, c.err) << c.identifier << " " << c.mode;
    }
}

TEST_F(BuildVariants, GuardRefusesInAProbeBuildAndLogs) {
    const VariantRun run = run_variant_check({"app.ziduve.rure.probe", "guard"}, as_environ(probe_env()), dir_);
    EXPECT_EQ(run.status, 0);
    // Without the text tables installed the key stands for its text.
    EXPECT_EQ(run.out, std::string(variant::kProbeLogLine) + "\nprobe.disabled\n");
    EXPECT_NE(run.err.find("test build: test_webhook refused"), std::string::npos) << run.err;
}

TEST_F(BuildVariants, ProbeChecks) {
    const std::string home = (dir_ / "home").string();
    const std::string probe = (dir_ / "probe").string();
    fs::create_directories(dir_ / "real");
    fs::create_directory_symlink(dir_ / "real", dir_ / "linked");
    struct Case {
        const char* what;
        std::map<std::string, std::string> change;  // "" removes the variable
        std::optional<std::string> refusal;
    };
    const std::string not_isolated =
        "Probe-/UI-Test-Verzeichnisse müssen absolut sein und außerhalb echter Daten liegen; '..' ist nicht erlaubt.";
    const Case cases[] = {
        {"isolated folders pass", {}, std::nullopt},
        {"secret store with a trailing blank", {{"RURE_SECRET_STORE", "memory "}},
         "Rure Probe und UI-Test benötigen RURE_SECRET_STORE=memory."},
        {"no secret store", {{"RURE_SECRET_STORE", ""}}, "Rure Probe und UI-Test benötigen RURE_SECRET_STORE=memory."},
        {"RURE_DEMO 0 passes", {{"RURE_DEMO", "0"}}, std::nullopt},
        {"RURE_DEMO blank passes", {{"RURE_DEMO", " \t "}}, std::nullopt},
        {"RURE_DEMO 1", {{"RURE_DEMO", "1"}},
         "Rure Probe darf ihre geprüften Verzeichnisse nicht durch RURE_DEMO ersetzen."},
        {"container folder missing", {{"RERUD_CONTAINER_DIR", ""}},
         "Rure Probe und UI-Test benötigen RURE_DATA_DIR, RURE_CONFIG_DIR und RERUD_CONTAINER_DIR."},
        {"data folder is the XDG data folder", {{"RURE_DATA_DIR", home + "/.local/share"}}, not_isolated},
        {"data folder inside .config/rure", {{"RURE_DATA_DIR", home + "/.config/rure/probe"}}, not_isolated},
        {"data folder is the home folder", {{"RURE_DATA_DIR", home}}, not_isolated},
        {"data folder relative", {{"RURE_DATA_DIR", "probe/data"}}, not_isolated},
        {"data folder with ..", {{"RURE_DATA_DIR", probe + "/x/../data"}}, not_isolated},
        {"data folder inside the account home", {{"RURE_DATA_DIR", (dir_ / "account/.codex/x").string()}},
         not_isolated},
        {"data folder inside CODEX_HOME", {{"CODEX_HOME", probe + "/codex"}, {"RURE_DATA_DIR", probe + "/codex/d"}},
         not_isolated},
        {"data folder inside CLAUDE_CONFIG_DIR",
         {{"CLAUDE_CONFIG_DIR", probe + "/claude"}, {"RURE_DATA_DIR", probe + "/claude/d"}}, not_isolated},
        {"data folder is the app's folder in XDG_DATA_HOME",
         {{"XDG_DATA_HOME", probe + "/xdgdata"}, {"RURE_DATA_DIR", probe + "/xdgdata/rure"}}, not_isolated},
        {"data folder inside the XDG config folder's sibling apps",
         {{"XDG_CONFIG_HOME", probe + "/xdg"}, {"RURE_DATA_DIR", probe + "/xdg/riri/x"}}, not_isolated},
        {"configuration folder is the real one", {{"RURE_CONFIG_DIR", home + "/.config/rure"}}, not_isolated},
        {"container is the real suite container", {{"RERUD_CONTAINER_DIR", home + "/.local/share/rerud"}},
         not_isolated},
        {"configuration inside data", {{"RURE_CONFIG_DIR", probe + "/data/config"}},
         "Die drei Probe-/UI-Test-Verzeichnisse dürfen sich nicht überschneiden."},
        {"container contains data", {{"RERUD_CONTAINER_DIR", probe}},
         "Die drei Probe-/UI-Test-Verzeichnisse dürfen sich nicht überschneiden."},
        {"folder below a symbolic link", {{"RURE_DATA_DIR", (dir_ / "linked/data").string()}},
         "Probe-Verzeichnisse dürfen keine Symlinks oder unlesbaren übergeordneten Verzeichnisse enthalten."},
        {"configuration below a symbolic link", {{"RURE_CONFIG_DIR", (dir_ / "linked/config").string()}},
         "Probe-Verzeichnisse dürfen keine Symlinks oder unlesbaren übergeordneten Verzeichnisse enthalten."},
        {"container below a symbolic link", {{"RERUD_CONTAINER_DIR", (dir_ / "linked/rerud").string()}},
         "Probe-Verzeichnisse dürfen keine Symlinks oder unlesbaren übergeordneten Verzeichnisse enthalten."},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> vars = probe_env();
        for (const auto& [k, v] : c.change) {
            if (v.empty())
                vars.erase(k);
            else
                vars[k] = v;
        }
        auto decided = decide(vars);
        if (!c.refusal) {
            EXPECT_TRUE(decided.has_value()) << c.what << ": " << decided.error();
            if (decided) {
                EXPECT_EQ(*decided, variant::BuildVariant::Probe) << c.what;
            }
        } else {
            ASSERT_FALSE(decided.has_value()) << c.what;
            EXPECT_EQ(decided.error(), *c.refusal) << c.what;
        }
    }
}

TEST_F(BuildVariants, ProtectedListInItsOrder) {
    const std::vector<fs::path> list =
        variant::protected_paths(fs::path("/d"), fs::path("/c"), fs::path("/h"), fs::path("/d/rerud"), {"/t/codex"});
    const std::vector<fs::path> expected{
        "/d/rure",  "/c/rure",       "/d/rerud",       "/h/.local/share/rure", "/h/.config/rure",
        "/h/.local/share/rerud", "/d/riri", "/d/zuruz", "/c/riri", "/c/zuruz", "/c/app.riri.mac",
        "/c/studio.rerud.zuruz", "/c/Code", "/c/Cursor", "/c/Windsurf", "/c/Claude", "/c/Claude Desktop",
        "/c/Codex", "/h/.claude", "/h/.claude.json", "/h/.codex", "/h/.gemini", "/h/.cursor", "/h/.codeium",
        "/t/codex"};
    EXPECT_EQ(list, expected);
    EXPECT_EQ(variant::protected_paths(std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}),
              std::vector<fs::path>{});
}

TEST(BuildVariantGuard, ReleaseBuildRunsEveryOperation) {
    // This process never decided a variant: an unset variant is not a probe build.
    EXPECT_FALSE(variant::is_probe_build());
    for (const char* op : {"backup_choose_folder", "test_webhook", "install_mcp", "MCP setup"})
        EXPECT_EQ(variant::refuse_in_test_build(op), std::nullopt) << op;
}

}  // namespace

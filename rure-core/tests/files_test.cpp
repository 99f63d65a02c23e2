#include <rure/core/errors.hpp>
#include <rure/core/paths.hpp>
#include <rure/core/private_files.hpp>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ordinary_user.hpp"
#include "scoped_umask.hpp"

// fsync of this test program: forwards to the C library unless a test asks for failures,
// so the writer's handling of file systems that refuse to flush can be exercised.
namespace {
std::atomic<int> g_fsync_errno{0};
std::atomic<int> g_fsync_failures_left{0};
std::atomic<int> g_fsync_calls{0};
}  // namespace

extern "C" int fsync(int fd) {
    g_fsync_calls.fetch_add(1);
    if (g_fsync_failures_left.load() > 0) {
        g_fsync_failures_left.fetch_sub(1);
        errno = g_fsync_errno.load();
        return -1;
    }
    using Fn = int (*)(int);
    static const Fn real = [] {
        void* sym = ::dlsym(RTLD_NEXT, "fsync");
        Fn fn = nullptr;
        std::memcpy(&fn, &sym, sizeof fn);
        return fn;
    }();
    return real ? real(fd) : 0;
}

namespace {

namespace fs = std::filesystem;
using rure::core::CoreError;
using rure::core::write_json_file;
using rure::core::paths::AppDirs;
using rure::core::paths::DirsEnvironment;
using rure::core::paths::resolve_dirs;
using rerud::support::testing::as_ordinary_user;
using rerud::support::testing::ScopedUmask;

// The umask most desktops start programs with.
constexpr mode_t kUsualUmask = 022;

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "rure-core-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path dir_;
};

// The permission bits of a file or folder (not followed when a link).
mode_t file_mode(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777u;
}

using JsonFile = TempDir;

TEST_F(JsonFile, WritesPrettyJsonAtomically) {
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    value["zeta"] = 1;
    value["alpha"] = {{"nested", true}, {"rate", 4.0}};
    value["empty"] = nlohmann::ordered_json::object();
    value["list"] = nlohmann::ordered_json::array();
    value["items"] = {"a", "ä"};
    const fs::path target = dir_ / "config" / "deeper" / "settings.json";
    const auto res = write_json_file(value, target);
    ASSERT_TRUE(res.has_value()) << res.error().text();
    EXPECT_EQ(read(target),
              "{\n"
              "  \"zeta\": 1,\n"
              "  \"alpha\": {\n"
              "    \"nested\": true,\n"
              "    \"rate\": 4.0\n"
              "  },\n"
              "  \"empty\": {},\n"
              "  \"list\": [],\n"
              "  \"items\": [\n"
              "    \"a\",\n"
              "    \"ä\"\n"
              "  ]\n"
              "}");
    EXPECT_FALSE(fs::exists(dir_ / "config" / "deeper" / "settings.json.tmp"));

    // A second save replaces the content whole.
    ASSERT_TRUE(write_json_file(nlohmann::ordered_json{{"v", 2}}, target).has_value());
    EXPECT_EQ(read(target), "{\n  \"v\": 2\n}");
}

// The settings and state files hold the user's own data: each save makes them readable by
// the user alone, whatever mode an earlier file had, under the umask desktops usually give.
TEST_F(JsonFile, SavedFilesAreTheUsersAloneUnderTheUsualUmask) {
    const ScopedUmask usual_umask(kUsualUmask);
    const fs::path target = dir_ / "settings.json";
    ASSERT_TRUE(write_json_file(nlohmann::ordered_json{{"a", 1}}, target).has_value());
    EXPECT_EQ(file_mode(target), 0600u);

    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    ASSERT_TRUE(write_json_file(nlohmann::ordered_json{{"a", 2}}, target).has_value());
    EXPECT_EQ(file_mode(target), 0600u);
}

// "settings.json" kept by a dotfile manager is a link into its repository: a save writes the
// file there and the link stays, where a rename over the link would leave the repository's file
// behind with the old settings.
TEST_F(JsonFile, ASaveThroughALinkWritesTheFileBehindItAndKeepsTheLink) {
    const fs::path kept = dir_ / "dotfiles" / "rure" / "settings.json";
    fs::create_directories(kept.parent_path());
    std::ofstream(kept) << "{}";
    const fs::path link = dir_ / "config" / "settings.json";
    fs::create_directories(link.parent_path());
    fs::create_symlink("../dotfiles/rure/settings.json", link);

    ASSERT_TRUE(write_json_file(nlohmann::ordered_json{{"v", 2}}, link).has_value());
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(read(kept), "{\n  \"v\": 2\n}");
    EXPECT_EQ(read(link), "{\n  \"v\": 2\n}");
    EXPECT_FALSE(fs::exists(dir_ / "config" / "settings.json.tmp"));
    EXPECT_FALSE(fs::exists(kept.parent_path() / "settings.json.tmp"));

    // A link that leads nowhere is replaced by the file, as before.
    const fs::path dangling = dir_ / "config" / "state.json";
    fs::create_symlink("../nowhere/state.json", dangling);
    ASSERT_TRUE(write_json_file(nlohmann::ordered_json{{"v", 3}}, dangling).has_value());
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dangling)));
    EXPECT_EQ(read(dangling), "{\n  \"v\": 3\n}");
}

TEST_F(JsonFile, TempPathReplacesTheExtension) {
    EXPECT_EQ(rure::core::temp_path_for("/x/state.json"), fs::path("/x/state.json.tmp"));
    EXPECT_EQ(rure::core::temp_path_for("/x/settings.json"), fs::path("/x/settings.json.tmp"));
    EXPECT_EQ(rure::core::temp_path_for("/x/noext"), fs::path("/x/noext.json.tmp"));
}

TEST_F(JsonFile, ParentThatIsAFileFailsWithIoAndLeavesNothing) {
    std::ofstream(dir_ / "blocker") << "x";
    const fs::path target = dir_ / "blocker" / "state.json";
    const auto res = write_json_file(nlohmann::ordered_json{{"a", 1}}, target);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().kind, CoreError::Kind::Io);
    EXPECT_EQ(res.error().text().rfind("I/O error: ", 0), 0u);
    EXPECT_EQ(read(dir_ / "blocker"), "x");
}

// A folder standing where the file goes refuses the final rename: the save fails, where
// reporting success would let the caller believe the change was kept.
TEST_F(JsonFile, FolderInThePlaceOfTheFileFailsWithIo) {
    const fs::path target = dir_ / "settings.json";
    fs::create_directories(target / "kept");
    const auto res = write_json_file(nlohmann::ordered_json{{"a", 1}}, target);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().kind, CoreError::Kind::Io);
    EXPECT_TRUE(fs::is_directory(target / "kept"));
}

TEST_F(JsonFile, InvalidUtf8FailsWithJsonAndKeepsOldContent) {
    const fs::path target = dir_ / "state.json";
    ASSERT_TRUE(write_json_file(nlohmann::ordered_json{{"a", 1}}, target).has_value());
    const auto res = write_json_file(nlohmann::ordered_json{{"a", std::string("\xff\xfe")}}, target);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().kind, CoreError::Kind::Json);
    EXPECT_EQ(res.error().text().rfind("JSON error: ", 0), 0u);
    EXPECT_EQ(read(target), "{\n  \"a\": 1\n}");
}

TEST_F(JsonFile, UnwritableFolderFailsWithIoAndKeepsOldContent) {
    as_ordinary_user(dir_, [&] {
        const fs::path target = dir_ / "state.json";
        ASSERT_TRUE(write_json_file(nlohmann::ordered_json{{"a", 1}}, target).has_value());
        fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
        const auto res = write_json_file(nlohmann::ordered_json{{"a", 2}}, target);
        fs::permissions(dir_, fs::perms::owner_all);
        ASSERT_FALSE(res.has_value());
        EXPECT_EQ(res.error().kind, CoreError::Kind::Io);
        EXPECT_EQ(read(target), "{\n  \"a\": 1\n}");
    });
}

struct FsyncFailure {
    FsyncFailure(int err, int times) {
        g_fsync_errno = err;
        g_fsync_failures_left = times;
        g_fsync_calls = 0;
    }
    ~FsyncFailure() { g_fsync_failures_left = 0; }
};

TEST_F(JsonFile, FileSystemsThatCannotFlushAreNoFailure) {
    for (int err : {EINVAL, ENOSYS, EOPNOTSUPP}) {
        FsyncFailure failing(err, 2);
        const fs::path target = dir_ / "state.json";
        const auto res = write_json_file(nlohmann::ordered_json{{"e", err}}, target);
        ASSERT_TRUE(res.has_value()) << res.error().text();
        EXPECT_EQ(read(target), "{\n  \"e\": " + std::to_string(err) + "\n}");
    }
}

TEST_F(JsonFile, FlushIsRetriedWhenInterrupted) {
    FsyncFailure failing(EINTR, 3);
    const fs::path target = dir_ / "state.json";
    ASSERT_TRUE(write_json_file(nlohmann::ordered_json{{"a", 1}}, target).has_value());
    // Three interrupted calls, the file's flush and the folder's flush after the rename.
    EXPECT_EQ(g_fsync_calls.load(), 5);
}

TEST_F(JsonFile, FlushFailureKeepsTheOldContent) {
    const fs::path target = dir_ / "state.json";
    ASSERT_TRUE(write_json_file(nlohmann::ordered_json{{"a", 1}}, target).has_value());
    FsyncFailure failing(EIO, 1);
    const auto res = write_json_file(nlohmann::ordered_json{{"a", 2}}, target);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().kind, CoreError::Kind::Io);
    EXPECT_EQ(res.error().code, std::error_code(EIO, std::generic_category()));
    EXPECT_EQ(read(target), "{\n  \"a\": 1\n}");
    // The stale temporary file is replaced by the next successful save.
    EXPECT_TRUE(fs::exists(dir_ / "state.json.tmp"));
    ASSERT_TRUE(write_json_file(nlohmann::ordered_json{{"a", 3}}, target).has_value());
    EXPECT_EQ(read(target), "{\n  \"a\": 3\n}");
    EXPECT_FALSE(fs::exists(dir_ / "state.json.tmp"));
}

// A temporary file left longer by a save that failed must not lend its tail to the next
// save's shorter text.
TEST_F(JsonFile, AStaleLongerTemporaryFileIsReplacedWhole) {
    const fs::path target = dir_ / "state.json";
    std::ofstream(dir_ / "state.json.tmp") << "{\n  \"recentProjectIds\": [\"a\", \"b\", \"c\"]\n}";
    ASSERT_TRUE(write_json_file(nlohmann::ordered_json{{"a", 1}}, target).has_value());
    EXPECT_EQ(read(target), "{\n  \"a\": 1\n}");
}

TEST_F(JsonFile, ErrorTexts) {
    EXPECT_EQ(CoreError::io(std::make_error_code(std::errc::permission_denied)).text(),
              "I/O error: " + std::make_error_code(std::errc::permission_denied).message());
    EXPECT_EQ(CoreError::json("bad").text(), "JSON error: bad");
}

// ---- folders ----

DirsEnvironment env_with_home(const char* home) {
    DirsEnvironment env;
    env.home = home;
    env.working_folder = "/work/dir";
    return env;
}

TEST(AppDirsResolve, FromHomeAndXdg) {
    auto dirs = resolve_dirs(env_with_home("/home/u"));
    ASSERT_TRUE(dirs.has_value());
    EXPECT_EQ(dirs->data_dir, fs::path("/home/u/.local/share/rure"));
    EXPECT_EQ(dirs->config_dir, fs::path("/home/u/.config/rure"));

    DirsEnvironment env = env_with_home("/home/u");
    env.xdg_data_home = "data";  // relative: ignored
    EXPECT_EQ(resolve_dirs(env)->data_dir, fs::path("/home/u/.local/share/rure"));
    env.xdg_data_home = "/x";
    env.xdg_config_home = "/y";
    EXPECT_EQ(resolve_dirs(env)->data_dir, fs::path("/x/rure"));
    EXPECT_EQ(resolve_dirs(env)->config_dir, fs::path("/y/rure"));

    // The account's home folder stands in for a missing HOME.
    DirsEnvironment account;
    account.account_home = "/home/acct";
    EXPECT_EQ(resolve_dirs(account)->data_dir, fs::path("/home/acct/.local/share/rure"));
    account.home = "";
    EXPECT_EQ(resolve_dirs(account)->config_dir, fs::path("/home/acct/.config/rure"));
}

TEST(AppDirsResolve, Overrides) {
    DirsEnvironment env = env_with_home("/home/u");
    env.rure_data_dir = "";  // empty counts as unset
    EXPECT_EQ(resolve_dirs(env)->data_dir, fs::path("/home/u/.local/share/rure"));

    env.rure_data_dir = "rel/dir";  // relative: made absolute against the start folder
    EXPECT_EQ(resolve_dirs(env)->data_dir, fs::path("/work/dir/rel/dir"));
    EXPECT_EQ(resolve_dirs(env)->config_dir, fs::path("/home/u/.config/rure"));

    env.rure_data_dir = " /abs/d ";  // not trimmed
    EXPECT_EQ(resolve_dirs(env)->data_dir, fs::path("/work/dir/ /abs/d "));

    env.rure_data_dir = "/d";
    env.rure_config_dir = "conf";
    EXPECT_EQ(resolve_dirs(env)->data_dir, fs::path("/d"));
    EXPECT_EQ(resolve_dirs(env)->config_dir, fs::path("/work/dir/conf"));

    // Without a configuration home the data override moves the configuration too.
    DirsEnvironment bare;
    bare.working_folder = "/w";
    bare.rure_data_dir = "/d";
    EXPECT_EQ(resolve_dirs(bare)->config_dir, fs::path("/d/config"));
    bare.xdg_data_home = "/xd";
    bare.rure_data_dir.reset();
    EXPECT_EQ(resolve_dirs(bare)->data_dir, fs::path("/xd/rure"));
    EXPECT_EQ(resolve_dirs(bare)->config_dir, fs::path("/xd/rure/config"));
}

TEST(AppDirsResolve, NoHomeIsAClearError) {
    DirsEnvironment none;
    none.working_folder = "/w";
    const auto dirs = resolve_dirs(none);
    ASSERT_FALSE(dirs.has_value());
    EXPECT_NE(dirs.error().message.find("RURE_DATA_DIR"), std::string::npos);
    EXPECT_FALSE(AppDirs::resolve(std::nullopt, std::nullopt).has_value());
    // An account entry whose home folder is empty names no home either.
    DirsEnvironment empty_account = none;
    empty_account.account_home = "";
    EXPECT_FALSE(resolve_dirs(empty_account).has_value());
    // A configuration override alone does not rescue a missing data folder.
    none.rure_config_dir = "/c";
    EXPECT_FALSE(resolve_dirs(none).has_value());
}

TEST(AppDirsResolve, LogFile) {
    const AppDirs dirs{"/d", "/c"};
    EXPECT_EQ(rure::core::paths::log_file(dirs), fs::path("/d/logs/rure.log"));
}

TEST(AppDirsResolve, FromProcessEnvironment) {
    const char* old_data = std::getenv("RURE_DATA_DIR");
    const std::string saved = old_data ? old_data : "";
    ::setenv("RURE_DATA_DIR", "/tmp/rure-env-test", 1);
    const auto dirs = AppDirs::from_env();
    if (old_data) ::setenv("RURE_DATA_DIR", saved.c_str(), 1); else ::unsetenv("RURE_DATA_DIR");
    ASSERT_TRUE(dirs.has_value());
    EXPECT_EQ(dirs->data_dir, fs::path("/tmp/rure-env-test"));
}

using Folders = TempDir;

TEST_F(Folders, EnsureDirsCreatesAllFour) {
    const AppDirs dirs{dir_ / "data", dir_ / "cfg" / "nested"};
    ASSERT_TRUE(rure::core::paths::ensure_dirs(dirs).has_value());
    EXPECT_TRUE(fs::is_directory(dir_ / "data" / "logs"));
    EXPECT_TRUE(fs::is_directory(dir_ / "data" / "recovery"));
    EXPECT_TRUE(fs::is_directory(dir_ / "cfg" / "nested"));
    ASSERT_TRUE(rure::core::paths::ensure_dirs(dirs).has_value());  // existing folders are fine
}

// A file where one of the folders belongs stops the start with the folder named (the user is
// shown this text), leaves the file as it is and attempts none of the folders after it.
TEST_F(Folders, EnsureDirsStopsAtFirstFailureNamingTheFolder) {
    const struct {
        const char* what;
        const char* file;  // the file in the way, below the temp folder
        const char* data;
        const char* config;
        const char* failed;  // the folder the error names
        const char* not_made;
    } cases[] = {
        {"the data folder", "data", "data", "cfg", "data", "cfg"},
        {"above the data folder", "home", "home/rure", "cfg", "home/rure", "cfg"},
        {"the configuration folder", "cfg", "data", "cfg", "cfg", "data/logs"},
        {"the data folder's logs", "data/logs", "data", "cfg", "data/logs", "data/recovery"},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir_);
        fs::create_directories((dir_ / c.file).parent_path());
        std::ofstream(dir_ / c.file) << "kept";
        const AppDirs dirs{dir_ / c.data, dir_ / c.config};
        const auto res = rure::core::paths::ensure_dirs(dirs);
        ASSERT_FALSE(res.has_value()) << c.what;
        EXPECT_EQ(res.error().kind, CoreError::Kind::Io) << c.what;
        EXPECT_EQ(res.error().code, std::make_error_code(std::errc::not_a_directory)) << c.what;
        EXPECT_EQ(res.error().text(),
                  "I/O error: cannot create the folder " + (dir_ / c.failed).string() + ": Not a directory")
            << c.what;
        std::ifstream in(dir_ / c.file);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept") << c.what;
        EXPECT_FALSE(fs::exists(dir_ / c.not_made)) << c.what;
    }
}

// The app's folders and files are its user's alone under the usual umask: folders made 0700,
// and what an earlier run left readable by others tightened, never loosened. Folders that are not
// the app's own (the suite's container kept below the data folder, here) keep their modes.
TEST_F(Folders, AppFoldersAndFilesAreTheUsersAloneUnderTheUsualUmask) {
    const ScopedUmask usual_umask(kUsualUmask);
    const auto mode = file_mode;
    const AppDirs dirs{dir_ / "data", dir_ / "cfg"};
    ASSERT_TRUE(rure::core::paths::ensure_dirs(dirs).has_value());
    for (const fs::path& made : {dirs.data_dir, dirs.config_dir, dirs.data_dir / "logs", dirs.data_dir / "recovery"}) {
        EXPECT_EQ(mode(made), 0700u) << made;
    }

    struct Case {
        fs::path path;
        bool folder;
        mode_t before;
        mode_t after;
    };
    const Case cases[] = {
        {dirs.data_dir / "rure.sqlite", false, 0644, 0600},
        {dirs.data_dir / "rure.sqlite-wal", false, 0664, 0600},
        {dirs.data_dir / "state.json", false, 0600, 0600},
        {dirs.data_dir / "read-only", false, 0444, 0400},  // never made writable
        {dirs.config_dir / "settings.json", false, 0644, 0600},
        {dirs.data_dir / "logs" / "rure.log.1", false, 0644, 0600},
        {dirs.data_dir / "recovery" / "rure.safety.sqlite", false, 0640, 0600},
        {dirs.data_dir / "backups", true, 0755, 0700},
        {dirs.data_dir / "backups" / "Rure-2026-03-01-093000.zamtbackup", false, 0644, 0600},
        {dirs.data_dir / "rerud", true, 0755, 0755},
        {dirs.data_dir / "rerud" / "graph.sqlite", false, 0644, 0644},
    };
    for (const Case& c : cases) {
        if (c.folder) {
            fs::create_directories(c.path);
        } else {
            std::ofstream(c.path) << "x";
        }
        ASSERT_EQ(::chmod(c.path.c_str(), c.before), 0) << c.path;
    }
    ASSERT_EQ(::chmod(dirs.data_dir.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((dirs.data_dir / "logs").c_str(), 0711), 0);
    const fs::path link = dirs.data_dir / "outside";
    fs::create_symlink(dir_ / "elsewhere", link);
    std::ofstream(dir_ / "elsewhere") << "x";
    ASSERT_EQ(::chmod((dir_ / "elsewhere").c_str(), 0644), 0);

    rure::core::paths::tighten_app_files(dirs);
    for (const Case& c : cases) EXPECT_EQ(mode(c.path), c.after) << c.path;
    EXPECT_EQ(mode(dirs.data_dir), 0700u);
    EXPECT_EQ(mode(dirs.data_dir / "logs"), 0700u);
    EXPECT_EQ(mode(dir_ / "elsewhere"), 0644u);  // a link is not followed

    // A start over existing folders tightens them too; a new log file is private from its creation.
    ASSERT_EQ(::chmod(dirs.data_dir.c_str(), 0755), 0);
    ASSERT_TRUE(rure::core::paths::ensure_dirs(dirs).has_value());
    EXPECT_EQ(mode(dirs.data_dir), 0700u);
    ASSERT_FALSE(rure::core::paths::make_private_file(dirs.data_dir / "logs" / "rure.log"));
    EXPECT_EQ(mode(dirs.data_dir / "logs" / "rure.log"), 0600u);
}

// A data or configuration folder the user names (RURE_DATA_DIR, RURE_CONFIG_DIR) may be one
// others share: it and the files in it that are not the app's keep their modes, while the
// app's own folders made below it are private all the same.
TEST_F(Folders, FoldersGivenByTheUserKeepTheirModes) {
    const ScopedUmask usual_umask(kUsualUmask);
    DirsEnvironment env = env_with_home("/home/u");
    env.rure_data_dir = (dir_ / "team").string();
    env.rure_config_dir = (dir_ / "team-config").string();
    const auto dirs = resolve_dirs(env);
    ASSERT_TRUE(dirs.has_value());
    const std::pair<fs::path, mode_t> kept[] = {
        {dir_ / "team", 0775},
        {dir_ / "team" / "notes.txt", 0664},
        {dir_ / "team-config", 0755},
        {dir_ / "team-config" / "other.conf", 0644},
    };
    for (const auto& [path, bits] : kept) {
        if (path.has_extension()) {
            std::ofstream(path) << "x";
        } else {
            fs::create_directories(path);
        }
        ASSERT_EQ(::chmod(path.c_str(), bits), 0) << path;
    }
    fs::create_directories(dir_ / "team" / "backups");
    ASSERT_EQ(::chmod((dir_ / "team" / "backups").c_str(), 0755), 0);

    ASSERT_TRUE(rure::core::paths::ensure_dirs(*dirs).has_value());
    rure::core::paths::tighten_app_files(*dirs);
    for (const auto& [path, bits] : kept) EXPECT_EQ(file_mode(path), bits) << path;
    for (const char* own : {"logs", "recovery", "backups"}) EXPECT_EQ(file_mode(dir_ / "team" / own), 0700u) << own;

    // A named folder that does not exist yet is the app's to make, and made private.
    env.rure_data_dir = (dir_ / "new").string();
    ASSERT_TRUE(rure::core::paths::ensure_dirs(*resolve_dirs(env)).has_value());
    EXPECT_EQ(file_mode(dir_ / "new"), 0700u);
}

// The start makes the log folder before the other folders: the data folder it makes or meets on
// the way is left as `ensure_dirs` leaves it, a named one that exists keeping its modes.
TEST_F(Folders, TheLogFolderMadeFirstTreatsTheDataFolderAsEnsureDirsDoes) {
    const ScopedUmask usual_umask(kUsualUmask);
    struct Case {
        const char* what;
        bool given;
        std::optional<mode_t> before;  // none: not there yet
        mode_t after;
    };
    const Case cases[] = {
        {"a named folder not there yet", true, std::nullopt, 0700},
        {"a named folder that exists", true, 0775, 0775},
        {"the app's own folder not there yet", false, std::nullopt, 0700},
        {"the app's own folder left open", false, 0755, 0700},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        AppDirs dirs{dir_ / "data", dir_ / "cfg"};
        dirs.data_dir_given = c.given;
        if (c.before) {
            fs::create_directories(dirs.data_dir);
            ASSERT_EQ(::chmod(dirs.data_dir.c_str(), *c.before), 0) << c.what;
        }
        ASSERT_TRUE(rure::core::paths::ensure_log_dir(dirs).has_value()) << c.what;
        EXPECT_EQ(file_mode(dirs.data_dir), c.after) << c.what;
        EXPECT_EQ(file_mode(dirs.data_dir / "logs"), 0700u) << c.what;
        EXPECT_FALSE(fs::exists(dirs.config_dir)) << c.what;
        ASSERT_TRUE(rure::core::paths::ensure_dirs(dirs).has_value()) << c.what;
        EXPECT_EQ(file_mode(dirs.data_dir), c.after) << c.what;
    }

    // A file where the data folder belongs is named, as the other folders' failures are.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "data") << "kept";
    const auto res = rure::core::paths::ensure_log_dir(AppDirs{dir_ / "data", dir_ / "cfg"});
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().text(), "I/O error: cannot create the folder " + (dir_ / "data").string() + ": Not a directory");
}

TEST_F(Folders, MakingAnExistingFilePrivateKeepsTheLocksThisProcessHoldsOnIt) {
    const fs::path store = dir_ / "rure.sqlite";
    std::ofstream(store) << "x";
    ASSERT_EQ(::chmod(store.c_str(), 0644), 0);
    const int fd = ::open(store.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_SETLK, &lock), 0);

    ASSERT_FALSE(rure::core::paths::make_private_file(store));
    struct stat st {};
    ASSERT_EQ(::stat(store.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // Locks of this process are invisible to itself: another process asks whether it could lock.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int other = ::open(store.c_str(), O_RDWR);
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        const bool held = other >= 0 && ::fcntl(other, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
        ::_exit(held ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the lock was dropped";
    ::close(fd);
}

}  // namespace

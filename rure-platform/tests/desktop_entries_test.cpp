// Application names from desktop entries: parsing, the Exec program, the locale and the index
// over real folders.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <string>

#include "read_past_fifo.hpp"
#include "rure/platform/foreground/desktop_entries.hpp"
#include "support/peers.hpp"

namespace rure::platform::foreground {
namespace {

using ::rerud::support::testing::read_past_fifo;
using testing::write_file;

const EntryLocale kGerman{"de_DE", "de"};

TEST(EntryLocaleFromEnvironment, FirstUsableVariableCounts) {
    testing::SavedEnvironment saved_env;
    struct Case {
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        std::optional<std::string> locale, language;
    } cases[] = {
        {nullptr, nullptr, "de_DE.UTF-8", "de_DE", "de"},
        {"C", nullptr, "fr_FR.UTF-8", "fr_FR", "fr"},
        {"POSIX", "sr@latin", nullptr, "sr", "sr"},
        {nullptr, nullptr, "C.UTF-8", std::nullopt, std::nullopt},
        {nullptr, nullptr, nullptr, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        for (auto [name, value] : {std::pair{"LC_ALL", c.lc_all}, {"LC_MESSAGES", c.lc_messages}, {"LANG", c.lang}}) {
            if (value) ::setenv(name, value, 1);
            else ::unsetenv(name);
        }
        const auto l = EntryLocale::from_environment();
        EXPECT_EQ(l.locale, c.locale) << (c.lang ? c.lang : "-");
        EXPECT_EQ(l.language, c.language) << (c.lang ? c.lang : "-");
    }
}

TEST(DesktopEntryParse, PicksTheLocalizedNameAndTheKeysItNeeds) {
    struct Case {
        const char* name;
        std::string text;
        EntryLocale locale;
        std::optional<std::string> expected_name;
    } cases[] = {
        {"language name without locale name", "[Desktop Entry]\nName=Quill\nName[de]=Feder\n", kGerman, "Feder"},
        {"locale beats language", "[Desktop Entry]\nName[de]=Feder\nName[de_DE]=Schreibfeder\nName=Quill\n", kGerman,
         "Schreibfeder"},
        {"modifier after the language", "[Desktop Entry]\nName=Pen\nName[sr@latin]=Pero\n", {"sr_RS", "sr"}, "Pero"},
        {"encoding and modifier after the locale", "[Desktop Entry]\nName=Quill\nName[de_DE.UTF-8@euro]=Feder\n",
         kGerman, "Feder"},
        {"plain name otherwise", "[Desktop Entry]\nName=Quill\nName[fr]=Plume\n", kGerman, "Quill"},
        {"Type=Link gives nothing", "[Desktop Entry]\nType=Link\nName=Home\n", kGerman, std::nullopt},
        {"no Type is taken", "[Desktop Entry]\nName=Tool\n", kGerman, "Tool"},
        {"keys before any section do not count", "Name=Loose\n[Desktop Entry]\nType=Application\n", kGerman,
         std::nullopt},
        {"other sections do not count", "[Desktop Action new]\nName=New\n[Desktop Entry]\nName=App\n", kGerman, "App"},
        {"a section after the entry does not count", "[Desktop Entry]\nName=App\n[Desktop Action new]\nName=New\n",
         kGerman, "App"},
        {"an empty localized name is not replaced", "[Desktop Entry]\nName=Quill\nName[de]=\n", kGerman, std::nullopt},
        {"the last occurrence wins, CRLF lines", "[Desktop Entry]\r\nName=One\r\nName=Two\r\n", kGerman, "Two"},
        {"escapes", "[Desktop Entry]\nName=Big\\sSmall\\tTiny\n", kGerman, "Big Small Tiny"},
        {"an escaped backslash", "[Desktop Entry]\nName=Back\\\\up\n", kGerman, "Back\\up"},
        {"comments and lines without =", "[Desktop Entry]\n# Name=No\nNoise\nName = Spaced \n", kGerman, "Spaced"},
    };
    for (const auto& c : cases) {
        const auto e = DesktopEntry::parse(c.text, c.locale);
        EXPECT_EQ(e ? std::optional<std::string>(e->name) : std::nullopt, c.expected_name) << c.name;
    }
    const auto e = DesktopEntry::parse("[Desktop Entry]\nName=Q\nStartupWMClass=Quill\nExec=/opt/Quill/quill %F\n", {});
    ASSERT_TRUE(e);
    EXPECT_EQ(e->wm_class, "quill");
    EXPECT_EQ(e->exec_name, "quill");
}

TEST(ExecProgramName, FindsTheProgramBehindLaunchers) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"env FOO=1 BAR=2 /opt/foo/bin/Foo --x", "foo"},
        {"/usr/bin/env GDK_BACKEND=x11 /opt/Bar/bar", "bar"},
        {"flatpak run org.x.Y", std::nullopt},
        {"/usr/bin/flatpak run org.x.Y", std::nullopt},
        {"\"/opt/My App/bin/My App\" %U", "my app"},
        {"\"/opt/a\\\"b/run\" x", "run"},
        {"env A=1", std::nullopt},
        {"%U", std::nullopt},
        {"", std::nullopt},
        {"gimp-2.10 %U", "gimp-2.10"},
    };
    for (const auto& [exec, expected] : cases) EXPECT_EQ(exec_program_name(exec), expected) << exec;
}

TEST(DesktopEntryIndex, SearchesFoldersInOrderAndAnswersByClassIdAndExecutable) {
    testing::TempDir dir;
    const auto user = dir / "home/applications";
    const auto system = dir / "usr/applications";
    write_file(user / "quill.desktop", "[Desktop Entry]\nName=User Quill\nStartupWMClass=quill\n");
    write_file(system / "quill.desktop", "[Desktop Entry]\nName=System Quill\nStartupWMClass=quill\n");
    write_file(system / "org.gnome.Nautilus.desktop", "[Desktop Entry]\nName=Files\nExec=nautilus --new-window\n");
    write_file(system / "kde4/ark.desktop", "[Desktop Entry]\nName=Ark\n");
    write_file(system / "k\\de/ok\\ular.desktop", "[Desktop Entry]\nName=Okular\n");
    write_file(system / "a/b/c/deep.desktop", "[Desktop Entry]\nName=Three Down\nStartupWMClass=deep3\n");
    write_file(system / "a/b/c/d/deeper.desktop", "[Desktop Entry]\nName=Four Down\nStartupWMClass=deep4\n");
    write_file(system / ".desktop", "[Desktop Entry]\nName=Only Dot\nStartupWMClass=dot\n");
    write_file(system / "foo.desktop", "[Desktop Entry]\nName=Foo Tool\nExec=env X=1 /usr/bin/foo\n");
    // Within one folder the entries are taken by id: b-twin loses the shared class to a-twin.
    write_file(system / "b-twin.desktop", "[Desktop Entry]\nName=Twin B\nStartupWMClass=twin\n");
    write_file(system / "a-twin.desktop", "[Desktop Entry]\nName=Twin A\nStartupWMClass=twin\n");
    write_file(system / "browser.desktop", "[Desktop Entry]\nName=Browser\nStartupWMClass=Browser\n");
    write_file(system / "navigator.desktop", "[Desktop Entry]\nName=Navigator\nStartupWMClass=navigator\n");
    // A folder reached through a symbolic link is searched like any other.
    write_file(dir / "elsewhere/tool.desktop", "[Desktop Entry]\nName=Linked Tool\n");
    std::filesystem::create_directory_symlink(dir / "elsewhere", system / "linked");
    write_file(system / "latin1.desktop", "[Desktop Entry]\nName=Caf\xe9\nStartupWMClass=latin1\n");
    // A file of more than a mebibyte is not read, however well its entry parses.
    write_file(system / "padded.desktop", "[Desktop Entry]\nName=Padded\nStartupWMClass=padded\n#" +
                                              std::string(std::size_t{1} << 20, 'x') + "\n");
    // A FIFO under an entry's name is passed over: the capture thread that builds the index does
    // not wait for some process to write to it.
    const auto index =
        read_past_fifo(user / "piped.desktop", "[Desktop Entry]\nName=Piped\nStartupWMClass=piped\n",
                       [&] { return DesktopEntryIndex::build({user, system, dir / "missing"}, kGerman); });

    using O = std::optional<std::string_view>;
    EXPECT_EQ(index.lookup(O("Quill"), O(), O()), "User Quill");
    EXPECT_EQ(index.lookup(O(" Quill\t"), O(), O()), "User Quill");
    EXPECT_EQ(index.lookup(O("twin"), O(), O()), "Twin A");
    // Both the class and the instance name an entry's StartupWMClass: the class answers.
    EXPECT_EQ(index.lookup(O("Browser"), O("Navigator"), O()), "Browser");
    // A file that is not UTF-8 is passed over.
    EXPECT_EQ(index.lookup(O("latin1"), O(), O()), std::nullopt);
    EXPECT_EQ(index.lookup(O("padded"), O(), O()), std::nullopt);
    EXPECT_EQ(index.lookup(O("Org.Gnome.Nautilus"), O(), O()), "Files");
    EXPECT_EQ(index.lookup(O(), O("nautilus"), O()), "Files");
    // A StartupWMClass of the instance answers before a desktop id of the class.
    EXPECT_EQ(index.lookup(O("org.gnome.Nautilus"), O("quill"), O()), "User Quill");
    EXPECT_EQ(index.lookup(O(), O(), O(" FOO ")), "Foo Tool");
    // The executable is asked only when neither the class nor the instance answers.
    EXPECT_EQ(index.lookup(O("kde4-ark"), O(), O("foo")), "Ark");
    EXPECT_EQ(index.lookup(O("kde4-ark"), O(), O()), "Ark");
    EXPECT_EQ(index.lookup(O("k-de-ok-ular"), O(), O()), "Okular");
    EXPECT_EQ(index.lookup(O("deep3"), O(), O()), "Three Down");
    EXPECT_EQ(index.lookup(O("linked-tool"), O(), O()), "Linked Tool");
    EXPECT_EQ(index.lookup(O("deep4"), O(), O()), std::nullopt);
    EXPECT_EQ(index.lookup(O("dot"), O(), O()), std::nullopt);
    EXPECT_EQ(index.lookup(O("piped"), O(), O()), std::nullopt);
    EXPECT_EQ(index.lookup(O("nothing"), O("else"), O("here")), std::nullopt);
}

TEST(ApplicationDirs, UserFirstThenDataDirsWithoutDuplicates) {
    testing::SavedEnvironment saved_env;
    using Paths = std::vector<std::filesystem::path>;
    struct Case {
        const char* name;
        const char *home, *data_home, *data_dirs;
        Paths expected;
    } cases[] = {
        {"home and data dirs", "/home/ada", nullptr, "/usr/share::/usr/share:/opt/share",
         {"/home/ada/.local/share/applications", "/home/ada/.local/share/flatpak/exports/share/applications",
          "/usr/share/applications", "/opt/share/applications", "/var/lib/flatpak/exports/share/applications"}},
        {"XDG_DATA_HOME replaces only the user folder", "/home/ada", "/data", "/opt/share",
         {"/data/applications", "/home/ada/.local/share/flatpak/exports/share/applications", "/opt/share/applications",
          "/var/lib/flatpak/exports/share/applications"}},
        {"no HOME and no data dirs", nullptr, "", "",
         {"/usr/local/share/applications", "/usr/share/applications", "/var/lib/flatpak/exports/share/applications"}},
        {"one folder spelled two ways", nullptr, nullptr,
         "/usr//share:/opt/share:/usr/share/:/var/lib/flatpak/exports/share",
         {"/usr/share/applications", "/opt/share/applications", "/var/lib/flatpak/exports/share/applications"}},
    };
    for (const auto& c : cases) {
        for (auto [name, value] :
             {std::pair{"HOME", c.home}, {"XDG_DATA_HOME", c.data_home}, {"XDG_DATA_DIRS", c.data_dirs}}) {
            if (value) ::setenv(name, value, 1);
            else ::unsetenv(name);
        }
        EXPECT_EQ(application_dirs(), c.expected) << c.name;
    }

    // Thousands of data folders, each given twice: each is searched once, in the order given.
    std::string data_dirs;
    Paths expected;
    for (int i = 0; i < 5000; ++i) {
        const std::string folder = "/opt/profile" + std::to_string(i) + "/share";
        data_dirs += folder + ":" + folder + "/:";
        expected.push_back(std::filesystem::path(folder) / "applications");
    }
    expected.emplace_back("/var/lib/flatpak/exports/share/applications");
    ::setenv("XDG_DATA_DIRS", data_dirs.c_str(), 1);
    EXPECT_EQ(application_dirs(), expected);
}

}  // namespace
}  // namespace rure::platform::foreground

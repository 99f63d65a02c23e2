#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "rerud/desktop/global_shortcuts.hpp"
#include "rerud/desktop/portal_registry.hpp"
#include "support/bus_peers.hpp"

namespace rerud::desktop {
namespace {

namespace fs = std::filesystem;
using namespace portal_registry;
using namespace global_shortcuts;

class Env {
public:
    Env(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~Env() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(AppIds, ValidAndInvalid) {
    const std::string long_valid = "a." + std::string(253, 'b');
    const std::vector<std::pair<std::string, bool>> cases = {
        {"app.ziduve.rure", true}, {"rure", false},      {".rure", false},         {"app..rure", false},
        {"app.rure.", false},      {"app.1rure", false}, {"app.z1amt", true},      {"app.zam-t", true},
        {"app.zam_t", true},       {"", false},          {long_valid, true},       {long_valid + "c", false},
        {"app.zür", false},        {"app.ru re", false}, {"App.Ziduve.RURE", true}, {"app.0rure", false},
        {"9app.rure", false},
    };
    for (const auto& [id, valid] : cases) EXPECT_EQ(is_valid_app_id(id), valid) << id;
}

TEST(ApplicationDirs, DataHomeThenDataDirsRelativeValuesKept) {
    struct Case {
        const char* data_home;
        const char* home;
        const char* data_dirs;
        std::vector<std::string> dirs;
    };
    const std::vector<Case> cases = {
        {"", "/home/u", nullptr,
         {"/home/u/.local/share/applications", "/usr/local/share/applications", "/usr/share/applications"}},
        {"/data", "/home/u", ":/opt/share::/usr/share:",
         {"/data/applications", "/opt/share/applications", "/usr/share/applications"}},
        {"relative/data", "/home/u", "rel/share:/usr/share",
         {"relative/data/applications", "rel/share/applications", "/usr/share/applications"}},
        {nullptr, nullptr, nullptr, {"/usr/local/share/applications", "/usr/share/applications"}},
    };
    for (const auto& c : cases) {
        Env a("XDG_DATA_HOME", c.data_home);
        Env b("HOME", c.home);
        Env d("XDG_DATA_DIRS", c.data_dirs);
        std::vector<std::string> got;
        for (const auto& p : application_dirs()) got.push_back(p.string());
        EXPECT_EQ(got, c.dirs) << (c.data_home ? c.data_home : "(unset)");
    }
}

TEST(DesktopFiles, FirstRegularFileWinsLinksFollowed) {
    testing::TempDir scratch;
    const fs::path one = scratch.path() / "one", two = scratch.path() / "two", three = scratch.path() / "three";
    for (const auto& d : {one, two, three}) fs::create_directories(d);
    fs::create_directories(one / "app.ziduve.rure.desktop");  // a folder named like the entry
    std::ofstream(two / "app.ziduve.rure.desktop") << "[Desktop Entry]\n";
    std::ofstream(three / "app.ziduve.rure.desktop") << "[Desktop Entry]\n";
    EXPECT_EQ(has_desktop_file("app.ziduve.rure", {one, two, three}), two / "app.ziduve.rure.desktop");
    fs::create_symlink(two / "app.ziduve.rure.desktop", three / "linked.desktop");
    fs::create_symlink(scratch.path() / "missing", three / "dangling.desktop");
    EXPECT_EQ(has_desktop_file("linked", {one, three}), three / "linked.desktop");
    EXPECT_FALSE(has_desktop_file("dangling", {three}));
    EXPECT_FALSE(has_desktop_file("app.ziduve.rure", {one, scratch.path() / "absent"}));
}

TEST(RegistryErrors, SortedForTheRegistration) {
    using K = RegistryCallError::Kind;
    const std::vector<std::pair<BusError, RegistryCallError>> cases = {
        {BusError::reply("org.freedesktop.DBus.Error.UnknownMethod", "no"), {K::Unavailable, {}}},
        {BusError::reply("org.freedesktop.DBus.Error.Failed", "connection already associated with an app"),
         {K::AlreadyAssociated, {}}},
        {BusError::reply("org.freedesktop.DBus.Error.Failed", "Already Associated"), {K::Other, "Already Associated"}},
        {BusError::reply("org.freedesktop.DBus.Error.Failed", ""), {K::Other, "org.freedesktop.DBus.Error.Failed"}},
        {BusError::reply("org.freedesktop.DBus.Error.Failed", std::nullopt), {K::Other, "org.freedesktop.DBus.Error.Failed"}},
        {BusError::reply("org.freedesktop.DBus.Error.UnknownMethodX", "x"), {K::Other, "x"}},
        {BusError::library("The name is not activatable", "org.freedesktop.DBus.Error.ServiceUnknown"), {K::Unavailable, {}}},
        {BusError::library("Timeout was reached"), {K::Other, "Timeout was reached"}},
    };
    for (const auto& [error, expected] : cases) EXPECT_EQ(map_dbus_error(error), expected) << error.text();
}

TEST(RegistryOutcomes, DebugTexts) {
    using K = RegistrationOutcome::Kind;
    EXPECT_EQ((RegistrationOutcome{K::Registered, {}}).debug_text(), "Registered");
    EXPECT_EQ((RegistrationOutcome{K::AlreadyRegistered, {}}).debug_text(), "AlreadyRegistered");
    EXPECT_EQ((RegistrationOutcome{K::Rejected, "'x' is \"bad\"\\\n"}).debug_text(),
              "Rejected(\"'x' is \\\"bad\\\"\\\\\\n\")");
}

TEST(PortalTokens, ConsecutiveValuesOfOneCounter) {
    const std::string pid = std::to_string(::getpid());
    const std::string first = request_token("rerud");
    const std::string second = session_token("rerud");
    ASSERT_EQ(first.rfind("rerud_req" + pid + "_", 0), 0u) << first;
    ASSERT_EQ(second.rfind("rerud_session" + pid + "_", 0), 0u) << second;
    const auto n = std::stoull(first.substr(first.rfind('_') + 1));
    EXPECT_EQ(std::stoull(second.substr(second.rfind('_') + 1)), n + 1);
    EXPECT_EQ(request_path(":1.42", "rerud_req4242_7"), "/org/freedesktop/portal/desktop/request/1_42/rerud_req4242_7");
}

TEST(PortalValues, ShortcutsToAndFromThePortal) {
    GVariant* specs = g_variant_ref_sink(shortcut_specs_to_portal(
        {{"toggle-panel", "Open Rure", std::string("CTRL+LOGO+t")}, {"other", "Other", std::nullopt}}));
    gchar* printed = g_variant_print(specs, FALSE);
    EXPECT_STREQ(printed,
                 "[('toggle-panel', {'description': <'Open Rure'>, 'preferred_trigger': <'CTRL+LOGO+t'>}), "
                 "('other', {'description': <'Other'>})]");
    g_free(printed);
    g_variant_unref(specs);

    GVariant* value = g_variant_ref_sink(g_variant_new_parsed(
        "<[('toggle-panel', {'description': <'Open Rure'>, 'trigger_description': <'Ctrl+Super+T'>}),"
        " ('empty', {'trigger_description': <''>}), ('typed', {'description': <int32 5>})]>"));
    const auto bound = bound_shortcuts_from_value(value);
    g_variant_unref(value);
    ASSERT_EQ(bound.size(), 3u);
    EXPECT_EQ(bound[0], (BoundShortcut{"toggle-panel", "Open Rure", "Ctrl+Super+T"}));
    EXPECT_EQ(bound[1], (BoundShortcut{"empty", std::nullopt, std::nullopt}));
    EXPECT_EQ(bound[2], (BoundShortcut{"typed", std::nullopt, std::nullopt}));
    GVariant* not_array = g_variant_ref_sink(g_variant_new_string("x"));
    EXPECT_TRUE(bound_shortcuts_from_value(not_array).empty());
    g_variant_unref(not_array);
    GVariant* bare = g_variant_ref_sink(g_variant_new_parsed("(objectpath '/a/b',)"));
    EXPECT_EQ(bound_shortcut_from_value(bare), (BoundShortcut{"/a/b", std::nullopt, std::nullopt}));
    g_variant_unref(bare);
    // Only structures are shortcuts: a maybe or an array holding an id is skipped.
    GVariant* mixed = g_variant_ref_sink(
        g_variant_new_parsed("[<('a', {'trigger_description': <'Alt+A'>})>, <@ms 'b'>, <['c']>, <('d', 5)>]"));
    EXPECT_EQ(bound_shortcuts_from_value(mixed), (std::vector<BoundShortcut>{{"a", std::nullopt, std::string("Alt+A")},
                                                                             {"d", std::nullopt, std::nullopt}}));
    g_variant_unref(mixed);

    for (const auto& [token, printed_options] : std::vector<std::pair<std::optional<std::string>, std::string>>{
             {std::nullopt, "@a{sv} {}"}, {std::string(), "@a{sv} {}"}, {std::string("tok"), "{'activation_token': <'tok'>}"}}) {
        GVariant* options = g_variant_ref_sink(configure_options(token));
        gchar* text = g_variant_print(options, TRUE);
        EXPECT_EQ(std::string(text), printed_options);
        g_free(text);
        g_variant_unref(options);
    }
}

TEST(PortalErrors, DisplayTexts) {
    EXPECT_EQ(GlobalShortcutsError::unavailable().text(), "GlobalShortcuts portal not available");
    EXPECT_EQ(GlobalShortcutsError::cancelled().text(), "cancelled by the user");
    EXPECT_EQ(GlobalShortcutsError::request_failed(2).text(), "portal request failed (response 2)");
    EXPECT_EQ(GlobalShortcutsError::no_session().text(), "no session (create_session first)");
    EXPECT_EQ(GlobalShortcutsError::unsupported_call(1).text(),
              "the GlobalShortcuts portal (version 1) does not offer this call");
}

}  // namespace
}  // namespace rerud::desktop

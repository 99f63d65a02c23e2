#include "rure/app/surface/text.hpp"
#include "rure/app/state/app_state.hpp"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <rerud/base/log.hpp>
#include <rure/core/calc/l10n.hpp>
#include <rure/storage/error.hpp>

#include "rure/app/surface/secrets.hpp"
#include "keyring_peer.hpp"
#include "support/peers.hpp"
#include "temp_dir.hpp"

namespace {

namespace text = rure::app::surface::text;
using text::TextArg;

nlohmann::json read_document(const char* path) { return nlohmann::json::parse(std::ifstream(path)); }

// Each placeholder as (argument index, "int" or "text"), sorted: what a translation must keep.
std::vector<std::pair<std::size_t, std::string>> placeholders_of(const std::string& t) {
    static const std::regex placeholder(R"(%%|%(?:(\d+)\$)?(lld|llu|ld|lu|@|d|i|u))");
    std::vector<std::pair<std::size_t, std::string>> out;
    std::size_t counter = 0;
    for (auto it = std::sregex_iterator(t.begin(), t.end(), placeholder); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        if (m.str(0) == "%%") continue;
        const std::size_t index = m[1].matched ? std::max<std::size_t>(std::stoul(m.str(1)), 1) - 1 : counter++;
        out.emplace_back(index, m.str(2) == "@" ? "text" : "int");
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(UiTextDocuments, BothHoldTheSameKeysWithEqualPlaceholders) {
    const auto en = read_document(RURE_TEXTS_EN);
    const auto de = read_document(RURE_TEXTS_DE);
    ASSERT_TRUE(en.is_object());
    ASSERT_TRUE(de.is_object());
    std::vector<std::string> only_en, only_de;
    for (const auto& [key, value] : en.items()) {
        if (!de.contains(key)) {
            only_en.push_back(key);
            continue;
        }
        EXPECT_EQ(placeholders_of(value.get<std::string>()), placeholders_of(de[key].get<std::string>())) << key;
    }
    for (const auto& [key, value] : de.items())
        if (!en.contains(key)) only_de.push_back(key);
    EXPECT_TRUE(only_en.empty()) << "missing in de.json: " << nlohmann::json(only_en).dump();
    EXPECT_TRUE(only_de.empty()) << "missing in en.json: " << nlohmann::json(only_de).dump();
}

// The compiled tables are the landed documents, read back by Python's json module.
TEST(UiTextDocuments, CompiledTablesAreTheLandedDocuments) {
    const std::string command = std::string("/usr/bin/python3 -c 'import json,sys; json.dump([json.load(open(p)) for p in "
                                            "sys.argv[1:]], sys.stdout)' ") + RURE_TEXTS_EN + " " + RURE_TEXTS_DE;
    int status = -1;
    const std::string out = rure::app::surface::testing::run_command(command, &status);
    ASSERT_EQ(status, 0) << "python3 could not read the text documents: " << out;
    const auto docs = nlohmann::json::parse(out);
    ASSERT_EQ(docs.size(), 2u);
    const text::UiStringTable* tables[] = {&text::embedded_tables().english, &text::embedded_tables().german};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(tables[i]->size(), docs[i].size()) << i;
        for (const auto& [key, value] : docs[i].items()) {
            const std::string* found = tables[i]->find(key);
            ASSERT_NE(found, nullptr) << i << " " << key;
            EXPECT_EQ(*found, value.get<std::string>()) << i << " " << key;
        }
    }
}

// A key that neither table holds reaches the user as the key itself. Every text of a key family
// that a native source names in quotes (a counted text by its stem, given to counted_key) must
// therefore be in both documents; file names such as "settings.json" or "settings.json.unreadable"
// share a family's first word and are no keys.
TEST(UiTextDocuments, KeysNamedInTheNativeSourcesAreInBothDocuments) {
    const auto en = read_document(RURE_TEXTS_EN);
    const auto de = read_document(RURE_TEXTS_DE);
    std::set<std::string> families;
    for (const auto& [key, value] : en.items()) families.insert(key.substr(0, key.find('.')));
    const auto is_key = [&families](std::string_view s) {
        if (s.empty() || s.front() < 'a' || s.front() > 'z' || s.back() == '.' || s.find('.') == s.npos) return false;
        if (s.find("..") != s.npos || s.find(".json") != s.npos || s.ends_with(".tmp")) return false;
        for (const char c : s)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_') return false;
        return families.contains(std::string(s.substr(0, s.find('.'))));
    };
    std::vector<std::string> missing;
    std::size_t named = 0;
    const std::filesystem::path root = RURE_SOURCE_ROOT;
    for (const char* library : {"app", "rure-core", "rure-storage", "rure-reports", "rure-agents", "rure-rerud",
                                "rure-webhooks", "rure-platform"}) {
        for (auto it = std::filesystem::recursive_directory_iterator(root / library);
             it != std::filesystem::recursive_directory_iterator(); ++it) {
            const std::string name = it->path().filename().string();
            if (it->is_directory() && (name == "tests" || name == "bench")) {
                it.disable_recursion_pending();
                continue;
            }
            const std::string ext = it->path().extension().string();
            if (!it->is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
            std::ifstream in(it->path());
            const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            // Every stretch between two quotes, so an escaped or character quote cannot hide a key.
            for (std::size_t open = source.find('"'); open != source.npos;) {
                const std::size_t close = source.find('"', open + 1);
                if (close == source.npos) break;
                const std::string_view between = std::string_view(source).substr(open + 1, close - open - 1);
                if (is_key(between)) {
                    ++named;
                    const auto in_both = [&](const std::string& key) { return en.contains(key) && de.contains(key); };
                    // A counted text is named by its stem inside counted_key, whose ".one" and ".other"
                    // forms hold the texts; a stem looked up as it is, or a plain key counted, shows raw.
                    const std::string key(between);
                    std::string_view before = std::string_view(source).substr(0, open);
                    while (!before.empty() && std::isspace(static_cast<unsigned char>(before.back())))
                        before.remove_suffix(1);
                    const bool counted = before.ends_with("counted_key(");
                    if (counted ? !(in_both(key + ".one") && in_both(key + ".other")) : !in_both(key))
                        missing.push_back(std::filesystem::relative(it->path(), root).string() + ": " +
                                          std::string(between) + (counted ? " (counted)" : ""));
                }
                open = close;
            }
        }
    }
    EXPECT_GT(named, 0u) << "no key found under " << root;
    EXPECT_EQ(missing, std::vector<std::string>{});
}

TEST(UiTextLookup, LanguageDesktopWordingFallbackAndKey) {
    const auto de = text::UiStringTable::parse(
        R"({"a.b": "DE a", "a.b.desktop": "DE a desktop", "only.de": "nur", "menubar.x": "Arbeit an %@", "x.y": "DE x"})");
    const auto en = text::UiStringTable::parse(
        R"({"a.b": "EN a", "a.b.desktop": "EN a desktop", "c.d": "EN c", "e.f.desktop": "EN e desktop",
            "e.f": "EN e", "g.h": "Hi %@", "x.y": "EN x", "x.y.desktop": "EN x desktop"})");
    const text::UiTables tables{de, en};
    struct Case {
        const char* language;
        const char* key;
        std::string text;
        std::string format;
        std::optional<std::string> lookup;
        std::optional<std::string> localized;  // the language's own table only
    };
    const Case cases[] = {
        {"de", "a.b", "DE a desktop", "DE a", "DE a", "DE a"},
        {"en", "a.b", "EN a desktop", "EN a", "EN a", "EN a"},
        {"de", "c.d", "EN c", "EN c", "EN c", std::nullopt},
        {"de", "e.f", "EN e desktop", "EN e", "EN e", std::nullopt},
        // The desktop wording in English comes before the German plain text.
        {"de", "x.y", "EN x desktop", "DE x", "DE x", "DE x"},
        {"DE", "a.b", "EN a desktop", "EN a", "EN a", "EN a"},
        {"de-AT", "only.de", "only.de", "only.de", std::nullopt, std::nullopt},
        {"", "a.b", "EN a desktop", "EN a", "EN a", "EN a"},
        {"de", "no.such.key", "no.such.key", "no.such.key", std::nullopt, std::nullopt},
        {"en", "g.h", "Hi %@", "Hi ", "Hi %@", "Hi "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::text(tables, c.language, c.key), c.text) << c.language << " " << c.key;
        EXPECT_EQ(text::format(tables, c.language, c.key, {}), c.format) << c.language << " " << c.key;
        EXPECT_EQ(text::lookup(tables, c.language, c.key), c.lookup) << c.language << " " << c.key;
        EXPECT_EQ(text::localized(tables, c.language, c.key), c.localized) << c.language << " " << c.key;
    }
    EXPECT_TRUE(text::UiStringTable::parse("not json").size() == 0);
    EXPECT_TRUE(text::UiStringTable::parse(R"(["a"])").size() == 0);
    EXPECT_EQ(text::UiStringTable::parse(R"({"a": 1, "b": "x"})").size(), 1u);
}

TEST(UiTextLookup, EmbeddedTables) {
    EXPECT_EQ(text::text("de", "tray.open"), "Rure öffnen");
    EXPECT_EQ(text::text("en", "tray.open"), "Open Rure");
    const std::vector<TextArg> args = {std::int64_t{2}, std::string("Design")};
    EXPECT_EQ(text::format("en", "tray.running", args), "Running (2) · Design");
    EXPECT_EQ(text::format("de", "tray.running", args), "Läuft gerade (2) · Design");
    const std::vector<TextArg> withApp = {std::int64_t{25}, std::string("Firefox")};
    EXPECT_EQ(text::format("en", "nudgePanel.headline.forgotToStart.withApp", withApp),
              "You’ve been working in Firefox for 25 min — with no timer running.");
    EXPECT_EQ(text::format("de", "nudgePanel.headline.forgotToStart.withApp", withApp),
              "Du arbeitest seit 25 Min in Firefox – ohne laufenden Timer.");
    const std::vector<std::string> one = {"x"};
    EXPECT_EQ(text::text_args("en", "menubar.workingOn", one), "Working on x");
    // Filled texts read the desktop wording too.
    EXPECT_EQ(text::text_args("de", "settings.general.shortcut.hint", {}),
              text::lookup("de", "settings.general.shortcut.hint.desktop"));
}

TEST(UiTextPlaceholders, Templates) {
    using V = std::vector<TextArg>;
    struct Case {
        const char* tmpl;
        V args;
        const char* expected;
    };
    const Case cases[] = {
        {"%2$@ %1$@", {std::string("a"), std::string("b")}, "b a"},
        {"100%", {}, "100%"},
        {"%%", {}, "%"},
        {"%@ and %@", {std::string("x")}, "x and "},
        {"%0$@", {std::string("a")}, "a"},
        {"%1$@ %@", {std::string("a"), std::string("b")}, "a a"},
        {"%0$@ %@", {std::string("a"), std::string("b")}, "a a"},
        {"%1$", {std::string("a")}, "%1$"},
        {"%lld", {std::int64_t{-5}}, "-5"},
        {"%lld", {std::string("text")}, "text"},
        {"%@", {std::int64_t{7}}, "7"},
        {"%i|%u|%d|%ld|%lu|%llu", {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, std::int64_t{4},
                                   std::int64_t{5}, std::int64_t{6}}, "1|2|3|4|5|6"},
        {"%lld % of the time", {std::int64_t{40}}, "40 % of the time"},
        {"Stop %@", {}, "Stop "},
        {"%5d %s %", {std::int64_t{1}}, "%5d %s %"},
        {"%3$@", {std::string("a")}, ""},
        {"a", {std::string("surplus")}, "a"},
    };
    for (const Case& c : cases) EXPECT_EQ(text::apply_placeholders(c.tmpl, c.args), c.expected) << c.tmpl;
}

TEST(UiLanguage, SettingsThenLocales) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        std::optional<std::string> setting;
        Env env;
        const char* expected;
    };
    const Case cases[] = {
        {"de", {}, "de"},
        {"en", {{"LANG", "de_DE.UTF-8"}}, "en"},
        {"fr", {{"LANG", "de_DE.UTF-8"}}, "de"},
        {std::nullopt, {}, "en"},
        {std::nullopt, {{"LANGUAGE", ":de_AT:en"}, {"LANG", "en_US"}}, "de"},
        {std::nullopt, {{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", "DE_ch"}}, "de"},
        {std::nullopt, {{"LC_ALL", "en_GB"}, {"LANG", "de_DE"}}, "en"},
        {std::nullopt, {{"LC_ALL", "de_DE"}, {"LC_MESSAGES", "en_US"}}, "de"},
        {std::nullopt, {{"LC_MESSAGES", "en_US"}, {"LANG", "de_DE"}}, "en"},
        {"DE", {{"LANG", "C"}}, "en"},
    };
    for (const Case& c : cases) {
        rure::core::settings::AppSettings settings;
        settings.language = c.setting;
        const text::EnvLookup env = [&](const char* name) -> std::optional<std::string> {
            const auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(text::ui_language(settings, env), c.expected) << c.setting.value_or("<unset>");
    }
}

TEST(UiText, WorkingTitleAndCredentialStoreText) {
    EXPECT_EQ(text::working_on_title("en", std::string("  Website ")), "Working on Website");
    EXPECT_EQ(text::working_on_title("en", std::string(" \t")), "Working on project");
    EXPECT_EQ(text::working_on_title("en", std::nullopt), "Working on project");
    EXPECT_EQ(text::working_on_title("de", std::nullopt), "Arbeit an Projekt");

    rerud::base::log::Capture capture;
    rure::app::state::set_ui_german(true);
    EXPECT_EQ(text::current_language(), "de");
    EXPECT_EQ(rure::app::secrets::credential_store_error("read", "locked"),
              "Der Schlüsselbund des Systems ist gesperrt oder nicht verfügbar. Entsperre ihn und versuche es erneut.");
    rure::app::state::set_ui_german(false);
    EXPECT_EQ(rure::app::secrets::credential_store_error("open", "no service"),
              "The system credential store is locked or unavailable. Unlock it and try again.");
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"warning rure_app::secrets: credential store read: locked",
                                                         "warning rure_app::secrets: credential store open: no service"}));
}

// A desktop credential store whose every call fails with the keyring's own (English) message.
class LockedKeyring final : public rure::storage::backup::keyring::CredentialStore {
public:
    rerud::base::expected<std::optional<std::string>, std::string> read(std::string_view, std::string_view) override {
        return rerud::base::unexpected(std::string("the keyring is locked"));
    }
    rerud::base::expected<void, std::string> write(std::string_view, std::string_view, std::string_view) override {
        return rerud::base::unexpected(std::string("the keyring is locked"));
    }
    rerud::base::expected<void, std::string> remove(std::string_view, std::string_view) override {
        return rerud::base::unexpected(std::string("the keyring is locked"));
    }
};

using StoreFailure = rerud::base::expected<void, std::string>;

// A read, a write and a delete of the app's credential store, each named by the operation its
// failure's log line names and giving only the failure.
struct StoreCall {
    const char* operation;
    std::function<StoreFailure()> call;
};
std::vector<StoreCall> store_calls(rure::app::secrets::AppCredentialStore& store) {
    return {
        {"read",
         [&store]() -> StoreFailure {
             auto read = store.read("svc", "acct");
             if (read) return {};
             return rerud::base::unexpected(std::move(read.error()));
         }},
        {"write", [&store] { return store.write("svc", "acct", "value"); }},
        {"delete", [&store] { return store.remove("svc", "acct"); }},
    };
}

// What the keyring says goes to the log; the user reads the one credential-store text in the UI
// language, whichever operation failed.
TEST(UiText, TheAppCredentialStoreTurnsEveryFailureIntoTheUnavailableText) {
    rure::app::secrets::AppCredentialStore store(std::make_shared<LockedKeyring>());
    for (const StoreCall& c : store_calls(store)) {
        rerud::base::log::Capture capture;
        rure::app::state::set_ui_german(true);
        const StoreFailure failed = c.call();
        rure::app::state::set_ui_german(false);
        ASSERT_FALSE(failed) << c.operation;
        EXPECT_EQ(failed.error(),
                  "Der Schlüsselbund des Systems ist gesperrt oder nicht verfügbar. Entsperre ihn und versuche es erneut.")
            << c.operation;
        EXPECT_EQ(capture.lines(), std::vector<std::string>{std::string("warning rure_app::secrets: credential store ") +
                                                            c.operation + ": the keyring is locked"});
    }
}

// A real Secret Service that takes its name on a private bus and never answers, as a keyring stuck
// behind an unlock prompt nobody completes: every call given up at its limit is one failure and
// one warning, which says that the keyring did not answer (it is not known to be locked).
TEST(AppCredentialStoreSilentKeyring, EachCallGivenUpIsOneWarningSayingTheKeyringDidNotAnswer) {
    rerud::support::testing::TempDir dir("rure-secrets-silent");
    rerud::support::testing::SilentSecretService service(dir.path());
    if (!service.ok()) GTEST_SKIP() << service.why();
    namespace keyring = rure::storage::backup::keyring;
    keyring::SecretServiceStore::disconnect();  // an earlier test's connection, to a bus now gone

    rure::app::secrets::AppCredentialStore store(
        std::make_shared<keyring::SecretServiceStore>(std::chrono::milliseconds(500)));
    rure::app::state::set_ui_german(false);
    for (const StoreCall& c : store_calls(store)) {
        SCOPED_TRACE(c.operation);
        rerud::base::log::Capture capture;
        auto failed = std::async(std::launch::async, c.call);
        ASSERT_EQ(failed.wait_for(std::chrono::seconds(20)), std::future_status::ready)
            << "the credential store still waits for the keyring's answer";
        const StoreFailure result = failed.get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "The system credential store is locked or unavailable. Unlock it and try again.");
        EXPECT_EQ(capture.lines(), std::vector<std::string>{std::string("warning rure_app::secrets: credential store ") +
                                                            c.operation + ": " + std::string(keyring::kNoAnswerText)});
    }
    keyring::SecretServiceStore::disconnect();
}

TEST(UiText, TheAppCredentialStorePassesValuesAndMissingEntriesThrough) {
    rure::app::secrets::AppCredentialStore store(std::make_shared<rure::storage::backup::keyring::MemoryCredentialStore>());
    const auto stored = [&]() -> std::optional<std::string> {
        auto read = store.read("svc", "acct");
        EXPECT_TRUE(read) << read.error();
        return read ? *read : std::nullopt;
    };
    rerud::base::log::Capture capture;
    EXPECT_EQ(stored(), std::nullopt);
    ASSERT_TRUE(store.write("svc", "acct", "s3cret"));
    EXPECT_EQ(stored(), std::optional<std::string>("s3cret"));
    ASSERT_TRUE(store.remove("svc", "acct"));
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_TRUE(capture.lines().empty());
}

// Store refusals reach the user as the text of their key in the UI language, filled with the
// error's arguments.
TEST(UiText, StoreRefusalsReadFromTheEmbeddedTables) {
    using rure::storage::ClientError;
    using rure::storage::StoreError;
    using rure::storage::backup::BackupCryptoError;
    using rure::storage::backup::BackupError;
    const StoreError internal = StoreError::client(ClientError::Kind::Internal);
    const StoreError no_random = BackupError::from_crypto(BackupCryptoError::random_generation_failed(-12));
    struct Case {
        const char* language;
        const StoreError* error;
        const char* shown;
    } const cases[] = {
        {"en", &internal,
         "“Internal” is Rure’s own area for time that is never billed – it can’t be renamed, archived or deleted. "
         "You can add and change your own projects in it."},
        {"de", &internal,
         "„Intern“ ist Rures eigener Bereich für Zeit, die nie abgerechnet wird – er kann nicht umbenannt, archiviert "
         "oder gelöscht werden. Eigene Projekte kannst du darin anlegen und ändern."},
        {"en", &no_random, "Could not generate secure random data (error -12) — the backup was not created."},
        {"de", &no_random,
         "Sichere Zufallsdaten konnten nicht erzeugt werden (Fehler -12) — das Backup wurde nicht erstellt."},
    };
    for (const auto& c : cases) {
        const auto message = c.error->l10n_key();
        ASSERT_TRUE(message) << c.error->text();
        EXPECT_EQ(rure::core::calc::l10n::format(text::text(c.language, message->key), message->args), c.shown)
            << c.language << " " << message->key;
    }
}

}  // namespace

#include <gtest/gtest.h>

#include "rure/updater/config.hpp"
#include "rure/updater/updater.hpp"

namespace rure::updater {
namespace {

TEST(ConfigRead, KeysAliasesAndRefusals) {
    struct Case {
        const char* json;
        const char* error;  // nullptr: read
    };
    const Case cases[] = {
        {R"({"pubkey":"k","endpoints":["https://u.example/revir/{{target}}-{{arch}}/latest.json"],"requireSignedVersion":true})", nullptr},
        {R"({"pubkey":"k","allowDowngrades":true,"allow-downgrades":false})", "duplicate field `allowDowngrades`"},
        {R"({"endpoints":[]})", "missing field `pubkey`"},
        {R"({"pubkey":5})", "invalid type: integer `5`, expected a string"},
        {R"({"pubkey":"k","requireSignedVersion":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"pubkey":"k","endpoints":["http://u.example/latest.json"]})",
         "The configured updater endpoint must use a secure protocol like `https`."},
        {R"({"pubkey":"k","endpoints":["http://u.example/latest.json"],"dangerous-insecure-transport-protocol":true})", nullptr},
        {R"({"pubkey":"k","endpoints":["not a url"]})", "invalid value: string \"not a url\", expected a URL"},
        {R"({"pubkey":"k","windows":null,"unknownKey":1})", nullptr},
        {R"({"pubkey":"k","windows":{"installer-args":["/S"],"installMode":"quiet"}})", nullptr},
        {R"({"pubkey":"k","windows":{"installMode":"loud"}})",
         "unknown variant `loud`, expected one of `basicUi`, `quiet`, `passive`"},
        {R"({"pubkey":"k","endpoints":["https://u.example/latest.json","ftp://u.example/latest.json"]})",
         "The configured updater endpoint must use a secure protocol like `https`."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto read = Config::read(Json::parse(c.json));
        if (c.error == nullptr) {
            EXPECT_TRUE(read.has_value()) << read.error();
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error(), c.error);
        }
    }
    const auto shipped = Config::read(Json::parse(cases[0].json));
    EXPECT_TRUE(shipped->require_signed_version);
    EXPECT_FALSE(shipped->allow_downgrades);
    EXPECT_FALSE(shipped->windows.has_value());
    const auto windows = Config::read(Json::parse(cases[9].json));
    EXPECT_EQ(windows->windows->installer_args, std::vector<std::string>{"/S"});
    EXPECT_EQ(windows->windows->install_mode, WindowsUpdateInstallMode::quiet);
}

TEST(ReleaseRead, FormsAndRefusals) {
    struct Case {
        const char* json;
        const char* error;
    };
    const Case cases[] = {
        {R"({"version":"vv1.0.0","url":"https://d.example/a","signature":"s"})", nullptr},
        {R"({"name":"1.0.0","url":"https://d.example/a","signature":"s"})", nullptr},
        {R"({"version":"1.0.0","name":"1.0.0","url":"https://d.example/a","signature":"s"})", "duplicate field `version`"},
        {R"({"notes":"x"})", "missing field `version`"},
        {R"({"version":"1.0"})", "unexpected end of input while parsing patch version number"},
        {R"({"version":"1.0.0","url":"https://d.example/a"})", "the `signature` field was not set on the updater response"},
        {R"({"version":"1.0.0"})", "the `url` field was not set on the updater response"},
        {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://d.example/a","signature":"s"},"darwin-aarch64":{"url":"https://d.example/b"}}})",
         "missing field `signature`"},
        {R"({"version":"1.0.0","pub_date":"2025-13-01T00:00:00Z","url":"https://d.example/a","signature":"s"})",
         "invalid value for `pub_date`: input is out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto read = RemoteRelease::read(Json::parse(c.json));
        if (c.error == nullptr) {
            EXPECT_TRUE(read.has_value()) << read.error();
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error(), c.error);
        }
    }
    EXPECT_EQ(RemoteRelease::read(Json::parse(cases[0].json))->version.to_string(), "1.0.0");
}

Updater platform_updater(std::optional<std::string> target) {
    Updater u;
    u.target = std::move(target);
    return u;
}

TEST(PlatformPick, TargetOrFallbacks) {
    const auto release = *RemoteRelease::read(Json::parse(
        R"({"version":"2.0.0","url":"https://d.example/top","signature":"top","platforms":{"linux-x86_64":{"url":"https://d.example/plain","signature":"p"},"custom":{"url":"https://d.example/c","signature":"c"}}})"));
    // Only `platforms` counts when it is present.
    EXPECT_EQ(platform_updater(std::nullopt).pick_platform(release, PackageKind::appimage)->url.href(),
              "https://d.example/plain");
    EXPECT_EQ(platform_updater("custom").pick_platform(release, PackageKind::appimage)->signature, "c");
    EXPECT_EQ(platform_updater("linux-x86_64-appimage").pick_platform(release, PackageKind::appimage).error().message(),
              "the platform `linux-x86_64-appimage` was not found in the response `platforms` object");
    const auto neither = *RemoteRelease::read(Json::parse(
        R"({"version":"2.0.0","platforms":{"windows-x86_64":{"url":"https://d.example/w","signature":"w"}}})"));
    EXPECT_EQ(platform_updater(std::nullopt).pick_platform(neither, PackageKind::appimage).error().message(),
              "None of the fallback platforms `[\"linux-x86_64-appimage\", \"linux-x86_64\"]` were found in the "
              "response `platforms` object");
    // With both on offer, the entry of this package kind wins over the plain one.
    const auto both = *RemoteRelease::read(Json::parse(
        R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"https://d.example/plain","signature":"p"},"linux-x86_64-appimage":{"url":"https://d.example/appimage","signature":"a"}}})"));
    EXPECT_EQ(platform_updater(std::nullopt).pick_platform(both, PackageKind::appimage)->url.href(),
              "https://d.example/appimage");
    EXPECT_EQ(platform_updater(std::nullopt).pick_platform(both, std::nullopt)->url.href(), "https://d.example/plain");
    const auto single = *RemoteRelease::read(Json::parse(R"({"version":"2.0.0","url":"https://d.example/s","signature":"s"})"));
    EXPECT_EQ(platform_updater("anything").pick_platform(single, std::nullopt)->url.href(), "https://d.example/s");
}

TEST(VersionOrder, SemanticOrderWithBuildMetadata) {
    const char* ascending[] = {"0.19.4", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta.2",
                               "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.0+1", "1.0.0+2", "1.0.0+10", "2.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_LT(*SemVer::parse(ascending[i]), *SemVer::parse(ascending[i + 1])) << ascending[i];
    }
    for (const char* bad : {"1", "1.2", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "a.b.c", "1.2.3-a..b",
                            "1.2.3-rc_1", "1.2.3+build_7"}) {
        EXPECT_FALSE(SemVer::parse(bad).has_value()) << bad;
    }
    EXPECT_EQ(SemVer::parse("1.2.3-rc.1+build.7")->to_string(), "1.2.3-rc.1+build.7");

    RemoteRelease older;
    older.version = *SemVer::parse("1.0.0");
    EXPECT_TRUE(any_other_version()(*SemVer::parse("1.1.0"), older));
    EXPECT_FALSE(any_other_version()(*SemVer::parse("1.0.0"), older));
}

TEST(BundleMarker, NamesThePackageKind) {
    EXPECT_EQ(bundle_marker(), "__REVIR_BUNDLE_TYPE_VAR_APP");
    EXPECT_EQ(bundle_type(), PackageKind::appimage);
    EXPECT_EQ(bundle_type_of("__REVIR_BUNDLE_TYPE_VAR_DEB"), PackageKind::deb);
    EXPECT_EQ(bundle_type_of("__REVIR_BUNDLE_TYPE_VAR_NSS"), PackageKind::nsis);
    EXPECT_FALSE(bundle_type_of("__REVIR_BUNDLE_TYPE_VAR_AP").has_value());
}

}  // namespace
}  // namespace rure::updater

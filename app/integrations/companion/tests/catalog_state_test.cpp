// The companion's catalog state read back from "catalog-state.json".
#include <fstream>

#include <gtest/gtest.h>

#include <rure/app/integrations/companion/catalog_state.hpp>

#include "store_fixture.hpp"

namespace {

using rure::app::integrations::companion::CatalogState;
using rure::app::integrations::companion::parse_catalog_state;
using namespace rure::app::services::testing;

const std::string kPrint = "3f2a0c1d4b5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f8";

// Records what the companion would announce; never called here.
struct CatalogNoticeProbe final : rure::app::integrations::companion::BookingNotice {
    void entry_booked(const rure::storage::RemoteBookingOutcome&) override {}
};

TEST(CatalogStateParse, TakesBothKeysOrTheirArrayAndRefusesAnythingElse) {
    struct Case {
        std::string text;
        std::optional<CatalogState> state;
    };
    const CatalogState stamped{kPrint, 1767225600};
    const Case cases[] = {
        {R"({"fingerprint":")" + kPrint + R"(","generatedAt":1767225600})", stamped},
        {" \n{\"generatedAt\":1767225600, \"fingerprint\":\"" + kPrint + "\"}\n\t", stamped},
        {R"({"fingerprint":")" + kPrint + R"(","generatedAt":1767225600,"phone":{"seen":[1,2]}})", stamped},
        {R"([")" + kPrint + R"(",1767225600])", stamped},
        {R"({"fingerprint":"","generatedAt":-5})", CatalogState{"", -5}},
        // refused: a stamp of another type, a missing or repeated key, trailing content
        {R"({"fingerprint":")" + kPrint + R"(","generatedAt":"1767225600"})", std::nullopt},
        {R"({"fingerprint":")" + kPrint + R"(","generatedAt":1767225600.5})", std::nullopt},
        {R"({"fingerprint":")" + kPrint + R"(","generatedAt":null})", std::nullopt},
        {R"({"fingerprint":")" + kPrint + R"(","generatedAt":9223372036854775808})", std::nullopt},
        {R"({"generatedAt":1767225600})", std::nullopt},
        {R"({"fingerprint":7,"generatedAt":1767225600})", std::nullopt},
        {R"({"fingerprint":"a","fingerprint":"b","generatedAt":1})", std::nullopt},
        {R"({"fingerprint":"a","generatedAt":1} x)", std::nullopt},
        {R"({"fingerprint":"a","generatedAt":1}{})", std::nullopt},
        {R"(["a"])", std::nullopt},
        {R"(["a",1,2])", std::nullopt},
        {"", std::nullopt},
        {"null", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_catalog_state(c.text), c.state) << c.text;
}

class CatalogStateLoad : public StoreFile {};

TEST_F(CatalogStateLoad, BuildsTheCompanionStateWithTheFileStateOrNone) {
    const fs::path folder = dir_ / "companion";
    fs::create_directories(folder);
    const auto notice = std::make_shared<CatalogNoticeProbe>();

    // No file yet: no state, the path where the companion will write it.
    auto fresh = CatalogState::load(folder, store(), notice);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->catalog_state_path(), folder / "catalog-state.json");
    EXPECT_FALSE(fresh->catalog_state());
    EXPECT_EQ(fresh->notice(), notice);
    EXPECT_TRUE(fresh->store().list_clients());

    std::ofstream(folder / "catalog-state.json") << R"({"fingerprint":")" << kPrint << R"(","generatedAt":1767225600})";
    auto read = CatalogState::load(folder, store(), notice);
    EXPECT_EQ(read->catalog_state(), (CatalogState{kPrint, 1767225600}));

    // The companion replaces it under the state's lock.
    read->with_catalog_state([](std::optional<CatalogState>& held) { held->generated_at += 1; });
    EXPECT_EQ(read->catalog_state()->generated_at, 1767225601);

    std::ofstream(folder / "catalog-state.json") << R"({"fingerprint":")" << kPrint << R"(")";
    EXPECT_FALSE(CatalogState::load(folder, store(), notice)->catalog_state());

    // A folder where the file should be, or no companion folder at all: no state either.
    fs::remove(folder / "catalog-state.json");
    fs::create_directories(folder / "catalog-state.json");
    EXPECT_FALSE(CatalogState::load(folder, store(), notice)->catalog_state());
    EXPECT_FALSE(CatalogState::load(dir_ / "missing", store(), nullptr)->catalog_state());
}

}  // namespace

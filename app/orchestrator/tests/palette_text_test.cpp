// The suite palette's sentence for an action that met a running timer.
#include <gtest/gtest.h>

#include <rure/app/orchestrator/palette_text.hpp>

#include "dialogs_test_support.hpp"

namespace rure::app::orchestrator::testing {
namespace {

class PaletteTextTest : public PromptsStateTest {};

TEST_F(PaletteTextTest, NamesTheRunningTimerInTheUiLanguage) {
    const struct {
        const char* language;
        std::optional<std::string> name;
        const char* sentence;
    } cases[] = {
        {"en", "Deep Work", "A timer is already running (Deep Work). Choose in Rure whether to switch or start in parallel."},
        {"en", "", "A timer is already running (). Choose in Rure whether to switch or start in parallel."},
        {"en", std::nullopt, "A timer is already running. Choose in Rure whether to switch or start in parallel."},
        {"de", "Deep Work",
         "Es läuft schon ein Timer (Deep Work). Entscheide in Rure, ob du wechselst oder parallel startest."},
        {"de", std::nullopt, "Es läuft schon ein Timer. Entscheide in Rure, ob du wechselst oder parallel startest."},
        // A name that reads right to left or leaves an override open is set apart, so the
        // sentence after it keeps its order.
        {"en", "ACME\u202e",
         "A timer is already running (\u2068ACME\u202e\u2069). Choose in Rure whether to switch or start in parallel."},
        {"en", "\u0645\u0647\u0645\u0629",
         "A timer is already running (\u2068\u0645\u0647\u0645\u0629\u2069). Choose in Rure whether to switch or start "
         "in parallel."},
        {"de", "\u200f\u05e9\u05dc\u05d5\u05dd\u200f",
         "Es läuft schon ein Timer (\u2068\u200f\u05e9\u05dc\u05d5\u05dd\u200f\u2069). Entscheide in Rure, ob du "
         "wechselst oder parallel startest."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        language_ = c.language;
        make_state();
        EXPECT_EQ(palette::timer_running_text(*state_, c.name), c.sentence);
    }
}

}  // namespace
}  // namespace rure::app::orchestrator::testing

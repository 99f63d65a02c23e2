// The layer-shell table: a library with every required function makes it, with the optional
// ones an older version lacks left null; a library lacking a required one, or none at all,
// makes none.
#include <cstdlib>

#include <gtest/gtest.h>

#include <rure/app/surface/mini/layer.hpp>

namespace rure::app::surface::mini::layer {
namespace {

bool has_every_required_function(const LayerShell& table) {
    return table.init_for_window && table.set_layer && table.set_namespace && table.set_anchor && table.set_margin &&
           table.set_exclusive_zone;
}

bool has_any_optional_function(const LayerShell& table) {
    return table.is_supported || table.get_major_version || table.get_minor_version || table.set_keyboard_mode ||
           table.set_keyboard_interactivity || table.set_monitor || table.is_layer_window;
}

TEST(LayerShellTable, RequiredFunctionsMakeTheTableAndMissingOptionalOnesStayNull) {
    const auto older = LayerShell::load(RURE_LAYER_SHELL_REQUIRED_ONLY);
    ASSERT_TRUE(older) << RURE_LAYER_SHELL_REQUIRED_ONLY << " did not load";
    EXPECT_TRUE(has_every_required_function(*older));
    EXPECT_FALSE(has_any_optional_function(*older));
}

TEST(LayerShellTable, NoTableWithoutTheLibraryOrARequiredFunction) {
    for (const char* file : {"librure-absent-layer-shell.so.0", "libc.so.6"}) {
        EXPECT_FALSE(LayerShell::load(file)) << file;
    }
}

// RURE_NO_LAYER_SHELL switches the layer shell off whatever its value, the empty text too, so
// that the mini timer degrades as it does without the library.
TEST(LayerShellTable, NoTableWhileTheSwitchIsSet) {
    for (const char* value : {"", "1", "0"}) {
        ASSERT_EQ(setenv("RURE_NO_LAYER_SHELL", value, 1), 0);
        EXPECT_FALSE(LayerShell::load(RURE_LAYER_SHELL_REQUIRED_ONLY)) << "RURE_NO_LAYER_SHELL=" << value;
    }
    ASSERT_EQ(unsetenv("RURE_NO_LAYER_SHELL"), 0);
    EXPECT_TRUE(LayerShell::load(RURE_LAYER_SHELL_REQUIRED_ONLY));
}

}  // namespace
}  // namespace rure::app::surface::mini::layer

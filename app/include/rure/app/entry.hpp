// The entry of the desktop program: the build-information flag, the display-backend choice and
// the web raster choice, all done before logging, the window toolkit or the data folder exist.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rure::app::entry {

inline constexpr std::string_view kVersion = RURE_VERSION;
inline constexpr std::string_view kArch = RURE_ARCH;
inline constexpr std::string_view kOs = RURE_OS;

// "version=…\narch=…\nos=…\n"
std::string build_info_text();

// True when any argument after the program path is exactly "--build-info".
bool wants_build_info(const std::vector<std::string>& args);

// Writes the build information to standard output in one write and flushes;
// returns the exit status (0, or 1 when the write or flush failed).
int print_build_info();

// Environment access, replaceable in tests.
struct Environment {
    std::function<std::optional<std::string>(const char*)> get;
    // Returns an empty text on success, else the system's error text.
    std::function<std::string(const char* name, const char* value)> set;
    static Environment process();
};

// Sets GDK_BACKEND to "x11" on a Wayland session unless the user chose otherwise.
// Returns the failure message when the environment refused the change.
std::optional<std::string> choose_display_backend(const Environment& env);

// True when `dri` holds a GPU render node ("renderD…") this process may open for reading and
// writing. Without one, GL is software (llvmpipe) or only reachable through the display server.
bool has_gpu_render_node(const std::filesystem::path& dri = "/dev/dri");

// Has the web views raster on the CPU (WEBKIT_SKIA_ENABLE_CPU_RENDERING=1) when GL is software:
// no GPU render node, or LIBGL_ALWAYS_SOFTWARE set to anything but "" and "0". Drawing a page's
// tiles through a software GL compiles a shader per kind of drawing; the first frame of the
// panel waited 100–200 ms on it where the CPU rasteriser needs a few. Composited layers stay as
// they are. A value the user set is left alone. Returns the failure message when the
// environment refused the change.
std::optional<std::string> choose_web_raster(const Environment& env, bool gpu_render_node);

// The whole entry: returns the process exit status.
int main_entry(int argc, char** argv, const std::function<int()>& run);

}  // namespace rure::app::entry

// The entry of the desktop program: the build-information flag, the display-backend choice and
// the web rendering choice, all done before logging, the window toolkit or the data folder exist.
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

// The text a start that could not build its application logs: `reason` as the toolkit gave it;
// when that is "no display…" on a Wayland session whose windows go through XWayland (above),
// also that XWayland is what was missing and how to open them on Wayland itself.
std::string no_display_message(const Environment& env, std::string_view reason);

// True when `dri` holds a GPU render node ("renderD…") this process may open for reading and
// writing. Without one, GL is software (llvmpipe) or only reachable through the display server.
bool has_gpu_render_node(const std::filesystem::path& dri = "/dev/dri");

// Has the web views draw on the CPU alone when GL is software: no GPU render node, or
// LIBGL_ALWAYS_SOFTWARE set to anything but "" and "0". Two settings, each left alone when the
// user set it:
// - WEBKIT_SKIA_ENABLE_CPU_RENDERING=1, the page's tiles raster on the CPU: through a software
//   GL each kind of drawing compiles a shader, and the panel's first frame waited 100–200 ms on
//   it where the CPU rasteriser needs a few;
// - WEBKIT_DISABLE_COMPOSITING_MODE=1, pages draw without composited layers: into one image of
//   which only the changed rectangles are drawn again and copied to the window. With layers,
//   every frame (the ticking second of a running timer, a step of the glyph) had the software
//   GL composite the whole window and kept the display's refresh monitor ticking for a while
//   after it: a shown panel with a running timer cost its web process a sixth of a core.
// Returns the failure message when the environment refused a change (the first one; the
// other is still tried).
std::optional<std::string> choose_web_rendering(const Environment& env, bool gpu_render_node);

// Turns off the web engine's memory monitor in this process (WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR=1,
// left alone when the user set it): a thread that reads /proc/meminfo every five seconds, all day,
// for a program whose pages are small. The web and network processes then watch their own
// memory, at the slower pace the web views give them. Returns the failure message when the
// environment refused the change.
std::optional<std::string> choose_memory_monitor(const Environment& env);

// The whole entry: returns the process exit status.
int main_entry(int argc, char** argv, const std::function<int()>& run);

}  // namespace rure::app::entry

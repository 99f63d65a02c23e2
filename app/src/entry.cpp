#include "rure/app/entry.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <glib.h>

namespace rure::app::entry {

std::string build_info_text() {
    return fmt::format("version={}\narch={}\nos={}\n", kVersion, kArch, kOs);
}

bool wants_build_info(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--build-info") return true;
    }
    return false;
}

int print_build_info() {
    const std::string text = build_info_text();
    flockfile(stdout);
    const std::size_t written = fwrite_unlocked(text.data(), 1, text.size(), stdout);
    const int flushed = fflush_unlocked(stdout);
    funlockfile(stdout);
    return (written == text.size() && flushed == 0) ? 0 : 1;
}

Environment Environment::process() {
    Environment env;
    env.get = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (v == nullptr) return std::nullopt;
        return std::string(v);
    };
    env.set = [](const char* name, const char* value) -> std::string {
        if (::setenv(name, value, 1) == 0) return {};
        return std::strerror(errno);
    };
    return env;
}

namespace {

// Sets `name`; the failure message when the environment refused.
std::optional<std::string> entry_set(const Environment& env, const char* name, const char* value) {
    const std::string error = env.set(name, value);
    if (error.empty()) return std::nullopt;
    return fmt::format("failed to set environment variable `\"{}\"` to `\"{}\"`: {}", name, value, error);
}

}  // namespace

std::optional<std::string> choose_display_backend(const Environment& env) {
    bool wayland = env.get("WAYLAND_DISPLAY").has_value();
    if (!wayland) {
        const auto session = env.get("XDG_SESSION_TYPE");
        wayland = session && g_utf8_validate(session->data(), static_cast<gssize>(session->size()), nullptr) &&
                  *session == "wayland";
    }
    if (!wayland) return std::nullopt;
    if (env.get("GDK_BACKEND").has_value()) return std::nullopt;
    if (env.get("RERUD_NATIVE_WAYLAND").has_value()) return std::nullopt;
    return entry_set(env, "GDK_BACKEND", "x11");
}

std::string no_display_message(const Environment& env, std::string_view reason) {
    std::string text(reason);
    const auto backend = env.get("GDK_BACKEND");
    if (text.starts_with("no display") && backend && *backend == "x11" && env.get("WAYLAND_DISPLAY").has_value() &&
        !env.get("RERUD_NATIVE_WAYLAND").has_value()) {
        text += " — on Wayland Rure's windows open through XWayland (GDK_BACKEND=x11); without XWayland, "
                "start Rure with GDK_BACKEND unset and RERUD_NATIVE_WAYLAND=1";
    }
    return text;
}

bool has_gpu_render_node(const std::filesystem::path& dri) {
    std::error_code ec;
    for (const auto& node : std::filesystem::directory_iterator(dri, ec)) {
        if (node.path().filename().string().starts_with("renderD") && ::access(node.path().c_str(), R_OK | W_OK) == 0) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> choose_web_rendering(const Environment& env, bool gpu_render_node) {
    const auto forced = env.get("LIBGL_ALWAYS_SOFTWARE");
    const bool software = !gpu_render_node || (forced && !forced->empty() && *forced != "0");
    if (!software) return std::nullopt;
    std::optional<std::string> failure;
    for (const char* name : {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "WEBKIT_DISABLE_COMPOSITING_MODE"}) {
        if (env.get(name).has_value()) continue;
        auto refused = entry_set(env, name, "1");
        if (!failure) failure = std::move(refused);
    }
    return failure;
}

std::optional<std::string> choose_memory_monitor(const Environment& env) {
    if (env.get("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR").has_value()) return std::nullopt;
    return entry_set(env, "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1");
}

int main_entry(int argc, char** argv, const std::function<int()>& run) {
    std::vector<std::string> args(argv, argv + argc);
    if (wants_build_info(args)) return print_build_info();
    if (auto failure = choose_display_backend(Environment::process())) {
        std::fputs(failure->c_str(), stderr);
        std::fputc('\n', stderr);
        std::abort();
    }
    // Only slower drawing without it: the program starts anyway.
    if (auto failure = choose_web_rendering(Environment::process(), has_gpu_render_node())) {
        std::fputs(failure->c_str(), stderr);
        std::fputc('\n', stderr);
    }
    // Only a few more wake-ups without it.
    if (auto failure = choose_memory_monitor(Environment::process())) {
        std::fputs(failure->c_str(), stderr);
        std::fputc('\n', stderr);
    }
    return run();
}

}  // namespace rure::app::entry

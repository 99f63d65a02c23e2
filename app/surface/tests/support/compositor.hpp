// A headless Wayland compositor of a test's own, in a private XDG_RUNTIME_DIR: sway, a wlroots
// compositor whose wlr layer shell makes a window a layer surface, or weston, which has no layer
// shell. sway names its socket itself ("wayland-1"); weston takes the name it is given.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/managed_display.hpp"

namespace rure::app::surface::testing {

class HeadlessCompositor {
public:
    HeadlessCompositor() = default;
    HeadlessCompositor(const HeadlessCompositor&) = delete;
    HeadlessCompositor& operator=(const HeadlessCompositor&) = delete;
    ~HeadlessCompositor() {
        stop();
        std::error_code ec;
        if (!runtime_.empty()) std::filesystem::remove_all(runtime_, ec);
    }

    // Why `name` ("sway" or "weston") cannot run here, or nothing.
    static std::optional<std::string> missing(const std::string& name) {
        if (run_command("command -v " + name).empty()) return name + " is not installed";
        return std::nullopt;
    }

    // Starts `name` with its runtime folder `runtime` (made afresh) and waits for its socket; the
    // reason with the compositor's output when it made none.
    std::optional<std::string> start(const std::string& name, const std::filesystem::path& runtime) {
        namespace fs = std::filesystem;
        runtime_ = runtime;
        fs::remove_all(runtime_);
        fs::create_directories(runtime_);
        ::chmod(runtime_.c_str(), 0700);
        std::string socket = "wayland-rure";
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env = {{"XDG_RUNTIME_DIR", runtime_.string()}};
        if (name == "sway") {
            std::ofstream(runtime_ / "sway.conf") << "xwayland disable\n";
            env.insert(env.end(), {{"WLR_BACKENDS", "headless"}, {"WLR_LIBINPUT_NO_DEVICES", "1"}, {"WLR_RENDERER", "pixman"}});
            args = {"sway", "-c", (runtime_ / "sway.conf").string()};
            if (::getuid() == 0) {
                // sway refuses to run as root; it runs as nobody in a folder of its own.
                args.insert(args.begin(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
                if (::chown(runtime_.c_str(), 65534, 65534) != 0) return "cannot hand the runtime folder to nobody";
                // nobody passes through the folders above it (a test's own folder is for root alone).
                std::error_code ec;
                fs::permissions(runtime_.parent_path(), fs::perms::others_exec, fs::perm_options::add, ec);
                if (ec) return "cannot let nobody reach the runtime folder: " + ec.message();
                ::chmod((runtime_ / "sway.conf").c_str(), 0644);
            }
        } else {
            args = {name, "--backend=headless-backend.so", "--socket=" + socket, "--no-config", "--idle-time=0"};
        }
        log_ = runtime_ / (name + ".log");
        pid_ = spawn_peer(args, env, log_.string());
        const bool made = wait_until(
            [&] {
                for (const auto& entry : fs::directory_iterator(runtime_)) {
                    const std::string file = entry.path().filename().string();
                    if (file.rfind("wayland-", 0) == 0 && entry.is_socket()) {
                        socket = file;
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(20));
        if (!made) return name + " made no Wayland socket:\n" + log();
        socket_ = socket;
        // The compositor takes connections once it has set its outputs up; give it the moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return std::nullopt;
    }

    const std::filesystem::path& runtime() const { return runtime_; }
    const std::string& socket() const { return socket_; }
    std::string log() const {
        std::ifstream in(log_, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    // Ends the compositor, as a session whose compositor quits or crashes ends.
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    std::filesystem::path runtime_;
    std::filesystem::path log_;
    std::string socket_;
    pid_t pid_ = -1;
};

}  // namespace rure::app::surface::testing

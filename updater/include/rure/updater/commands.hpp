// The updater's state in the app and its four plugin commands ("check", "download",
// "install", "download_and_install"). Between calls a window's resource table keeps the found
// Update and the downloaded, verified file under numeric ids. The app's own capability set
// grants none of these commands to its web views (its UI uses the app's update commands);
// they work for any window that is granted them.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rerud/base/expected.hpp"
#include "rure/updater/download.hpp"
#include "rure/updater/install.hpp"
#include "rure/updater/updater.hpp"
#include "rure/webview/application.hpp"
#include "rure/webview/resources.hpp"

namespace rure::updater {

// Kept once per application from the plugin's set-up on; never changes.
struct UpdaterState {
    Config config;
    std::optional<std::string> target;
    VersionComparator comparator;
    std::vector<Header> headers;
};

// What the plugin builder may carry; the app registers the plugin with none of it.
struct PluginSettings {
    std::optional<std::string> pubkey;
    std::vector<std::string> installer_args;
    std::optional<std::string> target;
    VersionComparator comparator;
    std::vector<Header> headers;
};

// The plugin's set-up: the builder's key replaces the configuration's, its installer arguments
// join the `windows` section's (dropped without one).
UpdaterState make_updater_state(Config config, PluginSettings settings);

// What the app recorded at start: its version and the AppImage it runs from.
struct StartupEnvironment {
    SemVer app_version;
    std::optional<std::filesystem::path> appimage;
};

// The AppImage path from the value of APPIMAGE: only an absolute path to a regular file counts.
std::optional<std::filesystem::path> appimage_from_env(const char* value);

// The builder every check starts from: copies of the state, the app's version, the AppImage
// as the file to replace (else the running executable), `allowDowngrades`' comparator when
// the state has none.
UpdaterBuilder builder_from_app(const UpdaterState& state, const StartupEnvironment& env);

class UpdateResource final : public webview::Resource {
public:
    explicit UpdateResource(Update u) : update(std::move(u)) {}
    const Update update;
};

class DownloadedBytes final : public webview::Resource {
public:
    explicit DownloadedBytes(std::shared_ptr<DownloadedUpdate> f) : file(std::move(f)) {}
    const std::shared_ptr<DownloadedUpdate> file;
};

namespace commands {

// Sends one message (a JSON text) to the caller's channel; undeliverable messages are dropped.
using Channel = std::function<void(const std::string& message_json)>;

// What the commands work with.
struct Host {
    const UpdaterState& state;
    const StartupEnvironment& env;
    webview::ResourceTable& resources;
    DownloadOptions download;
    InstallOptions install;
};

// A JSON text on success, the display text of the error otherwise.
using Result = rerud::base::expected<std::string, std::string>;

Result check(const Host& host, const Json& args);
Result download(const Host& host, const Json& args, const Channel& on_event);
Result install(const Host& host, const Json& args);
Result download_and_install(const Host& host, const Json& args, const Channel& on_event);

// Adds "plugin:updater|check", "|download", "|install" and "|download_and_install" to the
// application; they run on its worker threads.
void register_plugin(webview::Application& app, std::shared_ptr<const UpdaterState> state, StartupEnvironment env,
                     DownloadOptions download);

}  // namespace commands
}  // namespace rure::updater

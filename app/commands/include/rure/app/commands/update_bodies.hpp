// What the update, feedback and what's-new commands need besides the updater service
// (integrations::updater::current_service()): where feedback and media go and where the user's
// home and cache folders are. The program's defaults are the build settings of app/context
// and the process environment; tests point them at their own servers and folders.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <rerud/base/expected.hpp>

namespace rure::app::commands::update_bodies {

struct OutboundSetup {
    std::string feedback_base;  // the upload goes to "<base>/v1/feedback"
    std::string media_base;     // ".../whatsnew"
    // The user's home folder for the log redaction; none: nothing is redacted.
    std::function<std::optional<std::filesystem::path>()> home;
    // The user's cache folder (XDG_CACHE_HOME when absolute, else ~/.cache); none: unknown.
    std::function<std::optional<std::filesystem::path>()> user_cache;
};

// The build's hosts and the process environment.
OutboundSetup default_outbound_setup();
void set_outbound_setup(OutboundSetup setup);
OutboundSetup outbound_setup();

// HOME when set and not empty, else the user database's home folder, else none.
std::optional<std::filesystem::path> home_folder();
// The application's cache folder: the user's cache folder followed by `identifier`, or
// "unknown path".
rerud::base::expected<std::filesystem::path, std::string> app_cache_folder(const OutboundSetup& setup,
                                                                           const std::string& identifier);

// The media bytes as the web UI takes them: a data URL with the file's media type.
std::string media_data_url(const std::string& file, const std::string& bytes);

}  // namespace rure::app::commands::update_bodies

// Where the app's outbound services live, as this build was configured: the update endpoint
// with its signing key, the feedback service and the what's-new media store.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace rure::app::context {

// The "updater" entry of the plugin settings: the endpoint template, the signing key and
// signed versions required.
nlohmann::json updater_settings();
// The feedback service's base URL; uploads go to "<base>/v1/feedback".
std::string_view feedback_base() noexcept;
// The media store's base URL, ending in "/whatsnew".
std::string_view media_base() noexcept;

}  // namespace rure::app::context

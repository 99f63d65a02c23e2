#include "rure/app/context/service_hosts.hpp"

#ifndef RURE_UPDATE_ENDPOINT
#error "RURE_UPDATE_ENDPOINT must be defined by the build"
#endif
#ifndef RURE_UPDATER_PUBKEY
#error "RURE_UPDATER_PUBKEY must be defined by the build"
#endif
#ifndef RURE_FEEDBACK_BASE
#error "RURE_FEEDBACK_BASE must be defined by the build"
#endif
#ifndef RURE_MEDIA_BASE
#error "RURE_MEDIA_BASE must be defined by the build"
#endif

namespace rure::app::context {

nlohmann::json updater_settings() {
    return nlohmann::json{{"endpoints", {RURE_UPDATE_ENDPOINT}}, {"pubkey", RURE_UPDATER_PUBKEY},
                          {"requireSignedVersion", true}};
}

std::string_view feedback_base() noexcept { return RURE_FEEDBACK_BASE; }
std::string_view media_base() noexcept { return RURE_MEDIA_BASE; }

}  // namespace rure::app::context

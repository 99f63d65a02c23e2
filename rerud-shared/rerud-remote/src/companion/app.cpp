#include <rerud/remote/companion/app.hpp>

#include "json/values.hpp"

namespace rerud::remote::companion {

std::string_view app_name(RemoteApp app) {
    switch (app) {
        case RemoteApp::Zuruz: return "zuruz";
        case RemoteApp::Riri: return "riri";
        case RemoteApp::Rure: return "rure";
    }
    return "rure";
}

base::expected<RemoteApp, std::string> app_from_name(std::string_view name) {
    for (RemoteApp app : kRemoteApps) {
        if (app_name(app) == name) return app;
    }
    static constexpr std::string_view kNames[] = {"zuruz", "riri", "rure"};
    return base::unexpected(json::unknown_variant(name, kNames, 0).message);
}

}  // namespace rerud::remote::companion

// How the store reads a webhook's URL: as the settings' check and every delivery read it (the
// URL rules browsers follow), with https as the only scheme a webhook may use.
#pragma once

#include <string_view>

namespace rure::storage::webhook_url {

enum class Reading { https, not_https, invalid };

Reading read(std::string_view url);

}  // namespace rure::storage::webhook_url

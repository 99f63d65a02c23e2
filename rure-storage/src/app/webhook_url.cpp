#include "webhook_url.hpp"

#include <rerud/support/net/url.hpp>

namespace rure::storage::webhook_url {

Reading read(std::string_view url) {
    const auto parsed = rerud::support::net::Url::parse(url);
    if (!parsed) return Reading::invalid;
    return parsed->scheme() == "https" ? Reading::https : Reading::not_https;
}

}  // namespace rure::storage::webhook_url

#include <rerud/support/net/error.hpp>

namespace rerud::support::net {

Error Error::invalid_url() { return {Kind::invalid_url, "URL scheme is not allowed"}; }
Error Error::not_public() { return {Kind::not_public, kNotPublicText}; }
Error Error::too_many_redirects() { return {Kind::too_many_redirects, kTooManyRedirectsText}; }
Error Error::timeout() { return {Kind::timeout, "operation timed out"}; }
Error Error::body_too_large() { return {Kind::body_too_large, "response body too large"}; }
Error Error::cancelled() { return {Kind::cancelled, "request cancelled"}; }

}  // namespace rerud::support::net

// What the test switch tells the client: read by the resolver and the transfer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rerud::support::net::test_switch::detail {

// The test CA file while the switch is on.
std::optional<std::string> ca_file();
// True while the switch is on and `host` is its host (ASCII letter case ignored).
bool is_test_host(std::string_view host);

}  // namespace rerud::support::net::test_switch::detail

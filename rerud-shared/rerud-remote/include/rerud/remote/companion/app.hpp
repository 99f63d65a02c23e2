// The suite apps that pair with the phone: zuruz (invoices, offers, receipts), riri (meetings
// and transcripts) and rure (this time tracker), in this order. An app is written as its name;
// maps keyed by app hold and write their entries in the order of the type.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <rerud/base/expected.hpp>

namespace rerud::remote::companion {

enum class RemoteApp : std::uint8_t { Zuruz = 0, Riri = 1, Rure = 2 };

inline constexpr std::array<RemoteApp, 3> kRemoteApps = {RemoteApp::Zuruz, RemoteApp::Riri, RemoteApp::Rure};

// "zuruz", "riri", "rure".
std::string_view app_name(RemoteApp app);
// The app of a name, compared exactly; any other text fails with
// "unknown variant `{}`, expected one of `zuruz`, `riri`, `rure`".
base::expected<RemoteApp, std::string> app_from_name(std::string_view name);

}  // namespace rerud::remote::companion

// Settings shared by the web-view tests: the stand-in web UI's security policy and the
// quiet start of every window.
#pragma once

#include <glib.h>

namespace rure::webview::testing {

// No accessibility bus in tests: it only slows the start of every window.
inline const bool kNoAtBridge = (g_setenv("NO_AT_BRIDGE", "1", FALSE), true);

// The security policy the stand-in web UI is served with.
inline constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "media-src 'self' blob:; font-src 'self'; connect-src 'none'; object-src 'none'; frame-src 'none'; "
    "base-uri 'none'; form-action 'none'";

}  // namespace rure::webview::testing

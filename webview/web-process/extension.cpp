// The extension every web process of the program loads (librure-web-process.so, from the folder
// the application names in its AppConfig): the engine's settings inside that process, where the
// program's own settings do not reach.
#include <webkit2/webkit-web-extension.h>

#include "allocator_pace.hpp"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* /*extension*/) {
    rure::webview::detail::slow_allocator_return();
}

// The message of a GLib error, which it frees: the text the activation service and its client
// return as their error.
#pragma once

#include <string>

#include <glib.h>

namespace rure::app::surface::activation::linux {

inline std::string gerror_text(GError* error) {
    std::string text = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return text;
}

}  // namespace rure::app::surface::activation::linux

#include "rure/webview/plugins/clipboard.hpp"

#include <gtk/gtk.h>

namespace rure::webview::clipboard {

void write_text(const std::string& text) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    gtk_clipboard_store(clipboard);
}

std::optional<std::string> read_text() {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gchar* text = gtk_clipboard_wait_for_text(clipboard);
    if (text == nullptr) return std::nullopt;
    std::string out(text);
    g_free(text);
    return out;
}

}  // namespace rure::webview::clipboard

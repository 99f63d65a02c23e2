#include "rure/webview/plugins/dialog.hpp"

#include <gtk/gtk.h>

#include "rure/webview/application.hpp"

namespace rure::webview::dialog {
namespace {

GtkMessageType message_type(Kind kind) {
    switch (kind) {
        case Kind::Warning: return GTK_MESSAGE_WARNING;
        case Kind::Error: return GTK_MESSAGE_ERROR;
        case Kind::Question: return GTK_MESSAGE_QUESTION;
        case Kind::Info: break;
    }
    return GTK_MESSAGE_INFO;
}

GtkWindow* parent_of(Window* w) {
    return w != nullptr && w->gtk_window() != nullptr ? GTK_WINDOW(w->gtk_window()) : nullptr;
}

struct MessageState {
    std::function<void(int)> done;
    int buttons = 0;
};

struct FileState {
    std::function<void(std::optional<std::filesystem::path>)> done;
};

void on_message_response(GtkDialog* d, gint response, gpointer data) {
    auto* s = static_cast<MessageState*>(data);
    const int index = (response >= 0 && response < s->buttons) ? response : -1;
    auto cb = std::move(s->done);
    s->done = nullptr;
    gtk_widget_destroy(GTK_WIDGET(d));
    if (cb) cb(index);
}

void free_message_state(gpointer data, GClosure*) { delete static_cast<MessageState*>(data); }

// The texts may quote what others wrote (a meeting's title from a link, an action's parameters):
// a word wider than the dialog's line breaks where it must. Wrapped at words only, one unbroken
// word set the dialog's least width, wider than the screen, with the last button past its edge.
void message_break_long_words(GtkMessageDialog* dialog) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(dialog)));
    for (GList* child = children; child != nullptr; child = child->next) {
        if (GTK_IS_LABEL(child->data)) gtk_label_set_line_wrap_mode(GTK_LABEL(child->data), PANGO_WRAP_WORD_CHAR);
    }
    g_list_free(children);
}

void on_file_response(GtkNativeDialog* native, gint response, gpointer data) {
    auto* state = static_cast<FileState*>(data);
    std::optional<std::filesystem::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(native));
        if (file != nullptr) {
            char* path = g_file_get_path(file);  // nothing for files that are not local
            if (path != nullptr) chosen = std::filesystem::path(path);
            g_free(path);
            g_object_unref(file);
        }
    }
    auto done = std::move(state->done);
    delete state;
    g_object_unref(native);
    if (done) done(chosen);
}

void run_file_dialog(Window* parent, const FileOptions& o, GtkFileChooserAction action,
                     std::function<void(std::optional<std::filesystem::path>)> done) {
    GtkFileChooserNative* native = gtk_file_chooser_native_new(o.title.c_str(), parent_of(parent), action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), parent != nullptr);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!o.file_name.empty()) gtk_file_chooser_set_current_name(chooser, o.file_name.c_str());
    }
    if (o.directory) gtk_file_chooser_set_current_folder(chooser, o.directory->c_str());
    for (const FileFilter& f : o.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& p : f.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    auto* state = new FileState{std::move(done)};
    g_signal_connect(native, "response", G_CALLBACK(on_file_response), state);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace

std::string extension_pattern(std::string_view extension) {
    std::string pattern = "*.";
    for (const char c : extension) {
        const char lower = g_ascii_tolower(c);
        const char upper = g_ascii_toupper(c);
        if (lower == upper) {
            pattern += c;
        } else {
            pattern += '[';
            pattern += lower;
            pattern += upper;
            pattern += ']';
        }
    }
    return pattern;
}

FileFilter extension_filter(std::string name, const std::vector<std::string>& extensions) {
    FileFilter filter{std::move(name), {}};
    filter.patterns.reserve(extensions.size());
    for (const std::string& extension : extensions) filter.patterns.push_back(extension_pattern(extension));
    return filter;
}

GtkWidget* message(Window* parent, const MessageOptions& o, std::function<void(int)> done) {
    GtkWidget* dialog = gtk_message_dialog_new(parent_of(parent), GTK_DIALOG_DESTROY_WITH_PARENT, message_type(o.kind),
                                               GTK_BUTTONS_NONE, "%s", o.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", o.message.c_str());
    message_break_long_words(GTK_MESSAGE_DIALOG(dialog));
    gtk_window_set_title(GTK_WINDOW(dialog), o.title.c_str());
    std::vector<std::string> buttons = o.buttons;
    if (buttons.empty()) buttons.emplace_back("OK");
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<gint>(i));
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    auto* state = new MessageState{std::move(done), static_cast<int>(buttons.size())};
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_message_response), state, free_message_state,
                          G_CONNECT_DEFAULT);
    gtk_widget_show_all(dialog);
    if (GtkWidget* first = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 0)) gtk_widget_grab_focus(first);
    gtk_window_present(GTK_WINDOW(dialog));
    return dialog;
}

void open_file(Window* parent, const FileOptions& options,
               std::function<void(std::optional<std::filesystem::path>)> done) {
    run_file_dialog(parent, options,
                    options.folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
                    std::move(done));
}

void save_file(Window* parent, const FileOptions& options,
               std::function<void(std::optional<std::filesystem::path>)> done) {
    run_file_dialog(parent, options, GTK_FILE_CHOOSER_ACTION_SAVE, std::move(done));
}

}  // namespace rure::webview::dialog

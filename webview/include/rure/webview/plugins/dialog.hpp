// Native dialogs: message and decision dialogs with custom buttons, and file choosers.
// All are shown without blocking the caller (main thread) and report through a callback.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace rure::webview {
class Window;
}

namespace rure::webview::dialog {

enum class Kind { Info, Warning, Error, Question };

struct MessageOptions {
    std::string title;
    std::string message;
    Kind kind = Kind::Info;
    // Button labels, first is the default and holds the focus; none gives one "OK".
    std::vector<std::string> buttons;
};

// `done` receives the index of the pressed button, or -1 when the dialog was closed
// another way (window close, Escape). Returns the dialog widget.
GtkWidget* message(Window* parent, const MessageOptions& options, std::function<void(int)> done);

struct FileFilter {
    std::string name;
    std::vector<std::string> patterns;  // "*.csv"
};

// The pattern of the names that end in a dot and the extension in any letter case ("csv" gives
// "*.[cC][sS][vV]"): the chooser matches patterns as written, and a file saved as REPORT.CSV is
// one of ours as much as report.csv.
std::string extension_pattern(std::string_view extension);
// A filter of that name listing the names that end in any of the extensions, in any letter case.
FileFilter extension_filter(std::string name, const std::vector<std::string>& extensions);

struct FileOptions {
    std::string title;
    std::vector<FileFilter> filters;
    std::optional<std::filesystem::path> directory;
    std::string file_name;  // suggested name (save)
    bool folder = false;    // choose a folder instead of a file (open)
};

// `done` receives the chosen local path, or nothing when cancelled.
void open_file(Window* parent, const FileOptions& options,
               std::function<void(std::optional<std::filesystem::path>)> done);
void save_file(Window* parent, const FileOptions& options,
               std::function<void(std::optional<std::filesystem::path>)> done);

}  // namespace rure::webview::dialog

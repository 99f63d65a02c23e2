#include "rure/platform/foreground/desktop_entries.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <unordered_set>

#include <rerud/base/fd_io.hpp>
#include <rure/core/text.hpp>

#include "detail/threads.hpp"

namespace rure::platform::foreground {
namespace {

namespace fs = std::filesystem;
namespace text = core::text;

constexpr int kMaxDepth = 3;  // levels below an application folder that are searched
// Desktop entries hold a few kilobytes, tens with many translations; a far larger file under
// an entry's name is none and is not read into memory.
constexpr std::size_t kMaxEntryFileBytes = std::size_t{1} << 20;

std::optional<std::string> usable_env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0' || !text::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        const auto hit = s.find(from, pos);
        if (hit == std::string::npos) break;
        out.append(s, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
    }
    out.append(s, pos);
    return out;
}

std::string unescape(std::string_view value) {
    std::string s(value);
    if (s.find('\\') == std::string::npos) return s;
    s = replace_all(std::move(s), "\\s", " ");
    s = replace_all(std::move(s), "\\n", " ");
    s = replace_all(std::move(s), "\\t", " ");
    return replace_all(std::move(s), "\\\\", "\\");
}

// The part of a locale text up to its first "." or "@".
std::string_view locale_stem(std::string_view s) { return s.substr(0, s.find_first_of(".@")); }

std::string after_last_slash(std::string_view s) {
    const auto pos = s.find_last_of("/\\");
    return std::string(pos == std::string_view::npos ? s : s.substr(pos + 1));
}

// Exec arguments: white space separates outside double quotes; inside them a backslash takes
// the next character literally.
std::vector<std::string> split_exec(std::string_view exec) {
    std::vector<std::string> args;
    std::string current;
    bool quoted = false, had_quotes = false;
    std::size_t pos = 0;
    const auto flush = [&] {
        if (!current.empty() || had_quotes) args.push_back(current);
        current.clear();
        had_quotes = false;
    };
    while (pos < exec.size()) {
        const std::size_t start = pos;
        const char32_t c = text::next_code_point(exec, pos);
        if (c == U'"') {
            quoted = !quoted;
            had_quotes = true;
        } else if (quoted && c == U'\\') {
            if (pos < exec.size()) {
                const std::size_t next = pos;
                text::next_code_point(exec, pos);
                current.append(exec.substr(next, pos - next));
            }
        } else if (!quoted && text::is_white_space(c)) {
            flush();
        } else {
            current.append(exec.substr(start, pos - start));
        }
    }
    flush();
    return args;
}

void insert_first(std::unordered_map<std::string, std::string>& map, std::string key, const std::string& name) {
    map.try_emplace(std::move(key), name);
}

struct Found {
    std::string id;
    fs::path path;
};

// A path component as the desktop id spells it: a backslash separates like a slash.
std::string id_part(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '-');
    return name;
}

// `prefix` is the path from the application folder to `dir` with "-" after each component,
// which is how the desktop id spells it (kde4/foo.desktop has the id kde4-foo).
void collect(const fs::path& dir, const std::string& prefix, int depth, std::vector<Found>& out) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        std::error_code sec;
        const auto st = fs::status(p, sec);  // follows symbolic links
        if (sec) continue;
        std::string name = p.filename().string();
        if (fs::is_directory(st)) {
            if (depth < kMaxDepth) collect(p, prefix + id_part(name) + "-", depth + 1, out);
            continue;
        }
        const auto dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "desktop") continue;
        name.resize(dot);
        out.push_back({prefix + id_part(name), p});
    }
}

// Read without waiting: a FIFO under an entry's name would hold the foreground capture until
// some process wrote to it. A file larger than kMaxEntryFileBytes is skipped.
std::optional<std::string> read_utf8(const fs::path& path) {
    std::string s;
    if (rerud::base::fd_io::read_regular_file(path.c_str(), s, kMaxEntryFileBytes) != 0) return std::nullopt;
    if (!text::is_valid_utf8(s)) return std::nullopt;
    return s;
}

}  // namespace

EntryLocale EntryLocale::from_environment() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const auto v = usable_env(var);
        if (!v) continue;
        const std::string stem(locale_stem(*v));
        if (stem.empty() || stem == "C" || stem == "POSIX") continue;
        return {stem, stem.substr(0, stem.find('_'))};
    }
    return {};
}

std::optional<std::string> exec_program_name(std::string_view exec) {
    const auto args = split_exec(exec);
    if (args.empty()) return std::nullopt;
    std::string program = args.front();
    if (program == "env" || program.ends_with("/env")) {
        const auto it = std::find_if(args.begin() + 1, args.end(),
                                     [](const std::string& a) { return a.find('=') == std::string::npos; });
        if (it == args.end()) return std::nullopt;
        program = *it;
    }
    if (program == "flatpak" || program.ends_with("/flatpak") || program.starts_with('%')) return std::nullopt;
    std::string name = text::to_lower(after_last_slash(program));
    if (name.empty()) return std::nullopt;
    return name;
}

std::optional<DesktopEntry> DesktopEntry::parse(std::string_view file, const EntryLocale& locale) {
    std::optional<std::string> plain, locale_name, language_name, wm_class, exec, type;
    bool in_entry = false;
    std::size_t pos = 0;
    while (pos <= file.size()) {
        auto end = file.find('\n', pos);
        if (end == std::string_view::npos) end = file.size();
        std::string_view line = file.substr(pos, end - pos);
        pos = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = text::trim(line);
        if (line.starts_with('[')) {
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        if (!in_entry || line.starts_with('#')) continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = text::trim(line.substr(0, eq));
        const std::string value = unescape(text::trim(line.substr(eq + 1)));
        if (key == "Name") {
            plain = value;
        } else if (key.starts_with("Name[") && key.ends_with(']')) {
            const std::string_view tag = locale_stem(key.substr(5, key.size() - 6));
            if (locale.locale && tag == *locale.locale) locale_name = value;
            else if (locale.language && tag == *locale.language) language_name = value;
        } else if (key == "StartupWMClass") {
            wm_class = value.empty() ? std::nullopt : std::optional<std::string>(text::to_lower(value));
        } else if (key == "Exec") {
            exec = value;
        } else if (key == "Type") {
            type = value;
        }
    }
    if (type && *type != "Application") return std::nullopt;
    std::optional<std::string> name = locale_name ? locale_name : language_name ? language_name : plain;
    if (!name || name->empty()) return std::nullopt;
    DesktopEntry entry;
    entry.name = std::move(*name);
    entry.wm_class = std::move(wm_class);
    if (exec) entry.exec_name = exec_program_name(*exec);
    return entry;
}

std::vector<fs::path> application_dirs() {
    std::vector<fs::path> dirs;
    const auto home = usable_env("HOME");
    if (const auto data_home = usable_env("XDG_DATA_HOME")) dirs.push_back(fs::path(*data_home) / "applications");
    else if (home) dirs.push_back(fs::path(*home) / ".local/share/applications");
    if (home) dirs.push_back(fs::path(*home) / ".local/share/flatpak/exports/share/applications");
    const std::string data_dirs = usable_env("XDG_DATA_DIRS").value_or("/usr/local/share:/usr/share");
    std::size_t pos = 0;
    while (pos <= data_dirs.size()) {
        auto end = data_dirs.find(':', pos);
        if (end == std::string::npos) end = data_dirs.size();
        if (end > pos) dirs.push_back(fs::path(data_dirs.substr(pos, end - pos)) / "applications");
        pos = end + 1;
    }
    dirs.emplace_back("/var/lib/flatpak/exports/share/applications");
    // A set, not a search of the list so far: XDG_DATA_DIRS may hold thousands of folders, and
    // this runs on the watcher's thread.
    const auto hash = [](const fs::path& p) { return fs::hash_value(p); };
    std::unordered_set<fs::path, decltype(hash)> seen(dirs.size(), hash);
    std::vector<fs::path> unique;
    for (auto& d : dirs)
        if (seen.insert(d).second) unique.push_back(std::move(d));
    return unique;
}

DesktopEntryIndex DesktopEntryIndex::build() {
    detail::assert_may_block("DesktopEntryIndex::build");
    return build(application_dirs(), EntryLocale::from_environment());
}

DesktopEntryIndex DesktopEntryIndex::build(const std::vector<fs::path>& dirs, const EntryLocale& locale) {
    DesktopEntryIndex index;
    for (const auto& dir : dirs) {
        std::vector<Found> files;
        collect(dir, "", 0, files);
        std::sort(files.begin(), files.end(),
                  [](const Found& a, const Found& b) { return a.id != b.id ? a.id < b.id : a.path < b.path; });
        for (const auto& f : files) {
            const auto content = read_utf8(f.path);
            if (!content) continue;
            const auto entry = DesktopEntry::parse(*content, locale);
            if (!entry) continue;
            if (entry->wm_class) insert_first(index.by_wm_class_, *entry->wm_class, entry->name);
            const std::string id = text::to_lower(f.id);
            insert_first(index.by_desktop_id_, id, entry->name);
            const auto dot = id.rfind('.');
            if (dot != std::string::npos && id.substr(dot + 1) != id)
                insert_first(index.by_desktop_id_, id.substr(dot + 1), entry->name);
            if (entry->exec_name) insert_first(index.by_exec_, *entry->exec_name, entry->name);
        }
    }
    return index;
}

std::optional<std::string> DesktopEntryIndex::lookup(std::optional<std::string_view> wm_class,
                                                     std::optional<std::string_view> instance,
                                                     std::optional<std::string_view> executable) const {
    std::vector<std::string> candidates;
    for (const auto& c : {wm_class, instance}) {
        if (!c) continue;
        std::string key = text::to_lower(text::trim(*c));
        if (!key.empty()) candidates.push_back(std::move(key));
    }
    for (const auto* map : {&by_wm_class_, &by_desktop_id_}) {
        for (const auto& key : candidates)
            if (const auto it = map->find(key); it != map->end()) return it->second;
    }
    if (executable) {
        const auto key = text::to_lower(text::trim(*executable));
        if (const auto it = by_exec_.find(key); it != by_exec_.end()) return it->second;
    }
    return std::nullopt;
}

}  // namespace rure::platform::foreground

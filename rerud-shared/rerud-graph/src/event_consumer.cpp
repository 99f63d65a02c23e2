#include "file_util.hpp"
#include "sequence_text.hpp"
#include <rerud/graph/event_consumer.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <rerud/graph/container.hpp>
#include <rerud/graph/text.hpp>
#include <rerud/graph/uuid.hpp>

namespace rerud::graph {

namespace fs = std::filesystem;

EventCursor::EventCursor(std::string app, const fs::path& folder)
    : app_(std::move(app)), path_(folder / file_name(app_)), drain_lock_(std::make_shared<std::mutex>()) {}

std::string EventCursor::file_name(std::string_view app) {
    std::string name = "rerud.lastSeenSeq.";
    for (std::size_t i = 0; i < app.size();) {
        const std::size_t at = i;
        text::next_code_point(app, i);
        const char c = app[at];
        const bool keep = i - at == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                          c == '-' || c == '.' || c == '_');
        name += keep ? c : '_';
    }
    return name;
}

std::int64_t EventCursor::load() const {
    auto content = detail::read_whole_file(path_);
    if (!content || !text::is_valid_utf8(*content)) return 0;
    return detail::parse_sequence(text::trim_unicode(*content));
}

VoidResult EventCursor::store(std::int64_t seq) const {
    fs::path dir = path_.parent_path();
    if (!dir.empty()) RERUD_TRY(container_io::create_private_dirs(dir));
    std::string name = path_.filename().string();
    auto dot = name.rfind('.');
    std::string tmp_name = (dot == std::string::npos ? name + "." : name.substr(0, dot + 1)) + new_uuid_simple() + ".tmp";
    fs::path tmp = dir.empty() ? fs::path(tmp_name) : dir / tmp_name;
    const std::string content = std::to_string(seq);
    if (auto written = detail::write_private_file(tmp, content); !written) {
        ::unlink(tmp.c_str());
        return written;
    }
    if (::rename(tmp.c_str(), path_.c_str()) == 0) return {};
    ::unlink(tmp.c_str());
    return detail::write_private_file(path_, content);
}

}  // namespace rerud::graph

#include <rerud/support/size_map.hpp>

#include <cmath>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace rerud::support {

namespace fs = std::filesystem;
using rerud::base::unexpected;
using SizeJson = nlohmann::json;

namespace {

// Sizes that differ by no more than this in both dimensions count as the same.
constexpr double kSizeJitter = 2.0;

bool size_map_positive(double v) { return std::isfinite(v) && v > 0; }

std::string size_map_number(double v) {
    // nlohmann writes the shortest text that reads back exactly, with ".0" for whole numbers,
    // and null for a value that is not finite.
    return SizeJson(v).dump();
}

IoResult<Size> size_map_decode_size(const std::string& name, const SizeJson& value) {
    const auto bad = [&](std::string_view why) {
        return unexpected(IoError::invalid_data(fmt::format("invalid size for '{}': {}", name, why)));
    };
    if (value.is_array()) {
        if (value.size() != 2) return bad("expected an array of two numbers");
        if (!value[0].is_number() || !value[1].is_number()) return bad("expected numbers");
        return Size{value[0].get<double>(), value[1].get<double>()};
    }
    if (!value.is_object()) return bad("expected an object with width and height");
    const auto width = value.find("width");
    const auto height = value.find("height");
    if (width == value.end()) return bad("missing field `width`");
    if (height == value.end()) return bad("missing field `height`");
    if (!width->is_number()) return bad("`width` is not a number");
    if (!height->is_number()) return bad("`height` is not a number");
    return Size{width->get<double>(), height->get<double>()};
}

}  // namespace

bool Size::is_valid() const noexcept { return size_map_positive(width) && size_map_positive(height); }

bool update_size(SizeMap& map, const std::string& name, double width, double height) {
    if (!size_map_positive(width) || !size_map_positive(height)) return false;
    if (const auto it = map.find(name); it != map.end() && it->second.is_valid()) {
        if (std::fabs(it->second.width - width) <= kSizeJitter && std::fabs(it->second.height - height) <= kSizeJitter)
            return false;
    }
    map[name] = Size{width, height};
    return true;
}

std::string size_map_json(const SizeMap& map) {
    std::string out = "{";
    bool first = true;
    for (const auto& [name, size] : map) {
        if (!first) out += ',';
        first = false;
        out += SizeJson(name).dump(-1, ' ', false, SizeJson::error_handler_t::replace);
        out += ":{\"width\":";
        out += size_map_number(size.width);
        out += ",\"height\":";
        out += size_map_number(size.height);
        out += '}';
    }
    out += '}';
    return out;
}

IoResult<SizeMap> parse_size_map(std::string_view text) {
    // A size object names its width and its height once each; the parser keeps only the last
    // of a repeated member, so repeats are caught while parsing.
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> repeated;
    const SizeJson::parser_callback_t watch_keys = [&](int depth, SizeJson::parse_event_t event, SizeJson& parsed) {
        switch (event) {
            case SizeJson::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case SizeJson::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case SizeJson::parse_event_t::key: {
                // Names of the map itself (depth 1) may repeat: the last one counts. Of a size
                // (depth 2) only its own two members count once; other members, and whatever
                // they hold, are passed over unread.
                if (depth != 2 || open_objects.empty() || !parsed.is_string()) break;
                const auto& key = parsed.get_ref<const std::string&>();
                if ((key == "width" || key == "height") && !open_objects.back().insert(key).second && !repeated)
                    repeated = key;
                break;
            }
            default:
                break;
        }
        return true;
    };
    SizeJson doc;
    try {
        doc = SizeJson::parse(text.begin(), text.end(), watch_keys);
    } catch (const SizeJson::parse_error& e) {
        // The parser counts the end of the text as one character read: an error found there means
        // the text ended early, wherever it was cut (between values, inside a name, a number or
        // a literal). An error within the text, trailing characters included, is bad data.
        if (e.byte > text.size()) return unexpected(IoError::unexpected_eof(e.what()));
        return unexpected(IoError::invalid_data(e.what()));
    } catch (const SizeJson::out_of_range& e) {
        // A number beyond the range of a double ("1e999").
        return unexpected(IoError::invalid_data(e.what()));
    }
    if (repeated) return unexpected(IoError::invalid_data(fmt::format("duplicate field `{}`", *repeated)));
    if (!doc.is_object()) return unexpected(IoError::invalid_data("invalid type: expected an object of sizes"));
    SizeMap map;
    for (const auto& [name, value] : doc.items()) {
        auto size = size_map_decode_size(name, value);
        if (!size) return unexpected(size.error());
        map[name] = *size;
    }
    return map;
}

IoResult<std::optional<SizeMap>> read_json_file(const fs::path& path) {
    auto bytes = read_file_if_exists(path);
    if (!bytes) return unexpected(bytes.error());
    if (!*bytes) return std::optional<SizeMap>();
    auto map = parse_size_map(**bytes);
    if (!map) return unexpected(map.error());
    return std::optional<SizeMap>(std::move(*map));
}

IoResult<void> write_json_file(const fs::path& path, const SizeMap& map) {
    if (const fs::path parent = path.parent_path(); !parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return unexpected(IoError::from_errno(ec.value()));
    }
    return write_atomic_private(path, size_map_json(map));
}

}  // namespace rerud::support

// Window sizes remembered by name: the `Size` record, the size map kept in byte order of its
// names, the tolerant update that ignores jitter of up to 2 units, and the map's JSON file,
// one compact object such as {"main":{"width":1100.0,"height":680.0}}.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <rerud/support/files.hpp>

namespace rerud::support {

// A size in the window system's logical units.
struct Size {
    double width = 0;
    double height = 0;

    // Both dimensions finite and greater than zero.
    bool is_valid() const noexcept;
    bool operator==(const Size&) const = default;
};

using SizeMap = std::map<std::string, Size>;

// Remembers `width` × `height` under `name`. Nothing changes (false) when a dimension is not
// a finite number above zero, or when the name holds a valid size within 2 of the new one in
// both dimensions; otherwise the entry is inserted or replaced (true).
bool update_size(SizeMap& map, const std::string& name, double width, double height);

// The compact JSON text of the map: names in byte order, "width" before "height", numbers in
// their shortest exact form with a fraction or exponent, a value that is not finite as null.
std::string size_map_json(const SizeMap& map);

// Reads a map from JSON text: one object of names to sizes, each an object with the numbers
// "width" and "height" (other members are ignored; a missing or repeated one is an error) or
// an array of exactly two numbers. A text that ends early is an unexpected-end error, any
// other syntax or type error invalid data.
IoResult<SizeMap> parse_size_map(std::string_view text);

// The map stored at `path`; nothing when the file does not exist.
IoResult<std::optional<SizeMap>> read_json_file(const std::filesystem::path& path);

// Writes the map whole to `path`: creates missing parent folders, then replaces the file
// atomically with mode 0600.
IoResult<void> write_json_file(const std::filesystem::path& path, const SizeMap& map);

}  // namespace rerud::support

// The lenient read of one of the app's own JSON files (settings, runtime state), parsed once,
// with whether the file is there but holds no record to read.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <utility>

#include "detail/file_text.hpp"
#include "rure/core/lenient.hpp"
#include "rure/core/record_json.hpp"

namespace rure::core::detail {

template <class T>
struct RecordFile {
    T record;
    // Not UTF-8 text, not JSON, or no JSON object: the record is the defaults, and the next
    // save writes over the file.
    bool unreadable = false;
};

// `exists` says whether a file that cannot be read as UTF-8 text is there at all.
template <class T>
RecordFile<T> read_record_file(const std::filesystem::path& path, bool exists) {
    const auto content = read_utf8_file(path);
    if (!content) return {T{}, exists};
    std::optional<lenient::Json> document;
    try {
        document = lenient::parse_or_warn(*content);
    } catch (const std::exception& e) {
        lenient::warn_unusable(e.what());
    }
    const bool unreadable = !document || !document->is_object();
    return {lenient::decode_document(std::move(document), T{}, record::to_json<T>, record::from_json<T>), unreadable};
}

}  // namespace rure::core::detail

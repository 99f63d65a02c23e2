#include "rure/app/snapshot/read_back.hpp"

#include <rerud/base/log.hpp>
#include <rure/app/ipc/text_reader.hpp>

namespace rure::app::snapshot {

std::optional<ipc::AppSnapshot> read_snapshot_event(std::string_view payload) {
    auto decoded = ipc::from_text<ipc::AppSnapshot>(payload, ipc::NullNumber::not_a_number);
    if (decoded) return std::move(*decoded);
    rerud::base::log::get("rure_app::snapshot")->warn("snapshot event not readable: {}", decoded.error().text());
    return std::nullopt;
}

}  // namespace rure::app::snapshot

#include "rure/app/ipc/args.hpp"

namespace rure::app::ipc {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

const Value* find_argument(const Value& payload, std::string_view key) {
    if (!payload.is_object()) return nullptr;
    const auto it = payload.find(key);
    return it == payload.end() ? nullptr : &*it;
}

}  // namespace rure::app::ipc

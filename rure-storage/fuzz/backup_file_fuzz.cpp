// libFuzzer target: a backup file's container and its JSON header. A header read from a file is
// written out again and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <rure/storage/backup/format.hpp>

namespace backup = rure::storage::backup;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)backup::parse_container(bytes);
    (void)backup::parse_container_view(bytes);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto header = backup::decode_header_json(text)) {
        const auto back = backup::decode_header_json(backup::encode_header_json(*header));
        if (!back || !(*back == *header)) __builtin_trap();
    }
    (void)backup::base64_decode(text);
    return 0;
}

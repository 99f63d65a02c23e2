// libFuzzer target: an offered item's description as JSON.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <rerud/remote/item.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto meta = rerud::remote::ItemMeta::from_json({reinterpret_cast<const char*>(data), size});
    if (meta) {
        std::string written;
        meta->write_json(written);
        auto again = rerud::remote::ItemMeta::from_json(written);
        if (!again || !(*again == *meta)) __builtin_trap();
        if (meta->plain_len <= 140737488322560ULL) {
            const auto count = meta->chunk_count();
            const auto last = meta->chunk_range(count - 1);
            if (last.second != meta->plain_len || meta->resume_index(meta->plain_len) > count) __builtin_trap();
        }
    }
    return 0;
}

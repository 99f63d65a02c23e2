// libFuzzer target: the lenient readers of settings.json and state.json. Whatever a file holds,
// the record read from it is written out again and read back to the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <rerud/base/log.hpp>
#include <rure/core/settings.hpp>
#include <rure/core/state.hpp>

namespace settings = rure::core::settings;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rerud::base::log::set_level("off");  // every unusable key is a warning
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto written = settings::settings_text(settings::parse_settings(text))) {
        const auto again = settings::settings_text(settings::parse_settings(*written));
        if (!again || *again != *written) __builtin_trap();
    }
    if (const auto written = settings::encode_runtime(settings::parse_runtime(text))) {
        const auto again = settings::encode_runtime(settings::parse_runtime(*written));
        if (!again || *again != *written) __builtin_trap();
    }
    return 0;
}

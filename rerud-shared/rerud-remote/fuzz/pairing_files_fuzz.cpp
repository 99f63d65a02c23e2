// libFuzzer target: both pairing files' readers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <rerud/remote/companion/records.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto suite = rerud::remote::companion::SuiteFile::from_json(text);
    auto local = rerud::remote::companion::Local::from_json(text);
    if (!suite && suite.error().message.empty()) __builtin_trap();
    if (!local && local.error().message.empty()) __builtin_trap();
    return 0;
}

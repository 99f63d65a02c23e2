// libFuzzer target: one desktop entry file's text, read with and without a locale, and an Exec
// value's program.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <rure/platform/foreground/desktop_entries.hpp>

namespace foreground = rure::platform::foreground;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const foreground::EntryLocale german{std::string("de_DE"), std::string("de")};
    for (const auto& locale : {german, foreground::EntryLocale{}}) {
        if (const auto entry = foreground::DesktopEntry::parse(text, locale); entry && entry->name.empty()) {
            __builtin_trap();
        }
    }
    (void)foreground::exec_program_name(text);
    return 0;
}

// libFuzzer target: the content of a time_entry item.
#include <cstddef>
#include <cstdint>

#include <rerud/remote/payload.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using rerud::remote::payload::RemoteTimeEntry;
    auto entry = RemoteTimeEntry::parse({reinterpret_cast<const char*>(data), size});
    if (entry) {
        if (entry->end <= entry->start || entry->end - entry->start > 86400) __builtin_trap();
        if (entry->note.find('\r') != std::string::npos) __builtin_trap();
    }
    return 0;
}

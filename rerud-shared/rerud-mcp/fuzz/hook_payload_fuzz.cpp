// libFuzzer target: an AI tool's hook payload on standard input. What is read comes back out of
// the shell assignments unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <rerud/mcp/agent_hook_payload.hpp>

namespace {

// The value of one `name='…'` assignment as the shell reads it ('\'' closes, quotes, reopens).
std::string unquote(std::string_view& text, std::string_view name) {
    if (!text.starts_with(name) || text.substr(name.size(), 2) != "='") __builtin_trap();
    text.remove_prefix(name.size() + 2);
    std::string out;
    for (;;) {
        const std::size_t quote = text.find('\'');
        if (quote == std::string_view::npos) __builtin_trap();
        out.append(text.substr(0, quote));
        text.remove_prefix(quote + 1);
        if (text.starts_with("\\''")) {
            out += '\'';
            text.remove_prefix(3);
            continue;
        }
        if (!text.starts_with('\n')) __builtin_trap();
        text.remove_prefix(1);
        return out;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    const auto fields = rerud::mcp::read_hook_payload(payload);
    if (fields) {
        const std::string lines = rerud::mcp::hook_payload_assignments(*fields);
        std::string_view rest = lines;
        if (unquote(rest, "session") != fields->session || unquote(rest, "cwd") != fields->cwd ||
            unquote(rest, "transcript") != fields->transcript || !rest.empty()) {
            __builtin_trap();
        }
    }
    const std::string back = rerud::mcp::hook_payload_handback(payload);
    std::string_view rest = back;
    std::string kept;
    for (const char c : payload) {
        if (c != '\0') kept += c;
    }
    while (!kept.empty() && kept.back() == '\n') kept.pop_back();
    if (unquote(rest, "payload") != kept || !rest.empty()) __builtin_trap();
    return 0;
}

// `rerud-mcp agent-hook-payload`: reads an AI tool's hook payload (JSON) on standard input and
// prints its session id, working folder and transcript path as shell assignments. The hook
// script uses it when the runtime is installed, so an event that it then hands to
// `agent-hook-emit` starts no python3. It reads the payload exactly as the script's own Python
// reader does; a payload that reader might read otherwise (not UTF-8, not an object, deeply
// nested, a chosen value that is not a string) or whose value is too long to be one argument is
// left to it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rerud::mcp {

// The three fields the hook takes from a payload; empty when the payload has none.
struct HookPayloadFields {
    std::string session;
    std::string cwd;
    std::string transcript;
};

// The keys tried in order for each field: the first whose value is present and true in Python's
// sense (an array counts by its first element) wins. Its text loses NUL characters and trailing
// line feeds, as the shell's command substitution drops them. Nothing when the payload must go
// to the Python reader.
std::optional<HookPayloadFields> read_hook_payload(std::string_view payload);

// "session=…", "cwd=…" and "transcript=…" lines, each value single-quoted for the shell.
std::string hook_payload_assignments(const HookPayloadFields& fields);

// "payload=…": the payload as the shell's `payload=$(cat)` would hold it (NUL bytes dropped, then
// trailing line feeds), single-quoted for the shell.
std::string hook_payload_handback(std::string_view payload);

// The sub-command, with no arguments or with "--hand-back": 0 with the assignments on standard
// output; 3 when the payload is the Python reader's to read, with nothing printed or, given
// "--hand-back", the payload handed back, so that the script needs no cat(1) of its own to keep it
// for python3; 2 for other arguments, before standard input is read.
int agent_hook_payload_command(const std::vector<std::string>& args);

}  // namespace rerud::mcp

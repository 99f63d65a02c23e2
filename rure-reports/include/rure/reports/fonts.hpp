// System fallback fonts for the scripts a timesheet's texts use that no embedded font has
// (Japanese, Chinese, Korean, emoji, Arabic, Hebrew, Thai, Devanagari): for each, one
// installed font that covers the script's sample characters, preferring the desktop font
// configuration's best match; found with the fontconfig tools `fc-list` and `fc-match`.
//
// The tools run from an argument vector (no shell) under a time limit (killed and reaped when
// they exceed it) with a cap on the output they may print; a tool that hangs, fails or is not
// installed counts as printing nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <rure/reports/text.hpp>

namespace rure::reports::fonts {

// The scripts, in the order fonts are searched.
enum class FallbackScript : std::uint8_t {
    Japanese = 0,
    SimplifiedChinese = 1,
    TraditionalChinese = 2,
    Korean = 3,
    Emoji = 4,
    Arabic = 5,
    Hebrew = 6,
    Thai = 7,
    Devanagari = 8,
};

// The scripts the texts need a fallback font for, each once, in script order. Han characters
// (and CJK punctuation and full-width forms) count for the locale's variant: a tag (ASCII
// letters lowered) beginning with "ja" Japanese, with "ko" Korean, with "zh" Traditional Chinese
// when it contains "tw", "hk" or "hant" and else Simplified Chinese, and any other tag
// Simplified Chinese. Latin and every other script need none.
std::vector<FallbackScript> scripts_for_text(const std::optional<std::string>& first, std::span<const std::string> texts,
                                             std::string_view locale_tag);

// What fontconfig is asked for a script: the pattern `fc-match` ranks with ("sans-serif:lang=ja")
// and the characters a font must cover, in hexadecimal ("3042 65e5").
struct ScriptQuery {
    std::string_view pattern;
    std::string_view charset;
};
ScriptQuery script_query(FallbackScript script) noexcept;

// Runs a program and hands back the non-empty lines of its standard output; nothing when it
// cannot be started, does not exit successfully or runs too long.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    virtual std::optional<std::vector<std::string>> lines(const std::string& program,
                                                          std::span<const std::string> args) = 0;
};

struct ProcessLimits {
    std::chrono::milliseconds time{10'000};
    std::size_t output_bytes = 4 * 1024 * 1024;  // further output is read and dropped
};

// Starts `program` (looked up in `search_path`, a colon-separated folder list; PATH when
// absent) with the arguments, standard input and error output on /dev/null, in a process group
// of its own. Standard output is decoded as UTF-8 (invalid sequences replaced), split at line
// feeds (one carriage return before each dropped) and returned without empty lines; a line cut
// by the output cap is dropped. Past the time limit the group is killed and the child reaped.
std::optional<std::vector<std::string>> command_lines(const std::string& program, std::span<const std::string> args,
                                                      const ProcessLimits& limits = {},
                                                      const std::optional<std::string>& search_path = std::nullopt);

// CommandRunner over command_lines.
class ProcessRunner final : public CommandRunner {
public:
    explicit ProcessRunner(ProcessLimits limits = {}, std::optional<std::string> search_path = std::nullopt)
        : limits_(limits), search_path_(std::move(search_path)) {}
    std::optional<std::vector<std::string>> lines(const std::string& program,
                                                  std::span<const std::string> args) override;

private:
    ProcessLimits limits_;
    std::optional<std::string> search_path_;
};

// At most one font per script, in script order; a file and face chosen for an earlier script
// is not taken twice. No scripts: no tool runs. Never fails.
std::vector<text::FallbackFont> system_fallback_fonts(std::span<const FallbackScript> scripts, CommandRunner& runner);

}  // namespace rure::reports::fonts

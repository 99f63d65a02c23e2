// POSIX shell quoting for the commands Rure writes into AI tools' configurations (hook and
// status-line commands), so a path with blanks or quotes stays one word.
#pragma once

#include <string>
#include <string_view>

namespace rerud::ai {

// ASCII letters and digits and "%", "+", ",", "-", ".", "/", ":", "=", "@", "_".
bool is_shell_safe(char c) noexcept;
// The text unchanged when it is not empty and made only of safe characters; otherwise
// shell_single_quote of it.
std::string shell_quote(std::string_view text);
// The text between single quotes, each inner single quote written as '\'' ("" gives '').
std::string shell_single_quote(std::string_view text);

}  // namespace rerud::ai

// XDG activation tokens: the one pending token a later window presentation may use (kept at
// most 10 seconds, serving one activation), and the hand-over of a second start that carries a
// token to the running instance. Log target: rure_app::surface::activation.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rure/webview/plugins/single_instance.hpp>

namespace rure::app::surface::activation {

inline constexpr std::size_t kMaxTokenBytes = 512;
inline constexpr std::chrono::seconds kTokenLifetime{10};

// What the action that consumes the token shows.
enum class TokenTarget : std::uint8_t { Panel, OtherWindow, Nothing };
std::string_view target_name(TokenTarget target);

// The token trimmed of white space when it is 1 to 512 bytes of printable ASCII without space.
std::optional<std::string> usable_token(std::string_view text);

// Keeps a usable token as the pending one (replacing an earlier one); logs and ignores any other.
void validate_token(std::string token);
void validate_token(std::string token, std::chrono::steady_clock::time_point now);
// Empties the slot; the token when it was accepted less than 10 whole seconds before `now`.
std::optional<std::string> take_token();
std::optional<std::string> take_token(std::chrono::steady_clock::time_point now);
void clear_token();

// Gives the token to the toolkit so that the next window presentation may take focus.
using ApplyToken = std::function<void(const std::string& token, bool wayland)>;
// Takes the pending token and applies it for the panel, or for another window on Wayland;
// otherwise logs "activation: token dropped ({target})" and drops it.
void consume_token(TokenTarget target, bool wayland, const ApplyToken& apply);

// Reads one environment variable; none when unset or not valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
using SendActivate = std::function<rerud::base::expected<void, webview::HandOverError>(
    const std::string& token, const std::vector<std::string>& argv)>;

// The first usable token of XDG_ACTIVATION_TOKEN and DESKTOP_STARTUP_ID, handed with the whole
// argument list to the running instance. True when the running instance took it (the start
// then ends); false without a token, when no instance runs or when it refused the call (the
// start goes on); the error when a running instance was called and gave no answer (the start
// must not go on: it may still be carried out).
rerud::base::expected<bool, webview::HandOverError> hand_over(const std::vector<std::string>& argv,
                                                              const EnvLookup& env, const SendActivate& send);

// The hand-over of this process's start over the session bus: ends the process with status 0
// when the running instance took it, with status 1 and `webview::unanswered_start_text` on
// standard error when it was called and gave no answer; returns otherwise (after at most about
// 3 seconds).
void forward_to_running_instance(const std::vector<std::string>& argv);

}  // namespace rure::app::surface::activation

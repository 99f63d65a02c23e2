#include "rure/app/surface/activation.hpp"

#include <mutex>

#include <rerud/base/log.hpp>

namespace rure::app::surface::activation {
namespace {

using Clock = std::chrono::steady_clock;

std::shared_ptr<spdlog::logger> activation_log() { return rerud::base::log::get("rure_app::surface::activation"); }

struct PendingToken {
    std::string token;
    Clock::time_point accepted;
};

struct TokenSlot {
    std::mutex mutex;
    std::optional<PendingToken> pending;
};

TokenSlot& token_slot() {
    static TokenSlot slot;
    return slot;
}

}  // namespace

std::string_view target_name(TokenTarget target) {
    switch (target) {
        case TokenTarget::Panel: return "Panel";
        case TokenTarget::OtherWindow: return "OtherWindow";
        case TokenTarget::Nothing: return "Nothing";
    }
    return "Nothing";
}

void validate_token(std::string token, Clock::time_point now) {
    auto usable = usable_token(token);
    if (!usable) {
        activation_log()->debug("activation: ignored an invalid token ({} bytes)", token.size());
        return;
    }
    TokenSlot& slot = token_slot();
    const std::lock_guard lock(slot.mutex);
    slot.pending = PendingToken{std::move(*usable), now};
}

void validate_token(std::string token) { validate_token(std::move(token), Clock::now()); }

std::optional<std::string> take_token(Clock::time_point now) {
    std::optional<PendingToken> taken;
    {
        TokenSlot& slot = token_slot();
        const std::lock_guard lock(slot.mutex);
        taken.swap(slot.pending);
    }
    if (!taken) return std::nullopt;
    if (now > taken->accepted &&
        std::chrono::duration_cast<std::chrono::seconds>(now - taken->accepted) >= kTokenLifetime) {
        return std::nullopt;
    }
    return std::move(taken->token);
}

std::optional<std::string> take_token() { return take_token(Clock::now()); }

void clear_token() {
    TokenSlot& slot = token_slot();
    const std::lock_guard lock(slot.mutex);
    slot.pending.reset();
}

void consume_token(TokenTarget target, bool wayland, const ApplyToken& apply) {
    auto token = take_token();
    if (!token) return;
    if (target == TokenTarget::Panel || (target == TokenTarget::OtherWindow && wayland)) {
        if (apply) apply(*token, wayland);
        return;
    }
    activation_log()->debug("activation: token dropped ({})", target_name(target));
}

}  // namespace rure::app::surface::activation

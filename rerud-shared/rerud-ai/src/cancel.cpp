#include <rerud/ai/cancel.hpp>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace rerud::ai {

struct CancelToken::State {
    std::atomic<bool> cancelled{false};
    int fd = -1;
    State() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~State() {
        if (fd >= 0) ::close(fd);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

CancelToken CancelToken::make() {
    CancelToken token;
    token.state_ = std::make_shared<State>();
    return token;
}

void CancelToken::cancel() const {
    if (!state_ || state_->cancelled.exchange(true)) return;
    if (state_->fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(state_->fd, &one, sizeof one);
    }
}

bool CancelToken::cancelled() const noexcept { return state_ && state_->cancelled.load(); }

int CancelToken::wait_fd() const noexcept { return state_ ? state_->fd : -1; }

}  // namespace rerud::ai

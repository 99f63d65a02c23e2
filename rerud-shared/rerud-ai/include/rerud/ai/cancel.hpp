// A stop request for blocking work: a summary aborted at shutdown cancels its token, and the
// AI tool run waiting on the token's descriptor kills its child at once. Copies share one
// request; a default token is never cancelled.
#pragma once

#include <memory>

namespace rerud::ai {

class CancelToken {
public:
    // A token that is never cancelled (no descriptor).
    CancelToken() = default;
    // A fresh token that can be cancelled.
    static CancelToken make();

    // Marks the request and wakes every waiter; later calls change nothing.
    void cancel() const;
    bool cancelled() const noexcept;
    // A descriptor that becomes readable once the token is cancelled; -1 for a default token.
    int wait_fd() const noexcept;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace rerud::ai

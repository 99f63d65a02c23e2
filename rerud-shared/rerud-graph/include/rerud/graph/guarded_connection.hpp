// A connection behind a mutex that is marked poisoned when a holder leaves with an exception in
// flight; every later lock then fails with StoreUnavailable carrying the owner's text.
#pragma once

#include <exception>
#include <mutex>
#include <string>

#include <rerud/graph/error.hpp>
#include <rerud/sqlite/sqlite.hpp>

namespace rerud::graph {

class GuardedConnection {
public:
    GuardedConnection(sqlite::Connection conn, std::string poisoned_text)
        : conn_(std::move(conn)), poisoned_text_(std::move(poisoned_text)) {}
    GuardedConnection(const GuardedConnection&) = delete;
    GuardedConnection& operator=(const GuardedConnection&) = delete;

    class Lock {
    public:
        Lock(Lock&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}
        Lock& operator=(Lock&&) = delete;
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        ~Lock() {
            if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
        }
        sqlite::Connection& operator*() const noexcept { return owner_->conn_; }
        sqlite::Connection* operator->() const noexcept { return &owner_->conn_; }
        sqlite::Connection& get() const noexcept { return owner_->conn_; }

    private:
        friend class GuardedConnection;
        Lock(GuardedConnection* owner, std::unique_lock<std::mutex> lock)
            : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
        GuardedConnection* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    Result<Lock> lock() {
        std::unique_lock<std::mutex> guard(mutex_);
        if (poisoned_) return fail(GraphError::store_unavailable(poisoned_text_));
        return Lock(this, std::move(guard));
    }

    // Marks the connection unusable for the rest of its life.
    void poison() {
        std::lock_guard<std::mutex> guard(mutex_);
        poisoned_ = true;
    }
    bool poisoned() {
        std::lock_guard<std::mutex> guard(mutex_);
        return poisoned_;
    }

private:
    std::mutex mutex_;
    sqlite::Connection conn_;
    std::string poisoned_text_;
    bool poisoned_ = false;
};

}  // namespace rerud::graph

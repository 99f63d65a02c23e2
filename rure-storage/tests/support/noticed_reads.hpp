// The desktop's Secret Service for the tests of every library above the store that must know
// when a read has gone out to it (a quit while the keyring is asked): link
// rure-storage-test-support and include "noticed_reads.hpp".
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <rure/storage/backup/keyring.hpp>

namespace rure::storage::testing {

// The Secret Service with calls bounded at `limit`, telling the test when a read has gone out.
class NoticedReads final : public backup::keyring::CredentialStore {
public:
    explicit NoticedReads(std::chrono::milliseconds limit = backup::keyring::SecretServiceStore::kLimit)
        : store_(limit) {}

    rerud::base::expected<std::optional<std::string>, std::string> read(std::string_view service,
                                                                         std::string_view account) override {
        {
            std::lock_guard lock(mutex_);
            ++reads_;
        }
        read_cv_.notify_all();
        return store_.read(service, account);
    }
    rerud::base::expected<void, std::string> write(std::string_view service, std::string_view account,
                                                   std::string_view value) override {
        return store_.write(service, account, value);
    }
    rerud::base::expected<void, std::string> remove(std::string_view service, std::string_view account) override {
        return store_.remove(service, account);
    }
    bool wait_for_read(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return read_cv_.wait_for(lock, limit, [&] { return reads_ > 0; });
    }

private:
    backup::keyring::SecretServiceStore store_;
    std::mutex mutex_;
    std::condition_variable read_cv_;
    int reads_ = 0;
};

}  // namespace rure::storage::testing

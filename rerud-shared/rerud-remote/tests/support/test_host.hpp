// A session host for the tests: pairings, keys and the app's answers held in memory, every
// call the session makes recorded, a real staging folder in a temporary directory.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include <rerud/remote/desktop/session_host.hpp>

#include "bytes.hpp"
#include "temp_dir.hpp"

namespace rerud::remote::testing_support {

class TestHost : public desktop::SessionHost {
public:
    using PairingId = desktop::PairingId;

    explicit TestHost(const std::filesystem::path& staging_folder) {
        auto s = desktop::Staging::create(staging_folder);
        if (!s) throw std::runtime_error(s.error());
        staging_ = std::move(*s);
    }

    // --- set up by a test (before the session runs) ---
    std::vector<desktop::SessionCredential> credentials;
    bool keys = true;
    bool switched_off = false;
    std::int64_t clock = 1'700'000'000;
    std::string name = "Werkbank";
    std::vector<std::pair<companion::RemoteApp, std::uint16_t>> ports{{companion::RemoteApp::Rure, 47213}};
    std::optional<std::string> claim_error;
    std::optional<std::string> confirm_error;
    std::optional<std::string> revoke_error;
    std::set<ItemKind> kinds{ItemKind::TimeEntry};
    std::uint64_t max_size = 65536;
    std::optional<wire::LaterCode> readiness;
    std::deque<std::optional<wire::LaterCode>> readiness_answers;  // answered first, one per call
    std::optional<desktop::ItemVerdict> verdict;  // default: delivered
    std::optional<std::pair<std::int64_t, std::vector<std::uint8_t>>> catalog_payload;

    // --- recorded ---
    struct Claimed {
        PairingId id;
        noise::SecretKey key;
        std::string device_name;
        std::string code;
    };
    std::vector<Claimed> claims() {
        std::lock_guard<std::mutex> g(mutex_);
        return claims_;
    }
    std::vector<std::pair<PairingId, noise::SecretKey>> confirmations() {
        std::lock_guard<std::mutex> g(mutex_);
        return confirmations_;
    }
    std::vector<PairingId> revoked() {
        std::lock_guard<std::mutex> g(mutex_);
        return revoked_;
    }
    std::vector<std::string> received_texts() {
        std::lock_guard<std::mutex> g(mutex_);
        return received_texts_;
    }
    std::vector<std::optional<std::int64_t>> catalog_haves() {
        std::lock_guard<std::mutex> g(mutex_);
        return haves_;
    }
    std::size_t claims_in_progress() {
        std::lock_guard<std::mutex> g(mutex_);
        return claiming_.size();
    }
    std::size_t items_in_transfer() {
        std::lock_guard<std::mutex> g(mutex_);
        return in_transfer_.size();
    }
    void mark_received(const Uuid& id) {
        std::lock_guard<std::mutex> g(mutex_);
        received_.insert(id);
    }

    // --- SessionHost ---
    companion::RemoteApp app() override { return companion::RemoteApp::Rure; }
    std::vector<companion::RemoteApp> reachable_apps() override { return {companion::RemoteApp::Rure}; }
    std::vector<std::pair<companion::RemoteApp, std::uint16_t>> app_ports() override { return ports; }
    base::expected<void, std::string> revoke_pairing(const PairingId& id) override {
        std::lock_guard<std::mutex> g(mutex_);
        if (revoke_error) return base::unexpected(*revoke_error);
        revoked_.push_back(id);
        return {};
    }
    std::string desktop_name() override { return name; }
    std::int64_t now() override { return clock; }
    std::vector<desktop::SessionCredential> session_credentials() override {
        std::lock_guard<std::mutex> g(mutex_);
        ++credential_reads_;
        return credentials;
    }
    std::size_t credential_reads() {
        std::lock_guard<std::mutex> g(mutex_);
        return credential_reads_;
    }
    bool keys_readable() override { return keys; }
    bool begin_claim(const PairingId& id) override {
        std::lock_guard<std::mutex> g(mutex_);
        if (switched_off) return false;
        return claiming_.insert(id).second;
    }
    void end_claim(const PairingId& id) override {
        std::lock_guard<std::mutex> g(mutex_);
        claiming_.erase(id);
    }
    base::expected<void, std::string> claim(const PairingId& id, const noise::SecretKey& key,
                                            const std::string& device_name, const std::string& code) override {
        std::lock_guard<std::mutex> g(mutex_);
        if (claim_error) return base::unexpected(*claim_error);
        claims_.push_back({id, key, device_name, code});
        return {};
    }
    base::expected<void, std::string> confirm_key(const PairingId& id, const noise::SecretKey& key) override {
        std::lock_guard<std::mutex> g(mutex_);
        if (confirm_error) return base::unexpected(*confirm_error);
        confirmations_.emplace_back(id, key);
        // As the pairing store does: the key becomes the pairing's stored key.
        for (auto& c : credentials) {
            if (c.id == id) {
                c.stored_key = key;
                c.pending_key.reset();
            }
        }
        return {};
    }
    bool already_received(const Uuid& item) override {
        std::lock_guard<std::mutex> g(mutex_);
        return received_.count(item) != 0;
    }
    bool begin_item(const Uuid& item) override {
        std::lock_guard<std::mutex> g(mutex_);
        return in_transfer_.insert(item).second;
    }
    void end_item(const Uuid& item) override {
        std::lock_guard<std::mutex> g(mutex_);
        in_transfer_.erase(item);
    }
    bool accepts_kind(ItemKind kind) override { return kinds.count(kind) != 0; }
    std::uint64_t max_item_size(ItemKind) override { return max_size; }
    std::optional<wire::LaterCode> item_readiness() override {
        std::lock_guard<std::mutex> g(mutex_);
        if (readiness_answers.empty()) return readiness;
        auto answer = readiness_answers.front();
        readiness_answers.pop_front();
        return answer;
    }
    desktop::Staging& staging() override { return *staging_; }
    desktop::ItemVerdict receive_item(const PairingId&, const ItemMeta& item, const std::filesystem::path& file) override {
        std::string text;
        if (FILE* f = std::fopen(file.c_str(), "rb")) {
            char buf[4096];
            std::size_t n = 0;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
            std::fclose(f);
        }
        std::lock_guard<std::mutex> g(mutex_);
        received_texts_.push_back(text);
        desktop::ItemVerdict v = verdict.value_or(desktop::ItemVerdict::delivered());
        if (v.kind == desktop::ItemVerdict::Kind::Delivered) received_.insert(item.item_id);
        return v;
    }
    std::optional<std::pair<std::int64_t, std::vector<std::uint8_t>>> catalog(const PairingId&,
                                                                             std::optional<std::int64_t> have) override {
        std::lock_guard<std::mutex> g(mutex_);
        haves_.push_back(have);
        if (!catalog_payload || (have && *have >= catalog_payload->first)) return std::nullopt;
        return catalog_payload;
    }

private:
    std::mutex mutex_;
    std::unique_ptr<desktop::Staging> staging_;
    std::vector<Claimed> claims_;
    std::vector<std::pair<PairingId, noise::SecretKey>> confirmations_;
    std::vector<PairingId> revoked_;
    std::vector<std::string> received_texts_;
    std::vector<std::optional<std::int64_t>> haves_;
    std::set<PairingId> claiming_;
    std::set<Uuid> in_transfer_;
    std::set<Uuid> received_;
    std::size_t credential_reads_ = 0;
};

}  // namespace rerud::remote::testing_support

#include <rerud/remote/companion/companion.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <rerud/base/log.hpp>
#include <rerud/remote/companion/base64url.hpp>
#include <rerud/remote/companion/files.hpp>
#include <rerud/remote/companion/share.hpp>

#include "companion/file_text.hpp"

namespace rerud::remote::companion {
namespace {

constexpr auto kKeyLoadBackOff = std::chrono::seconds(60);

auto companion_log() { return base::log::get("rerud_remote::companion"); }

std::optional<noise::SecretKey>& slot(PairingKeys& keys, std::string_view kind) {
    if (kind == "pending") return keys.pending;
    if (kind == "qr") return keys.qr;
    return keys.key;
}

}  // namespace

std::string credential_name(std::string_view id, std::string_view kind) {
    return "rerud-remote-" + std::string(id) + "-" + std::string(kind);
}

std::string_view state_name(CompanionPairing::State state) {
    switch (state) {
        case CompanionPairing::State::Waiting: return "waiting";
        case CompanionPairing::State::Expired: return "expired";
        case CompanionPairing::State::Active: return "active";
    }
    return "waiting";
}

base::expected<std::unique_ptr<Companion>, std::string> Companion::open(CompanionOptions options) {
    std::error_code ec;
    std::filesystem::create_directories(options.app_folder, ec);
    if (ec) return base::unexpected(ec.message());
    auto staging = RERUD_TRY(desktop::Staging::create(options.app_folder / "staging"));

    Local local;
    errno = 0;
    if (const auto bytes = detail::read_whole(options.app_folder / "pairings.json")) {
        auto parsed = Local::from_json(*bytes);
        if (!parsed) return base::unexpected("pairings.json: " + parsed.error().to_string());
        local = std::move(*parsed);
    } else if (errno != ENOENT) {
        return base::unexpected(std::string(std::strerror(errno)));
    }
    if (auto made = ensure_folder(options.shared_folder); !made) return base::unexpected("remote folder: " + made.error());

    std::unique_ptr<Companion> companion(new Companion(std::move(options)));
    companion->staging_ = std::move(staging);
    companion->local_ = std::move(local);
    const auto stamp = pairing_store::shared_stamp(companion->options_.shared_folder);
    auto shared = pairing_store::load(companion->options_.shared_folder);
    if (shared) {
        companion->cached_ = std::move(*shared);
        companion->cached_stamp_ = stamp;
    } else {
        companion_log()->warn("rozad azozar: shared pairings not readable: {}", shared.error());
    }
    return companion;
}

std::optional<noise::SecretKey> Companion::read_pairing_key(std::string_view id, std::string_view kind, bool& failed) {
    auto text = options_.credentials->get(credential_name(id, kind));
    if (!text) {
        companion_log()->warn("rozad azozar: credential store not readable: {}", text.error());
        failed = true;
        return std::nullopt;
    }
    if (!*text) return std::nullopt;
    auto bytes = base64url_decode(**text);
    noise::wipe(std::span(reinterpret_cast<std::uint8_t*>((*text)->data()), (*text)->size()));
    if (!bytes) return std::nullopt;
    std::optional<noise::SecretKey> out;
    if (bytes->size() == noise::kKeyLen) out.emplace(*bytes);
    noise::wipe(*bytes);
    return out;
}

PairingKeys Companion::load_keys_then(std::string_view id, const std::function<void(KeyMap&)>& change,
                                      KeyMap* all) {
    std::vector<std::string> ids;
    {
        std::lock_guard guard(cache_mutex_);
        for (const auto& p : cached_.pairings) ids.push_back(p.id);
        for (const auto& r : cached_.revoked) ids.push_back(r.id);
    }
    KeyMap fresh;
    bool failed = false;
    for (const auto& each : ids) {
        PairingKeys keys;
        keys.qr = read_pairing_key(each, "qr", failed);
        keys.pending = read_pairing_key(each, "pending", failed);
        keys.key = read_pairing_key(each, "key", failed);
        fresh.insert_or_assign(each, std::move(keys));
    }
    std::lock_guard guard(keys_mutex_);
    KeyMap* used = &fresh;
    if (keys_) {
        used = &*keys_;
    } else {
        change(fresh);
        if (!failed) {
            keys_ = std::move(fresh);
            used = &*keys_;
        } else {
            std::lock_guard failure(failure_mutex_);
            last_key_failure_ = options_.monotonic();
        }
    }
    if (keys_ && used == &*keys_ && &fresh != used) change(*keys_);
    if (all) *all = *used;
    const auto it = used->find(id);
    return it == used->end() ? PairingKeys{} : it->second;
}

void Companion::load_pairing_keys() {
    {
        std::lock_guard guard(keys_mutex_);
        if (keys_) return;
    }
    load_keys_then({}, [](KeyMap&) {});
}

void Companion::add_missing_keys(const SuiteFile& file) {
    std::vector<std::string> missing;
    {
        std::lock_guard guard(keys_mutex_);
        if (!keys_) return;
        for (const auto& p : file.pairings) {
            if (!keys_->contains(p.id)) missing.push_back(p.id);
        }
    }
    for (const auto& id : missing) {
        bool failed = false;
        PairingKeys keys;
        keys.qr = read_pairing_key(id, "qr", failed);
        keys.pending = read_pairing_key(id, "pending", failed);
        keys.key = read_pairing_key(id, "key", failed);
        if (failed) continue;
        std::lock_guard guard(keys_mutex_);
        keys_->try_emplace(id, std::move(keys));
    }
}

bool Companion::keys_readable() {
    {
        std::lock_guard guard(keys_mutex_);
        if (keys_) return true;
    }
    {
        std::lock_guard failure(failure_mutex_);
        if (last_key_failure_ && options_.monotonic() - *last_key_failure_ < kKeyLoadBackOff) return false;
    }
    load_pairing_keys();
    std::lock_guard guard(keys_mutex_);
    return keys_.has_value();
}

PairingKeys Companion::pairing_keys(std::string_view id) {
    {
        std::lock_guard guard(keys_mutex_);
        if (keys_) {
            const auto it = keys_->find(id);
            return it == keys_->end() ? PairingKeys{} : it->second;
        }
    }
    return load_keys_then(id, [](KeyMap&) {});
}

Companion::KeyMap Companion::key_map() {
    {
        std::lock_guard guard(keys_mutex_);
        if (keys_) return *keys_;
    }
    KeyMap all;
    load_keys_then({}, [](KeyMap&) {}, &all);
    return all;
}

base::expected<void, std::string> Companion::set_pairing_key(std::string_view id, std::string_view kind,
                                                             const std::optional<noise::SecretKey>& value) {
    const auto name = credential_name(id, kind);
    if (value) {
        auto text = base64url_encode(value->view());
        auto stored = options_.credentials->set(name, text);
        noise::wipe(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
        if (!stored) return base::unexpected(stored.error());
    } else {
        RERUD_TRY(options_.credentials->remove(name));
    }
    auto update = [&](KeyMap& map) {
        auto& keys = map.try_emplace(std::string(id)).first->second;
        slot(keys, kind) = value;
    };
    {
        std::lock_guard guard(keys_mutex_);
        if (keys_) {
            update(*keys_);
            return {};
        }
    }
    load_keys_then(id, update);
    return {};
}

void Companion::forget_pairing_keys(std::string_view id) {
    for (const auto kind : {"qr", "pending", "key"}) (void)options_.credentials->remove(credential_name(id, kind));
    auto erase = [&](KeyMap& map) {
        if (const auto it = map.find(id); it != map.end()) map.erase(it);
    };
    {
        std::lock_guard guard(keys_mutex_);
        if (keys_) {
            erase(*keys_);
            return;
        }
    }
    load_keys_then(id, erase);
}

base::expected<void, std::string> Companion::register_offer(std::string_view id, const noise::SecretKey& key,
                                                            std::int64_t expires_at, std::int64_t now) {
    std::lock_guard write(write_lock_);
    forget_pins(*this);
    RERUD_TRY(set_pairing_key(id, "qr", key));
    SuitePairing pending;
    pending.id = std::string(id);
    pending.created_at = now;
    pending.expires_at = expires_at;
    pending.origin_app = options_.app;
    if (auto recorded = record_pending_pairing(pending); !recorded) {
        forget_pairing_keys(id);
        return recorded;
    }
    return {};
}

std::vector<CompanionPairing> Companion::pairing_rows() {
    {
        std::lock_guard write(write_lock_);
        prune();
    }
    const auto now = options_.clock();
    std::vector<CompanionPairing> rows;
    for (const auto& p : read_shared().pairings) {
        CompanionPairing row;
        row.id = p.id;
        row.device_name = p.device_name;
        row.created_at = p.created_at;
        row.expires_at = p.expires_at;
        row.claimed_at = p.claimed_at;
        row.claim_code = p.claim_code;
        row.state = p.claimed_at ? CompanionPairing::State::Active
                    : p.expires_at < now ? CompanionPairing::State::Expired
                                         : CompanionPairing::State::Waiting;
        for (const auto& [app, at] : p.last_seen_at) {
            if (!row.last_seen_at || at > *row.last_seen_at) row.last_seen_at = at;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace rerud::remote::companion

#include <rerud/remote/companion/companion.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rerud/base/log.hpp>
#include <rerud/remote/companion/files.hpp>
#include <rerud/remote/companion/switch.hpp>
#include <rerud/remote/hex.hpp>
#include <rerud/remote/json_out.hpp>

#include "companion/file_text.hpp"

namespace rerud::remote::companion {
namespace {

constexpr std::int64_t kReceivedKeptFor = 15'552'000;  // 180 days
constexpr std::int64_t kStaleAfterExpiry = 86'400;

auto pairing_store_log() { return base::log::get("rerud_remote::companion"); }

void line_key(std::string& out, std::size_t level, std::string_view key, bool first) {
    out += first ? "\n" : ",\n";
    write_indent(out, level);
    json_out::append_string(out, key);
    out += ": ";
}

template <class T>
void optional_value(std::string& out, const std::optional<T>& value) {
    if (!value) {
        out += "null";
    } else if constexpr (std::is_same_v<T, std::string>) {
        json_out::append_string(out, *value);
    } else {
        json_out::append_int(out, *value);
    }
}

void write_pairing(std::string& out, const SuitePairing& p, std::size_t level) {
    out += "{";
    line_key(out, level + 1, "id", true);
    json_out::append_string(out, p.id);
    line_key(out, level + 1, "createdAt", false);
    json_out::append_int(out, p.created_at);
    line_key(out, level + 1, "expiresAt", false);
    json_out::append_int(out, p.expires_at);
    line_key(out, level + 1, "originApp", false);
    write_app(out, p.origin_app);
    line_key(out, level + 1, "deviceName", false);
    optional_value(out, p.device_name);
    line_key(out, level + 1, "claimedAt", false);
    optional_value(out, p.claimed_at);
    line_key(out, level + 1, "claimCode", false);
    optional_value(out, p.claim_code);
    line_key(out, level + 1, "lastSeenAt", false);
    write_last_seen(out, p.last_seen_at, level + 1);
    line_key(out, level + 1, "holders", false);
    write_holders(out, p.holders, level + 1);
    out += "\n";
    write_indent(out, level);
    out += "}";
}

template <class T, class F>
void write_array(std::string& out, const std::vector<T>& items, std::size_t level, F write_item) {
    if (items.empty()) {
        out += "[]";
        return;
    }
    out += "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += i == 0 ? "\n" : ",\n";
        write_indent(out, level + 1);
        write_item(items[i], level + 1);
    }
    out += "\n";
    write_indent(out, level);
    out += "]";
}

std::string errno_text() { return std::strerror(errno); }

// An exclusive flock on ".lock" in the shared folder for as long as it lives.
class SharedLock {
public:
    static base::expected<SharedLock, std::string> take(const std::filesystem::path& shared_folder) {
        const int fd = ::open((shared_folder / ".lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return base::unexpected(errno_text());
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            auto text = errno_text();
            ::close(fd);
            return base::unexpected(std::move(text));
        }
        return SharedLock(fd);
    }
    SharedLock(SharedLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    SharedLock& operator=(SharedLock&&) = delete;
    ~SharedLock() {
        if (fd_ >= 0) ::close(fd_);
    }

private:
    explicit SharedLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace

namespace pairing_store {

base::expected<SuiteFile, std::string> load(const std::filesystem::path& shared_folder) {
    const auto path = shared_folder / "pairings.json";
    errno = 0;
    const auto bytes = detail::read_whole(path);
    if (!bytes) {
        if (errno == ENOENT) return SuiteFile{};
        return base::unexpected(errno_text());
    }
    auto file = SuiteFile::from_json(*bytes);
    if (!file) return base::unexpected("pairings.json: " + file.error().to_string());
    return std::move(*file);
}

std::string save(const SuiteFile& file) {
    std::string out = "{";
    line_key(out, 1, "pairings", true);
    write_array(out, file.pairings, 1, [&out](const SuitePairing& p, std::size_t level) { write_pairing(out, p, level); });
    line_key(out, 1, "revoked", false);
    write_array(out, file.revoked, 1, [&out](const SuiteRevoked& r, std::size_t level) {
        out += "{";
        line_key(out, level + 1, "id", true);
        json_out::append_string(out, r.id);
        line_key(out, level + 1, "at", false);
        json_out::append_int(out, r.at);
        out += "\n";
        write_indent(out, level);
        out += "}";
    });
    out += "\n}";
    return out;
}

std::string save_local_text(const Local& local) {
    std::string out = "{";
    bool first = true;
    if (!local.pairings.empty()) {
        line_key(out, 1, "pairings", true);
        first = false;
        write_array(out, local.pairings, 1, [&out](const LegacyPairing& p, std::size_t level) {
            out += "{";
            line_key(out, level + 1, "id", true);
            json_out::append_string(out, p.id);
            out += "\n";
            write_indent(out, level);
            out += "}";
        });
    }
    line_key(out, 1, "received", first);
    if (local.received.empty()) {
        out += "{}";
    } else {
        out += "{";
        // Saved after every received item, with every item of the last 180 days: one buffer
        // for the whole text and one for the ids.
        constexpr std::size_t kLineLen = 64;  // ",\n    \"<36>\": " and the time
        out.reserve(out.size() + local.received.size() * kLineLen + 64);
        std::string id_text;
        bool first_item = true;
        for (const auto& [id, at] : local.received) {
            id_text.clear();
            id.append_to(id_text);
            line_key(out, 2, id_text, first_item);
            json_out::append_int(out, at);
            first_item = false;
        }
        out += "\n  }";
    }
    if (local.port) {
        line_key(out, 1, "port", false);
        json_out::append_uint(out, *local.port);
    }
    out += "\n}";
    return out;
}

std::optional<Stamp> shared_stamp(const std::filesystem::path& shared_folder) {
    struct stat st {};
    if (::stat((shared_folder / "pairings.json").c_str(), &st) != 0) return std::nullopt;
    return Stamp{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

base::expected<SuiteFile, std::string> locked_update(const std::filesystem::path& shared_folder,
                                                     const std::function<void(SuiteFile&)>& change) {
    auto lock = RERUD_TRY(SharedLock::take(shared_folder));
    auto file = RERUD_TRY(load(shared_folder));
    change(file);
    RERUD_TRY(write_atomic(shared_folder / "pairings.json", save(file)));
    return file;
}

}  // namespace pairing_store

void Companion::replace_cache(SuiteFile file) {
    std::lock_guard guard(cache_mutex_);
    cached_ = std::move(file);
    cached_stamp_.reset();
}

base::expected<void, std::string> Companion::record_pending_pairing(const SuitePairing& pairing) {
    auto written = RERUD_TRY(pairing_store::locked_update(
        options_.shared_folder, [&pairing](SuiteFile& file) { file.pairings.push_back(pairing); }));
    replace_cache(std::move(written));
    return {};
}

base::expected<bool, std::string> Companion::mark_claimed(std::string_view id, std::int64_t now, RemoteApp app) {
    bool found = false;
    auto written = RERUD_TRY(pairing_store::locked_update(options_.shared_folder, [&](SuiteFile& file) {
        const auto it = std::find_if(file.pairings.begin(), file.pairings.end(), [&](const SuitePairing& p) { return p.id == id; });
        if (it == file.pairings.end()) return;
        found = true;
        if (!it->claimed_at) it->claimed_at = now;
        it->last_seen_at[app] = now;
        if (std::find(it->holders.begin(), it->holders.end(), app) == it->holders.end()) it->holders.push_back(app);
    }));
    replace_cache(std::move(written));
    return found;
}

base::expected<void, std::string> Companion::revoke(std::string_view id) {
    std::lock_guard write(write_lock_);
    const auto now = options_.clock();
    bool removed = false;
    auto written = RERUD_TRY(pairing_store::locked_update(options_.shared_folder, [&](SuiteFile& file) {
        const auto before = file.pairings.size();
        remove_pairings_with_id(file.pairings, id);
        removed = file.pairings.size() != before;
        const bool listed = std::any_of(file.revoked.begin(), file.revoked.end(), [&](const SuiteRevoked& r) { return r.id == id; });
        if (removed && !listed) file.revoked.push_back(SuiteRevoked{std::string(id), now});
    }));
    replace_cache(std::move(written));
    if (!removed) return base::unexpected(std::string("Diese Kopplung gibt es nicht mehr."));
    forget_pairing_keys(id);
    remove_sealed(options_.shared_folder, id);
    return {};
}

void Companion::touch_last_seen(const desktop::SessionResult& result) {
    if (result) {
        if (result->pairing) {
            const auto id = hex_lower(result->pairing->bytes);
            const auto now = options_.clock();
            const auto app = options_.app;
            auto written = pairing_store::locked_update(options_.shared_folder, [&](SuiteFile& file) {
                for (auto& p : file.pairings) {
                    if (p.id != id) continue;
                    p.last_seen_at[app] = now;
                    break;
                }
            });
            if (written) {
                replace_cache(std::move(*written));
            } else {
                pairing_store_log()->warn("rozad azozar: last seen not saved: {}", written.error());
            }
        }
        std::lock_guard guard(counter_mutex_);
        received_this_session_ += static_cast<std::uint32_t>(result->delivered.size());
    }
    if (options_.notify) options_.notify();
}

void Companion::prune() {
    const auto now = options_.clock();
    {
        std::lock_guard guard(local_mutex_);
        const auto before = local_.received.size();
        // Compared against a cut-off rather than as an age: times read from the file may be anywhere in
        // the 64-bit range, where now minus the time would overflow.
        const auto cutoff = now - kReceivedKeptFor;
        std::erase_if(local_.received, [cutoff](const auto& entry) { return entry.second <= cutoff; });
        if (local_.received.size() != before) {
            if (auto saved = save_local(local_); !saved) {
                pairing_store_log()->warn("rozad azozar: received list not saved: {}", saved.error());
            }
        }
    }
    staging_->prune_stale();
    const auto shared = read_shared();
    std::vector<std::string> stale;
    for (const auto& p : shared.pairings) {
        // expiresAt comes from a file every suite app writes: subtract from now instead of adding to it.
        const bool stale_offer = p.origin_app == options_.app && !p.claimed_at && p.expires_at < now - kStaleAfterExpiry;
        if (stale_offer) stale.push_back(p.id);
    }
    if (stale.empty()) return;
    auto written = pairing_store::locked_update(options_.shared_folder, [&](SuiteFile& file) {
        std::erase_if(file.pairings, [&](const SuitePairing& p) { return std::find(stale.begin(), stale.end(), p.id) != stale.end(); });
    });
    if (!written) {
        pairing_store_log()->warn("rozad azozar: stale pairing not removed: {}", written.error());
        return;
    }
    replace_cache(std::move(*written));
    for (const auto& id : stale) forget_pairing_keys(id);
}

void Companion::forget_legacy_pairings() {
    std::vector<std::string> ids;
    {
        std::lock_guard guard(local_mutex_);
        for (const auto& p : local_.pairings) ids.push_back(p.id);
    }
    if (ids.empty()) return;
    std::vector<std::string> forgotten;
    for (const auto& id : ids) {
        bool all = true;
        for (const auto kind : {"qr", "pending", "key"}) {
            if (!options_.credentials->remove(credential_name(id, kind))) {
                all = false;
                break;
            }
        }
        if (all) {
            forgotten.push_back(id);
        } else {
            pairing_store_log()->warn("rozad azozar: old pairing key not deleted yet");
        }
    }
    if (forgotten.empty()) return;
    std::lock_guard guard(local_mutex_);
    std::erase_if(local_.pairings, [&](const LegacyPairing& p) {
        return std::find(forgotten.begin(), forgotten.end(), p.id) != forgotten.end();
    });
    if (auto saved = save_local(local_); !saved) pairing_store_log()->warn("rozad azozar: old pairings not forgotten: {}", saved.error());
}

base::expected<void, std::string> Companion::save_local(const Local& local) {
    const auto text = pairing_store::save_local_text(local);
    const auto temp = options_.app_folder / ".pairings.json.tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return base::unexpected(errno_text());
    if (auto written = detail::write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        !written) {
        ::close(fd);
        return written;
    }
    if (::fsync(fd) != 0) {
        auto err = errno_text();
        ::close(fd);
        return base::unexpected(std::move(err));
    }
    if (::close(fd) != 0) return base::unexpected(errno_text());
    if (::rename(temp.c_str(), (options_.app_folder / "pairings.json").c_str()) != 0) return base::unexpected(errno_text());
    const int dir = ::open(options_.app_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

bool Companion::shared_changed() const {
    std::optional<Stamp> cached;
    {
        std::lock_guard guard(cache_mutex_);
        cached = cached_stamp_;
    }
    if (!cached) return true;
    const auto now = pairing_store::shared_stamp(options_.shared_folder);
    return !now || *now != *cached;
}

SuiteFile Companion::read_shared() const {
    auto file = pairing_store::load(options_.shared_folder);
    if (file) return std::move(*file);
    pairing_store_log()->warn("rozad azozar: shared pairings not readable: {}", file.error());
    return cached_shared();
}

SuiteFile Companion::cached_shared() const {
    std::lock_guard guard(cache_mutex_);
    return cached_;
}

bool Companion::replace_shared(SuiteFile file, std::optional<Stamp> stamp) {
    std::lock_guard guard(cache_mutex_);
    const bool changed = file.pairings != cached_.pairings || file.revoked != cached_.revoked;
    cached_ = std::move(file);
    cached_stamp_ = stamp;
    return changed;
}

base::expected<void, std::string> Companion::reload_shared() {
    const auto stamp = pairing_store::shared_stamp(options_.shared_folder);
    auto file = RERUD_TRY(pairing_store::load(options_.shared_folder));
    std::lock_guard guard(cache_mutex_);
    cached_ = std::move(file);
    cached_stamp_ = stamp;
    return {};
}

bool Companion::needs_listener() {
    const auto now = options_.clock();
    std::vector<std::pair<std::string, std::int64_t>> offers;
    {
        std::lock_guard guard(cache_mutex_);
        for (const auto& p : cached_.pairings) offers.emplace_back(p.id, p.expires_at);
    }
    if (offers.empty()) return false;
    // One look at every pairing's slots: with the cache absent a look per pairing would load all of
    // them from the store once per pairing, each read waiting on a keyring that may never answer.
    const auto keys = key_map();
    for (const auto& [id, expires_at] : offers) {
        const auto it = keys.find(id);
        if (it == keys.end()) continue;
        const auto& k = it->second;
        if (k.key || k.pending || (k.qr && expires_at >= now)) return true;
    }
    return false;
}

Local Companion::local() const {
    std::lock_guard guard(local_mutex_);
    return local_;
}

base::expected<void, std::string> Companion::update_local(const std::function<void(Local&)>& change) {
    std::lock_guard guard(local_mutex_);
    change(local_);
    return save_local(local_);
}

bool Companion::has_received(const Uuid& item) const {
    std::lock_guard guard(local_mutex_);
    return local_.received.contains(item);
}

base::expected<void, std::string> Companion::record_received(const Uuid& item, std::int64_t at) {
    return update_local([&](Local& local) { local.received[item] = at; });
}

bool Companion::switched_on() const { return !options_.honours_switch || is_enabled(options_.shared_folder); }

std::uint32_t Companion::received_this_session() const {
    std::lock_guard guard(counter_mutex_);
    return received_this_session_;
}

}  // namespace rerud::remote::companion

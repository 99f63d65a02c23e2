#include "unchanged_repair.hpp"

#include <new>
#include <span>
#include <utility>

#include <rerud/base/parallel.hpp>

#include <rure/core/text.hpp>

namespace rure::rerud::sync::time_entries {

namespace {

// Pieces are gathered up to this size before they go to the digest in one call.
constexpr std::size_t kFingerprintBuffer = std::size_t{64} << 10;

// The digest can fail only when OpenSSL cannot allocate or offer it.
::rerud::base::Sha256 unchanged_repair_sha() {
    auto sha = ::rerud::base::Sha256::start();
    if (!sha) throw std::bad_alloc();
    return std::move(sha).value();
}

}  // namespace

Fingerprint::Fingerprint() : sha_(unchanged_repair_sha()) { buffer_.reserve(kFingerprintBuffer); }

void Fingerprint::flush() {
    if (buffer_.empty()) return;
    sha_.update(buffer_);
    buffer_.clear();
}

void Fingerprint::add(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > kFingerprintBuffer) {
        flush();
        if (bytes.size() > kFingerprintBuffer) {
            sha_.update(bytes);
            return;
        }
    }
    buffer_.append(bytes);
}

Digest Fingerprint::finish() {
    flush();
    auto digest = sha_.finish();
    if (!digest) throw std::bad_alloc();
    return *digest;
}

namespace {

// Appends a text framed by its size, or a mark for none.
void put_text(std::string& out, std::string_view text) {
    const auto size = static_cast<std::uint32_t>(text.size());
    out.append(reinterpret_cast<const char*>(&size), sizeof size);
    out.append(text);
}
void put_text(std::string& out, const std::optional<std::string>& text) {
    out += text ? '\1' : '\0';
    if (text) put_text(out, std::string_view(*text));
}
void put_time(std::string& out, const std::optional<UtcDateTime>& time) {
    out += time ? '\1' : '\0';
    if (!time) return;
    const std::int64_t seconds = time->unix_seconds();
    const std::uint32_t nanos = time->nanos();
    out.append(reinterpret_cast<const char*>(&seconds), sizeof seconds);
    out.append(reinterpret_cast<const char*>(&nanos), sizeof nanos);
}

// The entries' fields, in their order.
Digest fields_digest(std::span<const TimeEntry> entries) {
    Fingerprint fingerprint;
    std::string fields;
    for (const TimeEntry& entry : entries) {
        fields.clear();
        put_text(fields, std::string_view(entry.id));
        put_text(fields, entry.client_id);
        put_text(fields, entry.project_id);
        put_text(fields, entry.entry_description);
        put_time(fields, entry.start_time);
        put_time(fields, entry.end_time);
        const std::int32_t duration = entry.duration;
        fields.append(reinterpret_cast<const char*>(&duration), sizeof duration);
        fields += static_cast<char>((entry.is_running ? 1 : 0) | (entry.is_manual ? 2 : 0) | (entry.billable ? 4 : 0));
        put_text(fields, entry.kg_invoice_ref);
        fingerprint.add(fields);
    }
    return fingerprint.finish();
}

// A list this long has its halves digested side by side.
constexpr std::size_t kHalvesBesideFrom = 4096;

}  // namespace

Digest digest_of_halves(const Digest& first, const Digest& second) {
    Fingerprint both;
    for (const Digest* half : {&first, &second}) {
        both.add(std::string_view(reinterpret_cast<const char*>(half->data()), half->size()));
    }
    return both.finish();
}

Digest entries_digest(const std::vector<TimeEntry>& entries) {
    const std::span<const TimeEntry> all(entries);
    const std::size_t middle = entries.size() / 2;
    Digest halves[2];
    const unsigned threads = entries.size() >= kHalvesBesideFrom ? ::rerud::base::parallel::usable_cores() : 1;
    ::rerud::base::parallel::run_each(2, threads, [&](std::size_t i) {
        halves[i] = fields_digest(i == 0 ? all.first(middle) : all.subspan(middle));
    });
    return digest_of_halves(halves[0], halves[1]);
}

namespace {

// No node reads a row's stamps: a row written again with new stamps alone (as a drain's catalog
// events write each of the app's own projects back after a first start) still builds the nodes
// it built.
template <class Row>
bool recorded(const std::unordered_map<std::string, Row>& rows, const Row& row) {
    const auto it = rows.find(core::text::ascii_lower(row.id));
    if (it == rows.end()) return false;
    Row stamped_as_recorded = row;
    stamped_as_recorded.created_at = it->second.created_at;
    stamped_as_recorded.updated_at = it->second.updated_at;
    return it->second == stamped_as_recorded;
}

}  // namespace

bool UpliftedCatalog::unchanged(const Client& client) const { return recorded(clients, client); }
bool UpliftedCatalog::unchanged(const Project& project) const { return recorded(projects, project); }
void UpliftedCatalog::forget_client(std::string_view id) { clients.erase(core::text::ascii_lower(id)); }
void UpliftedCatalog::forget_project(std::string_view id) { projects.erase(core::text::ascii_lower(id)); }

}  // namespace rure::rerud::sync::time_entries

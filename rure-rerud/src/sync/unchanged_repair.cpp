#include "unchanged_repair.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <new>

namespace rure::rerud::sync::time_entries {

namespace {

// Pieces are gathered up to this size before they go to the digest in one call.
constexpr std::size_t kFingerprintBuffer = std::size_t{64} << 10;

EVP_MD_CTX* sha(void* context) { return static_cast<EVP_MD_CTX*>(context); }

}  // namespace

Fingerprint::Fingerprint() : context_(EVP_MD_CTX_new()) {
    if (context_ == nullptr || EVP_DigestInit_ex(sha(context_), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
    buffer_.reserve(kFingerprintBuffer);
}

Fingerprint::~Fingerprint() { EVP_MD_CTX_free(sha(context_)); }

void Fingerprint::flush() {
    if (buffer_.empty()) return;
    EVP_DigestUpdate(sha(context_), buffer_.data(), buffer_.size());
    buffer_.clear();
}

void Fingerprint::add(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > kFingerprintBuffer) {
        flush();
        if (bytes.size() > kFingerprintBuffer) {
            EVP_DigestUpdate(sha(context_), bytes.data(), bytes.size());
            return;
        }
    }
    buffer_.append(bytes);
}

Digest Fingerprint::finish() {
    flush();
    Digest digest{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(sha(context_), digest.data(), &size);
    return digest;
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

}  // namespace

Digest entries_digest(const std::vector<TimeEntry>& entries) {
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

}  // namespace rure::rerud::sync::time_entries

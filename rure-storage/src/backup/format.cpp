#include "rure/storage/backup/format.hpp"

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "rure/storage/backup/crypto.hpp"

namespace rure::storage::backup {

using rerud::base::expected;
using rerud::base::unexpected;
using nlohmann::json;

namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int b64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::string os_error_text(int err) { return std::system_category().message(err); }

// The memory this machine has, swap included: a file larger than that cannot be held whole.
// Unknown (no answer from the kernel) is no limit.
std::uint64_t memory_ceiling() {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
    const std::uint64_t pages = std::uint64_t{info.totalram} + std::uint64_t{info.totalswap};
    if (pages > std::numeric_limits<std::uint64_t>::max() / unit) return std::numeric_limits<std::uint64_t>::max();
    return pages * unit;
}

// ---- header JSON ------------------------------------------------------------------------

std::string json_string(std::string_view s) {
    return json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
}

bool read_i64(const json& v, std::int64_t& out) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
        out = static_cast<std::int64_t>(u);
        return true;
    }
    if (v.is_number_integer()) {
        out = v.get<std::int64_t>();
        return true;
    }
    return false;
}

bool read_opt_time(const json& v, std::optional<UtcDateTime>& out) {
    if (v.is_null()) {
        out.reset();
        return true;
    }
    if (!v.is_string()) return false;
    auto t = parse_header_time(v.get_ref<const std::string&>());
    if (!t) return false;
    out = *t;
    return true;
}

bool read_time(const json& v, UtcDateTime& out) {
    if (!v.is_string()) return false;
    auto t = parse_header_time(v.get_ref<const std::string&>());
    if (!t) return false;
    out = *t;
    return true;
}

bool read_summary_field(std::size_t index, const json& v, BackupSummary& s) {
    switch (index) {
        case 0: return read_i64(v, s.clients);
        case 1: return read_i64(v, s.projects);
        case 2: return read_i64(v, s.entries);
        case 3: return read_opt_time(v, s.earliest);
        case 4: return read_opt_time(v, s.latest);
        case 5: return read_time(v, s.created_at);
        case 6:
            if (!v.is_string()) return false;
            s.app_version = v.get<std::string>();
            return true;
        case 7:
            if (!v.is_string()) return false;
            s.model_version = v.get<std::string>();
            return true;
        default: return false;
    }
}

constexpr const char* kSummaryKeys[] = {"clients", "projects", "entries", "earliest",
                                        "latest", "createdAt", "appVersion", "modelVersion"};
constexpr bool kSummaryRequired[] = {true, true, true, false, false, true, true, true};

bool decode_summary(const json& v, BackupSummary& s) {
    if (v.is_array()) {
        if (v.size() != 8) return false;
        for (std::size_t i = 0; i < 8; ++i)
            if (!read_summary_field(i, v[i], s)) return false;
        return true;
    }
    if (!v.is_object()) return false;
    bool seen[8] = {};
    for (auto it = v.begin(); it != v.end(); ++it) {
        for (std::size_t i = 0; i < 8; ++i) {
            if (it.key() == kSummaryKeys[i]) {
                if (!read_summary_field(i, it.value(), s)) return false;
                seen[i] = true;
            }
        }
    }
    for (std::size_t i = 0; i < 8; ++i)
        if (kSummaryRequired[i] && !seen[i]) return false;
    return true;
}

bool read_header_field(std::size_t index, const json& v, BackupHeader& h) {
    switch (index) {
        case 0: return read_i64(v, h.schema_version);
        case 1:
            if (!v.is_boolean()) return false;
            h.encrypted = v.get<bool>();
            return true;
        case 2:
            if (v.is_null()) {
                h.salt.reset();
                return true;
            }
            if (!v.is_string()) return false;
            h.salt = base64_decode(v.get_ref<const std::string&>());
            return h.salt.has_value();
        case 3:
            if (v.is_null()) {
                h.iterations.reset();
                return true;
            }
            if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0)) return false;
            {
                auto u = v.get<std::uint64_t>();
                if (u > std::numeric_limits<std::uint32_t>::max()) return false;
                if (u > kMaxIterations) return false;  // refused: not a backup this program writes or reads
                h.iterations = static_cast<std::uint32_t>(u);
            }
            return true;
        case 4: return decode_summary(v, h.summary);
        default: return false;
    }
}

constexpr const char* kHeaderKeys[] = {"schemaVersion", "encrypted", "salt", "iterations", "summary"};
constexpr bool kHeaderRequired[] = {true, true, false, false, true};

}  // namespace

// ---- base64 -----------------------------------------------------------------------------

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kB64[(n >> 18) & 63];
        out += kB64[(n >> 12) & 63];
        out += kB64[(n >> 6) & 63];
        out += kB64[n & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        std::uint32_t n = bytes[i] << 16;
        out += kB64[(n >> 18) & 63];
        out += kB64[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kB64[(n >> 18) & 63];
        out += kB64[(n >> 12) & 63];
        out += kB64[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<Bytes> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int a = b64_value(text[i]);
        int b = b64_value(text[i + 1]);
        if (a < 0 || b < 0) return std::nullopt;
        if (last && text[i + 2] == '=') {
            if (text[i + 3] != '=' || (b & 0x0f) != 0) return std::nullopt;
            out.push_back(static_cast<std::uint8_t>((a << 2) | (b >> 4)));
            break;
        }
        int c = b64_value(text[i + 2]);
        if (c < 0) return std::nullopt;
        if (last && text[i + 3] == '=') {
            if ((c & 0x03) != 0) return std::nullopt;
            out.push_back(static_cast<std::uint8_t>((a << 2) | (b >> 4)));
            out.push_back(static_cast<std::uint8_t>(((b & 0x0f) << 4) | (c >> 2)));
            break;
        }
        int d = b64_value(text[i + 3]);
        if (d < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>((a << 2) | (b >> 4)));
        out.push_back(static_cast<std::uint8_t>(((b & 0x0f) << 4) | (c >> 2)));
        out.push_back(static_cast<std::uint8_t>(((c & 0x03) << 6) | d));
    }
    return out;
}

// ---- timestamps -------------------------------------------------------------------------

std::string format_header_time(UtcDateTime t) {
    auto d = t.date();
    std::uint32_t sod = t.seconds_of_day();
    if (d.year >= 0 && d.year <= 9999)
        return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", d.year, d.month, d.day, sod / 3600,
                           (sod / 60) % 60, sod % 60);
    return fmt::format("{:+05}-{:02}-{:02}T{:02}:{:02}:{:02}Z", d.year, d.month, d.day, sod / 3600,
                       (sod / 60) % 60, sod % 60);
}

std::optional<UtcDateTime> parse_header_time(std::string_view s) {
    std::size_t p = 0;
    auto digits = [&](std::size_t n, std::uint32_t& out) {
        if (p + n > s.size()) return false;
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < n; ++i) {
            char c = s[p + i];
            if (c < '0' || c > '9') return false;
            v = v * 10 + static_cast<std::uint32_t>(c - '0');
        }
        p += n;
        out = v;
        return true;
    };
    auto lit = [&](char c) {
        if (p >= s.size() || s[p] != c) return false;
        ++p;
        return true;
    };
    std::uint32_t year, month, day, hour, minute, second;
    if (!digits(4, year) || !lit('-') || !digits(2, month) || !lit('-') || !digits(2, day)) return std::nullopt;
    if (p >= s.size() || (s[p] != 'T' && s[p] != 't' && s[p] != ' ')) return std::nullopt;
    ++p;
    if (!digits(2, hour) || !lit(':') || !digits(2, minute) || !lit(':') || !digits(2, second)) return std::nullopt;
    std::uint32_t nanos = 0;
    if (p < s.size() && s[p] == '.') {
        ++p;
        std::size_t start = p;
        std::uint32_t scale = 100'000'000;
        while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
            nanos += static_cast<std::uint32_t>(s[p] - '0') * scale;
            scale /= 10;
            ++p;
        }
        if (p == start) return std::nullopt;
    }
    std::int64_t offset = 0;
    if (p >= s.size()) return std::nullopt;
    if (s[p] == 'Z' || s[p] == 'z') {
        ++p;
    } else if (s[p] == '+' || s[p] == '-') {
        int sign = s[p] == '-' ? -1 : 1;
        ++p;
        std::uint32_t oh, om;
        if (!digits(2, oh) || !lit(':') || !digits(2, om) || oh > 23 || om > 59) return std::nullopt;
        offset = sign * static_cast<std::int64_t>(oh * 3600 + om * 60);
    } else {
        return std::nullopt;
    }
    if (p != s.size()) return std::nullopt;
    if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
    if (second == 60) {  // a leap second reads as the last instant of the minute before it
        second = 59;
        nanos = 999'999'999;
    }
    auto local = UtcDateTime::from_ymd_hms(static_cast<std::int32_t>(year), month, day, hour, minute, second, nanos);
    if (!local) return std::nullopt;
    auto utc = local->plus(-offset);
    if (!utc || !rure::core::time::in_rfc3339_years(*utc)) return std::nullopt;
    return utc;
}

// ---- header -----------------------------------------------------------------------------

std::string encode_header_json(const BackupHeader& h) {
    const auto& s = h.summary;
    std::string out;
    out.reserve(256);
    out += "{\"schemaVersion\":";
    out += std::to_string(h.schema_version);
    out += ",\"encrypted\":";
    out += h.encrypted ? "true" : "false";
    if (h.salt) {
        out += ",\"salt\":\"";
        out += base64_encode(*h.salt);
        out += '"';
    }
    if (h.iterations) {
        out += ",\"iterations\":";
        out += std::to_string(*h.iterations);
    }
    out += ",\"summary\":{\"clients\":";
    out += std::to_string(s.clients);
    out += ",\"projects\":";
    out += std::to_string(s.projects);
    out += ",\"entries\":";
    out += std::to_string(s.entries);
    if (s.earliest) {
        out += ",\"earliest\":\"";
        out += format_header_time(*s.earliest);
        out += '"';
    }
    if (s.latest) {
        out += ",\"latest\":\"";
        out += format_header_time(*s.latest);
        out += '"';
    }
    out += ",\"createdAt\":\"";
    out += format_header_time(s.created_at);
    out += "\",\"appVersion\":";
    out += json_string(s.app_version);
    out += ",\"modelVersion\":";
    out += json_string(s.model_version);
    out += "}}";
    return out;
}

expected<BackupHeader, BackupArchiveError> decode_header_json(std::string_view text) {
    // Duplicate keys are an error: track the keys of every open object.
    std::vector<std::set<std::string>> open_objects;
    bool duplicate = false;
    json::parser_callback_t cb = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: open_objects.emplace_back(); break;
            case json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case json::parse_event_t::key:
                if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second)
                    duplicate = true;
                break;
            default: break;
        }
        return true;
    };
    json v = json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
    if (v.is_discarded() || duplicate) return unexpected(BackupArchiveError::HeaderDecodeFailed);

    BackupHeader h;
    if (v.is_array()) {
        if (v.size() != 5) return unexpected(BackupArchiveError::HeaderDecodeFailed);
        for (std::size_t i = 0; i < 5; ++i)
            if (!read_header_field(i, v[i], h)) return unexpected(BackupArchiveError::HeaderDecodeFailed);
        return h;
    }
    if (!v.is_object()) return unexpected(BackupArchiveError::HeaderDecodeFailed);
    bool seen[5] = {};
    for (auto it = v.begin(); it != v.end(); ++it) {
        for (std::size_t i = 0; i < 5; ++i) {
            if (it.key() == kHeaderKeys[i]) {
                if (!read_header_field(i, it.value(), h)) return unexpected(BackupArchiveError::HeaderDecodeFailed);
                seen[i] = true;
            }
        }
    }
    for (std::size_t i = 0; i < 5; ++i)
        if (kHeaderRequired[i] && !seen[i]) return unexpected(BackupArchiveError::HeaderDecodeFailed);
    return h;
}

expected<Bytes, BackupArchiveError> BackupHeader::encode(std::string_view magic, const BackupHeader& header,
                                                         std::span<const std::uint8_t> payload) {
    std::string j = encode_header_json(header);
    if (j.size() > std::numeric_limits<std::uint32_t>::max() || magic.size() != 8)
        return unexpected(BackupArchiveError::EncodeFailed);
    Bytes out;
    out.reserve(kContainerPrefix + j.size() + payload.size());
    out.insert(out.end(), magic.begin(), magic.end());
    auto n = static_cast<std::uint32_t>(j.size());
    out.push_back(static_cast<std::uint8_t>(n >> 24));
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), j.begin(), j.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// ---- container --------------------------------------------------------------------------

expected<ContainerView, BackupArchiveError> parse_container_view(std::span<const std::uint8_t> file) {
    if (file.size() < kContainerPrefix) return unexpected(BackupArchiveError::Truncated);
    std::string_view magic(reinterpret_cast<const char*>(file.data()), 8);
    if (magic != kMagic && magic != kMagicV1) return unexpected(BackupArchiveError::BadMagic);
    std::uint64_t n = (std::uint64_t{file[8]} << 24) | (std::uint64_t{file[9]} << 16) |
                      (std::uint64_t{file[10]} << 8) | std::uint64_t{file[11]};
    if (file.size() < kContainerPrefix + n) return unexpected(BackupArchiveError::Truncated);
    std::string_view header_text(reinterpret_cast<const char*>(file.data()) + kContainerPrefix,
                                 static_cast<std::size_t>(n));
    auto header = decode_header_json(header_text);
    if (!header) return unexpected(header.error());
    return ContainerView{std::move(*header), static_cast<std::size_t>(kContainerPrefix + n)};
}

expected<ParsedContainer, BackupArchiveError> parse_container(std::span<const std::uint8_t> file) {
    auto view = RERUD_TRY(parse_container_view(file));
    ParsedContainer out{std::move(view.header), Bytes(file.begin() + static_cast<std::ptrdiff_t>(view.payload_offset),
                                                      file.end())};
    return out;
}

expected<Bytes, std::string> read_whole_file(const std::filesystem::path& path) {
    // Opened without waiting: a FIFO or device found at the path (one picked in the file dialog,
    // or put there after the path was checked) is refused instead of holding the reader until
    // some other process writes to it. A regular file reads the same either way, but for one
    // under another process's write lease (a file server's, for a file shared from this folder):
    // that open is refused, as no FIFO's is, so a regular file is opened again waiting, and read
    // once its holder lets it go.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        struct stat named {};
        const bool leased = (err == EWOULDBLOCK || err == EAGAIN) && ::stat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode);
        if (!leased) return unexpected(os_error_text(err));
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return unexpected(os_error_text(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return unexpected(os_error_text(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return unexpected(os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    }
    // The size comes from the file itself (a damaged or sparse one may claim terabytes): it is
    // held against the memory there is before anything is allocated for it, and an allocation
    // that fails all the same is the same error, not an exception out of the library.
    const std::uint64_t size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (size > memory_ceiling() || size > Bytes().max_size()) {
        ::close(fd);
        return unexpected(os_error_text(ENOMEM));
    }
    Bytes out;
    try {
        out.reserve(static_cast<std::size_t>(size));
        std::uint8_t buf[1 << 16];
        for (;;) {
            if (out.capacity() > out.size() + sizeof(buf)) {
                // read straight into the reserved space
                std::size_t old = out.size();
                out.resize(out.capacity());
                ssize_t r = ::read(fd, out.data() + old, out.size() - old);
                if (r < 0) {
                    if (errno == EINTR) {
                        out.resize(old);
                        continue;
                    }
                    int err = errno;
                    ::close(fd);
                    return unexpected(os_error_text(err));
                }
                out.resize(old + static_cast<std::size_t>(r));
                if (r == 0) break;
                continue;
            }
            ssize_t r = ::read(fd, buf, sizeof(buf));
            if (r < 0) {
                if (errno == EINTR) continue;
                int err = errno;
                ::close(fd);
                return unexpected(os_error_text(err));
            }
            if (r == 0) break;
            out.insert(out.end(), buf, buf + r);
        }
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return unexpected(os_error_text(ENOMEM));
    } catch (const std::length_error&) {
        ::close(fd);
        return unexpected(os_error_text(ENOMEM));
    }
    ::close(fd);
    return out;
}

expected<InspectedBackup, BackupError> inspect_file(const std::filesystem::path& path) {
    auto bytes = read_whole_file(path);
    if (!bytes) return unexpected(BackupError::io_failed(bytes.error()));
    auto view = parse_container_view(*bytes);
    if (!view) return unexpected(BackupError::from_archive(view.error()));
    bool older = view->header.summary.model_version != kModelVersion;
    return InspectedBackup{path, std::move(view->header), older};
}

expected<BackupPayload, BackupError> read_payload(const std::filesystem::path& path,
                                                  std::optional<std::string_view> password) {
    auto bytes = read_whole_file(path);
    if (!bytes) return unexpected(BackupError::io_failed(bytes.error()));
    auto view = parse_container_view(*bytes);
    if (!view) return unexpected(BackupError::from_archive(view.error()));
    BackupPayload out{std::move(view->header), {}};
    auto offset = static_cast<std::ptrdiff_t>(view->payload_offset);
    if (!out.header.encrypted) {
        bytes->erase(bytes->begin(), bytes->begin() + offset);
        out.database = std::move(*bytes);
        return out;
    }
    if (!password || password->empty()) return unexpected(BackupError::password_required());
    if (!out.header.salt) return unexpected(BackupError::wrong_password());
    std::uint32_t iterations = out.header.iterations.value_or(kDefaultIterations);
    auto plain = open_sealed(std::span<const std::uint8_t>(*bytes).subspan(static_cast<std::size_t>(offset)),
                             *password, *out.header.salt, iterations);
    if (!plain) return unexpected(BackupError::wrong_password());
    out.database = std::move(*plain);
    return out;
}

// ---- envelope ---------------------------------------------------------------------------

expected<Bytes, BackupCryptoError> random_salt(std::size_t length) { return crypto::secure_random(length); }

expected<Bytes, BackupCryptoError> seal(std::span<const std::uint8_t> plain, std::string_view password,
                                        std::span<const std::uint8_t> salt, std::uint32_t iterations) {
    auto key = RERUD_TRY(crypto::pbkdf2_hmac_sha256(password, salt, iterations, crypto::kKeyLength));
    auto nonce = crypto::secure_random(crypto::kNonceLength);
    if (!nonce) {
        crypto::wipe(key);
        return unexpected(nonce.error());
    }
    auto sealed = crypto::aes256gcm_encrypt(key, *nonce, plain);
    crypto::wipe(key);
    if (!sealed) return unexpected(sealed.error());
    Bytes out;
    out.reserve(nonce->size() + sealed->size());
    out.insert(out.end(), nonce->begin(), nonce->end());
    out.insert(out.end(), sealed->begin(), sealed->end());
    return out;
}

expected<Bytes, BackupCryptoError> open_sealed(std::span<const std::uint8_t> payload, std::string_view password,
                                               std::span<const std::uint8_t> salt, std::uint32_t iterations) {
    auto key = RERUD_TRY(crypto::pbkdf2_hmac_sha256(password, salt, iterations, crypto::kKeyLength));
    if (payload.size() < kEnvelopeOverhead) {
        crypto::wipe(key);
        return unexpected(BackupCryptoError::decryption_failed());
    }
    auto plain = crypto::aes256gcm_decrypt(key, payload.first(crypto::kNonceLength),
                                           payload.subspan(crypto::kNonceLength));
    crypto::wipe(key);
    return plain;
}

}  // namespace rure::storage::backup

#include "rure/updater/signature.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "rure/core/text.hpp"
#include "rure/updater/semver.hpp"

namespace rure::updater {
namespace {

using Kind = UpdaterError::Kind;

constexpr std::string_view kSigAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

UpdaterError sig_check_error(const char* text) { return UpdaterError::of(Kind::SignatureCheck, text); }
UpdaterError sig_invalid_encoding() { return sig_check_error("Invalid encoding in minisign data"); }

int sig_value(char c) {
    const auto pos = kSigAlphabet.find(c);
    return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

// The lines of a minisign file, without line ends and trailing empty lines.
std::vector<std::string_view> sig_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? text.npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

template <std::size_t N>
bool sig_copy(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& in, std::size_t offset) {
    if (in.size() < offset + N) return false;
    std::memcpy(out.data(), in.data() + offset, N);
    return true;
}

struct PkeyDeleter {
    void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};

bool sig_ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* message, std::size_t length,
                        const std::array<std::uint8_t, 64>& signature) {
    std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx) return false;
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    static const std::uint8_t empty = 0;
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), length == 0 ? &empty : message, length) == 1;
}

bool sig_blake2b512(const std::uint8_t* data, std::size_t length, std::array<std::uint8_t, 64>& out) {
    unsigned int n = 0;
    static const std::uint8_t empty = 0;
    return EVP_Digest(length == 0 ? &empty : data, length, out.data(), &n, EVP_blake2b512(), nullptr) == 1 &&
           n == out.size();
}

}  // namespace

rerud::base::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return rerud::base::unexpected(std::string("Invalid input length."));
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<std::size_t>(k)];
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0 || (v[k] = sig_value(c)) < 0) {
                return rerud::base::unexpected(
                    fmt::format("Invalid symbol {}, offset {}.", static_cast<int>(static_cast<unsigned char>(c)),
                                i + static_cast<std::size_t>(k)));
            }
        }
        const std::uint32_t bits = static_cast<std::uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
        if ((pad == 1 && (bits & 0xFF) != 0) || (pad == 2 && (bits & 0xFFFF) != 0)) {
            return rerud::base::unexpected(fmt::format("Invalid last symbol {}, offset {}.",
                                                       static_cast<int>(text[i + 3 - static_cast<std::size_t>(pad)]),
                                                       i + 3 - static_cast<std::size_t>(pad)));
        }
        out.push_back(static_cast<std::uint8_t>(bits >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(bits >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(bits));
    }
    return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t bits = static_cast<std::uint32_t>(bytes[i]) << 16;
        if (n > 1) bits |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
        if (n > 2) bits |= bytes[i + 2];
        out += kSigAlphabet[bits >> 18 & 63];
        out += kSigAlphabet[bits >> 12 & 63];
        out += n > 1 ? kSigAlphabet[bits >> 6 & 63] : '=';
        out += n > 2 ? kSigAlphabet[bits & 63] : '=';
    }
    return out;
}

rerud::base::expected<std::string, UpdaterError> base64_to_string(std::string_view text) {
    auto bytes = base64_decode(text);
    if (!bytes) return rerud::base::unexpected(UpdaterError::of(Kind::SignatureEncoding, bytes.error()));
    std::string out(bytes->begin(), bytes->end());
    if (!core::text::is_valid_utf8(out)) return rerud::base::unexpected(UpdaterError::of(Kind::SignatureText, std::string(text)));
    return out;
}

rerud::base::expected<MinisignPublicKey, UpdaterError> parse_public_key(std::string_view file_text) {
    const auto lines = sig_lines(file_text);
    std::string_view key_line;
    if (lines.size() == 2 && lines[0].starts_with(kUntrustedPrefix)) {
        key_line = lines[1];
    } else {
        return rerud::base::unexpected(sig_invalid_encoding());
    }
    const auto bytes = base64_decode(key_line);
    if (!bytes || bytes->size() != 42) return rerud::base::unexpected(sig_invalid_encoding());
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return rerud::base::unexpected(sig_check_error("Unexpected signature algorithm"));
    MinisignPublicKey key;
    sig_copy(key.key_id, *bytes, 2);
    sig_copy(key.key, *bytes, 10);
    return key;
}

rerud::base::expected<MinisignSignature, UpdaterError> parse_signature(std::string_view file_text) {
    const auto lines = sig_lines(file_text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
        return rerud::base::unexpected(sig_invalid_encoding());
    }
    const auto sig = base64_decode(lines[1]);
    const auto global = base64_decode(lines[3]);
    if (!sig || sig->size() != 74 || !global || global->size() != 64) {
        return rerud::base::unexpected(sig_invalid_encoding());
    }
    MinisignSignature out;
    if ((*sig)[0] != 'E') return rerud::base::unexpected(sig_check_error("Unexpected signature algorithm"));
    if ((*sig)[1] == 'D') {
        out.prehashed = true;
    } else if ((*sig)[1] == 'd') {
        out.prehashed = false;
    } else {
        return rerud::base::unexpected(
            sig_check_error("This signature algorithm is not supported by this implementation"));
    }
    sig_copy(out.key_id, *sig, 2);
    sig_copy(out.signature, *sig, 10);
    out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    sig_copy(out.global_signature, *global, 0);
    return out;
}

namespace {

// The signature over the data (its BLAKE2b-512 digest when prehashed, given here) and the
// global signature over the trusted comment.
rerud::base::expected<void, UpdaterError> sig_verify_parts(const MinisignPublicKey& key,
                                                           const MinisignSignature& signature,
                                                           std::span<const std::uint8_t> signed_message) {
    if (key.key_id != signature.key_id) {
        return rerud::base::unexpected(
            sig_check_error("The signature was created with a different key than the one provided"));
    }
    bool ok = sig_ed25519_verify(key.key, signed_message.data(), signed_message.size(), signature.signature);
    if (ok) {
        std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
        global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
        ok = sig_ed25519_verify(key.key, global.data(), global.size(), signature.global_signature);
    }
    if (!ok) return rerud::base::unexpected(sig_check_error("The signature verification failed"));
    return {};
}

}  // namespace

rerud::base::expected<void, UpdaterError> minisign_verify(std::span<const std::uint8_t> data,
                                                          const MinisignPublicKey& key,
                                                          const MinisignSignature& signature) {
    if (!signature.prehashed) return sig_verify_parts(key, signature, data);
    std::array<std::uint8_t, 64> digest{};
    if (!sig_blake2b512(data.data(), data.size(), digest)) {
        return rerud::base::unexpected(sig_check_error("The signature verification failed"));
    }
    return sig_verify_parts(key, signature, digest);
}

rerud::base::expected<void, UpdaterError> check_signed_version(std::string_view trusted_comment,
                                                               std::string_view announced_version,
                                                               bool require_signed_version) {
    std::size_t start = 0;
    for (;;) {
        const auto tab = trusted_comment.find('\t', start);
        const std::string_view field =
            trusted_comment.substr(start, tab == std::string_view::npos ? trusted_comment.npos : tab - start);
        if (field.size() >= 8 && field.starts_with("version:")) {
            const std::string_view signed_text = field.substr(8);
            const auto a = SemVer::parse(strip_v(signed_text));
            const auto b = SemVer::parse(strip_v(announced_version));
            const bool match = a && b ? *a == *b : signed_text == announced_version;
            if (match) return {};
            return rerud::base::unexpected(UpdaterError::of(Kind::SignedVersionMismatch, std::string(signed_text),
                                                            std::string(announced_version)));
        }
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    if (require_signed_version) return rerud::base::unexpected(UpdaterError::of(Kind::SignedVersionMissing));
    return {};
}

rerud::base::expected<void, UpdaterError> verify_signature(std::span<const std::uint8_t> data,
                                                           std::string_view signature_text,
                                                           std::string_view public_key_text,
                                                           std::string_view announced_version,
                                                           bool require_signed_version) {
    const auto key = RERUD_TRY(parse_public_key(RERUD_TRY(base64_to_string(public_key_text))));
    const auto signature = RERUD_TRY(parse_signature(RERUD_TRY(base64_to_string(signature_text))));
    RERUD_TRY(minisign_verify(data, key, signature));
    return check_signed_version(signature.trusted_comment, announced_version, require_signed_version);
}

rerud::base::expected<void, UpdaterError> verify_signature_file(const std::filesystem::path& file,
                                                                std::string_view signature_text,
                                                                std::string_view public_key_text,
                                                                std::string_view announced_version,
                                                                bool require_signed_version) {
    const auto key = RERUD_TRY(parse_public_key(RERUD_TRY(base64_to_string(public_key_text))));
    const auto signature = RERUD_TRY(parse_signature(RERUD_TRY(base64_to_string(signature_text))));
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return rerud::base::unexpected(UpdaterError::of(Kind::FileIo, std::strerror(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return rerud::base::unexpected(UpdaterError::of(Kind::FileIo, std::strerror(err)));
    }
    if (signature.prehashed) {
        // Hashed as it is read: a large file never sits in memory.
        std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
        bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) == 1;
        std::vector<std::uint8_t> block(1 << 20);
        int err = 0;
        while (ok) {
            const ssize_t n = ::read(fd, block.data(), block.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                err = errno;
                break;
            }
            if (n == 0) break;
            ok = EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(n)) == 1;
        }
        ::close(fd);
        if (err != 0) return rerud::base::unexpected(UpdaterError::of(Kind::FileIo, std::strerror(err)));
        std::array<std::uint8_t, 64> digest{};
        unsigned int length = 0;
        if (!ok || EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size()) {
            return rerud::base::unexpected(sig_check_error("The signature verification failed"));
        }
        RERUD_TRY(sig_verify_parts(key, signature, digest));
        return check_signed_version(signature.trusted_comment, announced_version, require_signed_version);
    }
    // The legacy algorithm signs the data itself, which must be seen whole: mapped, not read.
    const auto size = static_cast<std::size_t>(st.st_size);
    void* map = nullptr;
    if (size > 0) {
        map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) {
            const int err = errno;
            ::close(fd);
            return rerud::base::unexpected(UpdaterError::of(Kind::FileIo, std::strerror(err)));
        }
    }
    ::close(fd);
    auto result = sig_verify_parts(key, signature, {static_cast<const std::uint8_t*>(map), size});
    if (map != nullptr) ::munmap(map, size);
    RERUD_TRY(std::move(result));
    return check_signed_version(signature.trusted_comment, announced_version, require_signed_version);
}

}  // namespace rure::updater

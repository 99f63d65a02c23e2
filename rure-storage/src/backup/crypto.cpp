#include "rure/storage/backup/crypto.hpp"

#include <climits>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

namespace rure::storage::backup::crypto {

using rerud::base::unexpected;

namespace {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

constexpr int kChunk = 1 << 30;

bool update_chunked(EVP_CIPHER_CTX* ctx, bool encrypt, const std::uint8_t* in, std::size_t len,
                    std::uint8_t* out) {
    std::size_t done = 0;
    while (done < len) {
        int n = static_cast<int>(std::min<std::size_t>(len - done, kChunk));
        int written = 0;
        int ok = encrypt ? EVP_EncryptUpdate(ctx, out + done, &written, in + done, n)
                         : EVP_DecryptUpdate(ctx, out + done, &written, in + done, n);
        if (ok != 1 || written != n) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool aad_chunked(EVP_CIPHER_CTX* ctx, bool encrypt, std::span<const std::uint8_t> aad) {
    std::size_t done = 0;
    while (done < aad.size()) {
        int n = static_cast<int>(std::min<std::size_t>(aad.size() - done, kChunk));
        int written = 0;
        int ok = encrypt ? EVP_EncryptUpdate(ctx, nullptr, &written, aad.data() + done, n)
                         : EVP_DecryptUpdate(ctx, nullptr, &written, aad.data() + done, n);
        if (ok != 1) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

void wipe(std::span<std::uint8_t> bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

rerud::base::expected<Bytes, BackupCryptoError> pbkdf2_hmac_sha256(std::string_view password,
                                                                   std::span<const std::uint8_t> salt,
                                                                   std::uint32_t iterations,
                                                                   std::size_t length) {
    if (password.empty()) return unexpected(BackupCryptoError::empty_password());
    if (iterations == 0) return unexpected(BackupCryptoError::key_derivation_failed(-4300));

    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "PBKDF2", nullptr);
    if (kdf == nullptr) return unexpected(BackupCryptoError::key_derivation_failed(-1));
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    EVP_KDF_free(kdf);
    if (ctx == nullptr) return unexpected(BackupCryptoError::key_derivation_failed(-1));

    std::uint64_t iter = iterations;
    int pkcs5 = 1;  // no SP 800-132 lower bounds: the format fixes salt and iteration count itself
    char digest[] = "SHA256";
    // OSSL_PARAM wants non-const pointers; the values are only read.
    std::uint8_t empty_salt = 0;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(password.data()),
                                          password.size()),
        OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_SALT,
            salt.empty() ? static_cast<void*>(&empty_salt) : const_cast<std::uint8_t*>(salt.data()),
            salt.size()),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iter),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5),
        OSSL_PARAM_construct_end(),
    };
    Bytes out(length);
    int ok = EVP_KDF_derive(ctx, out.data(), out.size(), params);
    EVP_KDF_CTX_free(ctx);
    if (ok != 1) {
        unsigned long err = ERR_get_error();
        ERR_clear_error();
        wipe(out);
        return unexpected(BackupCryptoError::key_derivation_failed(
            err == 0 ? -1 : -static_cast<std::int32_t>(ERR_GET_REASON(err))));
    }
    return out;
}

rerud::base::expected<Bytes, BackupCryptoError> aes256gcm_encrypt(std::span<const std::uint8_t> key,
                                                                  std::span<const std::uint8_t> nonce,
                                                                  std::span<const std::uint8_t> plaintext,
                                                                  std::span<const std::uint8_t> aad) {
    if (key.size() != kKeyLength || nonce.size() != kNonceLength || plaintext.size() > kMaxGcmPlaintext)
        return unexpected(BackupCryptoError::decryption_failed());
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return unexpected(BackupCryptoError::decryption_failed());
    Bytes out(plaintext.size() + kTagLength);
    int final_len = 0;
    bool ok = EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLength), nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
              aad_chunked(ctx.get(), true, aad) &&
              update_chunked(ctx.get(), true, plaintext.data(), plaintext.size(), out.data()) &&
              EVP_EncryptFinal_ex(ctx.get(), out.data() + plaintext.size(), &final_len) == 1 && final_len == 0 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLength),
                                  out.data() + plaintext.size()) == 1;
    if (!ok) {
        ERR_clear_error();
        return unexpected(BackupCryptoError::decryption_failed());
    }
    return out;
}

rerud::base::expected<Bytes, BackupCryptoError> aes256gcm_decrypt(std::span<const std::uint8_t> key,
                                                                  std::span<const std::uint8_t> nonce,
                                                                  std::span<const std::uint8_t> sealed,
                                                                  std::span<const std::uint8_t> aad) {
    if (key.size() != kKeyLength || nonce.size() != kNonceLength || sealed.size() < kTagLength ||
        sealed.size() - kTagLength > kMaxGcmPlaintext)
        return unexpected(BackupCryptoError::decryption_failed());
    std::size_t len = sealed.size() - kTagLength;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return unexpected(BackupCryptoError::decryption_failed());
    Bytes out(len);
    std::uint8_t tag[kTagLength];
    std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(len), sealed.end(), tag);
    int final_len = 0;
    bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLength), nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
              aad_chunked(ctx.get(), false, aad) &&
              update_chunked(ctx.get(), false, sealed.data(), len, out.data()) &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLength), tag) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &final_len) == 1;  // constant-time tag check
    if (!ok) {
        ERR_clear_error();
        wipe(out);  // nothing of an unauthenticated plaintext leaves this function
        return unexpected(BackupCryptoError::decryption_failed());
    }
    return out;
}

rerud::base::expected<Bytes, BackupCryptoError> secure_random(std::size_t length) {
    Bytes out(length);
    std::size_t done = 0;
    while (done < length) {
        int n = static_cast<int>(std::min<std::size_t>(length - done, INT_MAX));
        if (RAND_priv_bytes(out.data() + done, n) != 1) {
            unsigned long err = ERR_get_error();
            ERR_clear_error();
            std::int32_t code = err == 0 ? -1 : static_cast<std::int32_t>(ERR_GET_REASON(err));
            return unexpected(BackupCryptoError::random_generation_failed(code));
        }
        done += static_cast<std::size_t>(n);
    }
    return out;
}

}  // namespace rure::storage::backup::crypto

#include <rerud/remote/noise.hpp>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <rerud/base/sha256.hpp>

namespace rerud::remote::noise {
namespace {

using base::unexpected;

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The 96-bit ChaCha20-Poly1305 nonce of the framework: four zero bytes, then the counter
// little-endian.
std::array<std::uint8_t, 12> nonce_bytes(std::uint64_t n) {
    std::array<std::uint8_t, 12> iv{};
    for (int i = 0; i < 8; ++i) iv[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
    return iv;
}

// HKDF of the framework: two or three 32-byte outputs from a chaining key and input material.
void hkdf(const SecretKey& chaining_key, ByteView ikm, SecretKey* out1, SecretKey* out2, SecretKey* out3) {
    SecretKey temp_key;
    unsigned int len = 0;
    HMAC(EVP_sha256(), chaining_key.data(), static_cast<int>(kKeyLen), ikm.data(), ikm.size(), temp_key.data(), &len);
    std::array<std::uint8_t, kHashLen + 1> input{};
    input[0] = 0x01;
    HMAC(EVP_sha256(), temp_key.data(), static_cast<int>(kKeyLen), input.data(), 1, out1->data(), &len);
    std::memcpy(input.data(), out1->data(), kHashLen);
    input[kHashLen] = 0x02;
    HMAC(EVP_sha256(), temp_key.data(), static_cast<int>(kKeyLen), input.data(), input.size(), out2->data(), &len);
    if (out3 != nullptr) {
        std::memcpy(input.data(), out2->data(), kHashLen);
        input[kHashLen] = 0x03;
        HMAC(EVP_sha256(), temp_key.data(), static_cast<int>(kKeyLen), input.data(), input.size(), out3->data(), &len);
    }
    wipe(input);
}

Pattern make_pattern(std::string_view name, std::vector<Token> responder_pre, std::vector<std::vector<Token>> messages,
                     bool one_way) {
    Pattern p;
    p.name = name;
    p.responder_pre = std::move(responder_pre);
    p.messages = std::move(messages);
    p.one_way = one_way;
    return p;
}

}  // namespace

std::string_view failure_name(Failure f) {
    switch (f) {
        case Failure::BadKey: return "bad key";
        case Failure::Decrypt: return "decryption failed";
        case Failure::TooShort: return "message too short";
        case Failure::TooLong: return "message too long";
        case Failure::NonceExhausted: return "nonce exhausted";
        case Failure::MissingKey: return "missing key";
        case Failure::OutOfTurn: return "message out of turn";
        case Failure::Crypto: return "crypto failure";
    }
    return "noise failure";
}

void random_bytes(std::span<std::uint8_t> out) {
    if (out.empty()) return;
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
        // Without a random source no key can be made; nothing sensible can go on.
        std::abort();
    }
}

void wipe(std::span<std::uint8_t> bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

SecretKey::SecretKey(ByteView bytes) {
    bytes_.fill(0);
    std::memcpy(bytes_.data(), bytes.data(), std::min(bytes.size(), bytes_.size()));
}

SecretKey SecretKey::random() {
    SecretKey k;
    random_bytes(k.bytes_);
    return k;
}

SecretKey& SecretKey::operator=(const SecretKey& other) {
    bytes_ = other.bytes_;
    return *this;
}

SecretKey::SecretKey(SecretKey&& other) noexcept : bytes_(other.bytes_) { wipe(other.bytes_); }

SecretKey& SecretKey::operator=(SecretKey&& other) noexcept {
    if (this != &other) {
        bytes_ = other.bytes_;
        wipe(other.bytes_);
    }
    return *this;
}

SecretKey::~SecretKey() { wipe(bytes_); }

bool SecretKey::operator==(const SecretKey& other) const {
    return CRYPTO_memcmp(bytes_.data(), other.bytes_.data(), kKeyLen) == 0;
}

Hash sha256(ByteView data) {
    // Fails only when OpenSSL cannot run SHA-256 at all; the hash of zeros then matches
    // nothing the peer computes.
    return base::sha256(data).value_or(Hash{});
}

Hash hmac_sha256(ByteView key, ByteView data) {
    Hash out{};
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &len);
    return out;
}

bool equal_constant_time(ByteView a, ByteView b) {
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

base::expected<KeyPair, Failure> KeyPair::from_secret(const SecretKey& secret) {
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), kKeyLen));
    if (!key) return unexpected(Failure::Crypto);
    KeyPair pair;
    pair.secret = secret;
    std::size_t len = kKeyLen;
    if (EVP_PKEY_get_raw_public_key(key.get(), pair.pub.data(), &len) != 1 || len != kKeyLen) {
        return unexpected(Failure::Crypto);
    }
    return pair;
}

base::expected<KeyPair, Failure> KeyPair::generate() { return from_secret(SecretKey::random()); }

base::expected<SecretKey, Failure> dh(const SecretKey& local, const PublicKey& remote) {
    Pkey mine(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, local.data(), kKeyLen));
    Pkey theirs(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, remote.data(), kKeyLen));
    if (!mine || !theirs) return unexpected(Failure::BadKey);
    PkeyCtx ctx(EVP_PKEY_CTX_new(mine.get(), nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()) != 1) {
        return unexpected(Failure::BadKey);
    }
    SecretKey shared;
    std::size_t len = kKeyLen;
    // OpenSSL refuses a shared secret of zeros, which a low-order peer key yields.
    if (EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 || len != kKeyLen) return unexpected(Failure::BadKey);
    return shared;
}

void CipherState::initialize_key(const SecretKey& key) {
    k_ = key;
    has_key_ = true;
    n_ = 0;
}

base::expected<void, Failure> CipherState::encrypt_with_ad(ByteView ad, ByteView plaintext, Bytes& out) {
    if (!has_key_) {
        out.insert(out.end(), plaintext.begin(), plaintext.end());
        return {};
    }
    if (n_ == std::numeric_limits<std::uint64_t>::max()) return unexpected(Failure::NonceExhausted);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    auto iv = nonce_bytes(n_);
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, k_.data(), iv.data()) != 1) {
        return unexpected(Failure::Crypto);
    }
    int len = 0;
    if (!ad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, ad.data(), static_cast<int>(ad.size())) != 1) {
        return unexpected(Failure::Crypto);
    }
    const std::size_t start = out.size();
    out.resize(start + plaintext.size() + kTagLen);
    std::uint8_t* dst = out.data() + start;
    if (!plaintext.empty() &&
        EVP_EncryptUpdate(ctx.get(), dst, &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1) {
        out.resize(start);
        return unexpected(Failure::Crypto);
    }
    if (EVP_EncryptFinal_ex(ctx.get(), dst + plaintext.size(), &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagLen), dst + plaintext.size()) != 1) {
        out.resize(start);
        return unexpected(Failure::Crypto);
    }
    ++n_;
    return {};
}

base::expected<void, Failure> CipherState::decrypt_with_ad(ByteView ad, ByteView ciphertext, Bytes& out) {
    if (!has_key_) {
        out.insert(out.end(), ciphertext.begin(), ciphertext.end());
        return {};
    }
    if (n_ == std::numeric_limits<std::uint64_t>::max()) return unexpected(Failure::NonceExhausted);
    if (ciphertext.size() < kTagLen) return unexpected(Failure::TooShort);
    const std::size_t plain_len = ciphertext.size() - kTagLen;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    auto iv = nonce_bytes(n_);
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, k_.data(), iv.data()) != 1) {
        return unexpected(Failure::Crypto);
    }
    int len = 0;
    if (!ad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, ad.data(), static_cast<int>(ad.size())) != 1) {
        return unexpected(Failure::Crypto);
    }
    const std::size_t start = out.size();
    out.resize(start + plain_len);
    std::uint8_t* dst = out.data() + start;
    bool ok = plain_len == 0 ||
              EVP_DecryptUpdate(ctx.get(), dst, &len, ciphertext.data(), static_cast<int>(plain_len)) == 1;
    // The tag is only a ctrl input; OpenSSL does not write through the pointer.
    std::array<std::uint8_t, kTagLen> tag{};
    std::memcpy(tag.data(), ciphertext.data() + plain_len, kTagLen);
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagLen), tag.data()) == 1;
    ok = ok && EVP_DecryptFinal_ex(ctx.get(), dst + plain_len, &len) == 1;
    if (!ok) {
        wipe({dst, plain_len});
        out.resize(start);
        return unexpected(Failure::Decrypt);
    }
    ++n_;
    return {};
}

const Pattern& pattern_n() {
    static const Pattern p = make_pattern("N", {Token::S}, {{Token::E, Token::ES}}, true);
    return p;
}

const Pattern& pattern_nn() {
    static const Pattern p = make_pattern("NN", {}, {{Token::E}, {Token::E, Token::EE}}, false);
    return p;
}

const Pattern& pattern_nnpsk0() {
    static const Pattern p = make_pattern("NNpsk0", {}, {{Token::PSK, Token::E}, {Token::E, Token::EE}}, false);
    return p;
}

const Pattern& pattern_nnpsk2() {
    static const Pattern p = make_pattern("NNpsk2", {}, {{Token::E}, {Token::E, Token::EE, Token::PSK}}, false);
    return p;
}

std::string protocol_name(const Pattern& pattern) {
    std::string name = "Noise_";
    name.append(pattern.name).append("_25519_ChaChaPoly_SHA256");
    return name;
}

HandshakeState::HandshakeState(const Pattern& pattern, HandshakeOptions options)
    : pattern_(&pattern),
      role_(options.role),
      psks_(std::move(options.psks)),
      s_(std::move(options.s)),
      rs_(options.rs),
      fixed_e_(std::move(options.fixed_e)) {
    const std::string name = protocol_name(pattern);
    if (name.size() <= kHashLen) {
        std::memcpy(h_.data(), name.data(), name.size());
    } else {
        h_ = sha256({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
    }
    ck_ = SecretKey(h_);
    mix_hash(options.prologue);
    // Pre-messages carry static keys only: the initiator's, then the responder's.
    for (Token t : pattern.initiator_pre) {
        if (t != Token::S) continue;
        const PublicKey* key = role_ == Role::Initiator ? (s_ ? &s_->pub : nullptr) : (rs_ ? &*rs_ : nullptr);
        if (key != nullptr) mix_hash(*key);
    }
    for (Token t : pattern.responder_pre) {
        if (t != Token::S) continue;
        const PublicKey* key = role_ == Role::Responder ? (s_ ? &s_->pub : nullptr) : (rs_ ? &*rs_ : nullptr);
        if (key != nullptr) mix_hash(*key);
    }
}

bool HandshakeState::my_turn() const {
    const bool initiator_turn = next_ % 2 == 0;
    return initiator_turn == (role_ == Role::Initiator);
}

bool HandshakeState::has_psk_tokens() const {
    for (const auto& message : pattern_->messages) {
        for (Token t : message) {
            if (t == Token::PSK) return true;
        }
    }
    return false;
}

void HandshakeState::mix_hash(ByteView data) {
    std::vector<std::uint8_t> input(h_.begin(), h_.end());
    input.insert(input.end(), data.begin(), data.end());
    h_ = sha256(input);
}

void HandshakeState::mix_key(ByteView input_key_material) {
    SecretKey ck;
    SecretKey k;
    hkdf(ck_, input_key_material, &ck, &k, nullptr);
    ck_ = std::move(ck);
    cipher_.initialize_key(k);
}

void HandshakeState::mix_key_and_hash(ByteView input_key_material) {
    SecretKey ck;
    SecretKey temp_h;
    SecretKey k;
    hkdf(ck_, input_key_material, &ck, &temp_h, &k);
    ck_ = std::move(ck);
    mix_hash(temp_h.view());
    cipher_.initialize_key(k);
}

base::expected<void, Failure> HandshakeState::encrypt_and_hash(ByteView plaintext, Bytes& out) {
    const std::size_t start = out.size();
    RERUD_TRY(cipher_.encrypt_with_ad(h_, plaintext, out));
    mix_hash({out.data() + start, out.size() - start});
    return {};
}

base::expected<void, Failure> HandshakeState::decrypt_and_hash(ByteView ciphertext, Bytes& out) {
    RERUD_TRY(cipher_.decrypt_with_ad(h_, ciphertext, out));
    mix_hash(ciphertext);
    return {};
}

base::expected<void, Failure> HandshakeState::mix_dh(const SecretKey& local, const PublicKey& remote) {
    auto shared = RERUD_TRY(dh(local, remote));
    mix_key(shared.view());
    return {};
}

base::expected<void, Failure> HandshakeState::token_dh(Token token) {
    const bool initiator = role_ == Role::Initiator;
    if (token == Token::EE) {
        if (!e_ || !re_) return unexpected(Failure::MissingKey);
        return mix_dh(e_->secret, *re_);
    }
    // es: the initiator's ephemeral with the responder's static key.
    if (initiator) {
        if (!e_ || !rs_) return unexpected(Failure::MissingKey);
        return mix_dh(e_->secret, *rs_);
    }
    if (!s_ || !re_) return unexpected(Failure::MissingKey);
    return mix_dh(s_->secret, *re_);
}

base::expected<void, Failure> HandshakeState::next_psk() {
    if (psk_used_ >= psks_.size()) return unexpected(Failure::MissingKey);
    mix_key_and_hash(psks_[psk_used_++].view());
    return {};
}

base::expected<void, Failure> HandshakeState::write_message(ByteView payload, Bytes& out) {
    if (finished() || !my_turn()) return unexpected(Failure::OutOfTurn);
    const std::size_t start = out.size();
    for (Token t : pattern_->messages[next_]) {
        switch (t) {
            case Token::E: {
                if (fixed_e_) {
                    e_ = RERUD_TRY(KeyPair::from_secret(*fixed_e_));
                } else {
                    e_ = RERUD_TRY(KeyPair::generate());
                }
                out.insert(out.end(), e_->pub.begin(), e_->pub.end());
                mix_hash(e_->pub);
                if (has_psk_tokens()) mix_key(e_->pub);
                break;
            }
            case Token::S: {
                if (!s_) return unexpected(Failure::MissingKey);
                RERUD_TRY(encrypt_and_hash(s_->pub, out));
                break;
            }
            case Token::EE:
            case Token::ES: RERUD_TRY(token_dh(t)); break;
            case Token::PSK: RERUD_TRY(next_psk()); break;
        }
    }
    RERUD_TRY(encrypt_and_hash(payload, out));
    if (out.size() - start > kMaxMessageLen) {
        out.resize(start);
        return unexpected(Failure::TooLong);
    }
    ++next_;
    return {};
}

base::expected<void, Failure> HandshakeState::read_message(ByteView message, Bytes& payload, std::size_t max_payload) {
    if (finished() || my_turn()) return unexpected(Failure::OutOfTurn);
    if (message.size() > kMaxMessageLen) return unexpected(Failure::TooLong);
    std::size_t at = 0;
    for (Token t : pattern_->messages[next_]) {
        switch (t) {
            case Token::E: {
                if (message.size() - at < kKeyLen) return unexpected(Failure::TooShort);
                PublicKey re{};
                std::memcpy(re.data(), message.data() + at, kKeyLen);
                at += kKeyLen;
                re_ = re;
                mix_hash(re);
                if (has_psk_tokens()) mix_key(re);
                break;
            }
            case Token::S: {
                const std::size_t len = kKeyLen + (cipher_.has_key() ? kTagLen : 0);
                if (message.size() - at < len) return unexpected(Failure::TooShort);
                Bytes plain;
                RERUD_TRY(decrypt_and_hash(message.subspan(at, len), plain));
                at += len;
                PublicKey rs{};
                std::memcpy(rs.data(), plain.data(), kKeyLen);
                rs_ = rs;
                break;
            }
            case Token::EE:
            case Token::ES: RERUD_TRY(token_dh(t)); break;
            case Token::PSK: RERUD_TRY(next_psk()); break;
        }
    }
    const ByteView rest = message.subspan(at);
    const std::size_t tag = cipher_.has_key() ? kTagLen : 0;
    if (rest.size() < tag) return unexpected(Failure::TooShort);
    if (rest.size() - tag > max_payload) return unexpected(Failure::TooLong);
    RERUD_TRY(decrypt_and_hash(rest, payload));
    ++next_;
    return {};
}

base::expected<Transport, Failure> HandshakeState::split() const {
    if (!finished()) return unexpected(Failure::OutOfTurn);
    SecretKey k1;
    SecretKey k2;
    hkdf(ck_, {}, &k1, &k2, nullptr);
    Transport t;
    if (role_ == Role::Initiator) {
        t.send.initialize_key(k1);
        t.recv.initialize_key(k2);
    } else {
        t.send.initialize_key(k2);
        t.recv.initialize_key(k1);
    }
    return t;
}

}  // namespace rerud::remote::noise

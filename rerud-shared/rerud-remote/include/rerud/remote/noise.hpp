// The Noise protocol framework over OpenSSL 3, with X25519, ChaCha20-Poly1305 and SHA-256:
// the cipher, symmetric and handshake states of the framework and the handshake patterns the
// companion speaks. A phone session runs NNpsk0 (the phone starts, the pairing key is the
// pre-shared key); a sealed payload for another suite app is one-way N to that app's static key.
// NN and NNpsk2 complete the family the published test vectors cover.
//
// Every buffer that holds key material (private keys, chaining keys, cipher keys, pre-shared
// keys, shared secrets) is a SecretKey, wiped when it goes. Nothing here logs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/expected.hpp>

namespace rerud::remote::noise {

inline constexpr std::size_t kKeyLen = 32;   // X25519 keys, cipher keys, pre-shared keys
inline constexpr std::size_t kHashLen = 32;  // SHA-256
inline constexpr std::size_t kTagLen = 16;   // Poly1305
inline constexpr std::size_t kMaxMessageLen = 65535;

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using Hash = std::array<std::uint8_t, kHashLen>;
using PublicKey = std::array<std::uint8_t, kKeyLen>;

// Why a Noise step failed. The channel shows every one of them as one failed secure connection.
enum class Failure : std::uint8_t {
    BadKey,          // a public key OpenSSL refuses, or a shared secret of zeros
    Decrypt,         // authentication failed
    TooShort,        // a message shorter than its tokens and tag
    TooLong,         // above 65535 bytes, or a payload above the reader's room
    NonceExhausted,  // the 2^64 - 1 messages of one cipher are spent
    MissingKey,      // the pattern needs a key (static, remote static, pre-shared) not given
    OutOfTurn,       // a message written or read out of the pattern's order
    Crypto,          // any other OpenSSL failure
};
std::string_view failure_name(Failure f);

// 32 secret bytes, wiped on destruction and when moved from.
class SecretKey {
public:
    SecretKey() { bytes_.fill(0); }
    explicit SecretKey(ByteView bytes);  // exactly 32 bytes; shorter input is zero-padded
    static SecretKey random();           // from the operating system's secure random source
    SecretKey(const SecretKey& other) : bytes_(other.bytes_) {}
    SecretKey& operator=(const SecretKey& other);
    SecretKey(SecretKey&& other) noexcept;
    SecretKey& operator=(SecretKey&& other) noexcept;
    ~SecretKey();

    const std::uint8_t* data() const { return bytes_.data(); }
    std::uint8_t* data() { return bytes_.data(); }
    ByteView view() const { return {bytes_.data(), bytes_.size()}; }
    // Constant-time equality.
    bool operator==(const SecretKey& other) const;

private:
    std::array<std::uint8_t, kKeyLen> bytes_;
};

// Fills the buffer from the operating system's secure random source.
void random_bytes(std::span<std::uint8_t> out);
// Overwrites the bytes so the compiler cannot drop the write.
void wipe(std::span<std::uint8_t> bytes);

Hash sha256(ByteView data);
Hash hmac_sha256(ByteView key, ByteView data);
// Constant-time comparison of two equally long byte strings (false when the lengths differ).
bool equal_constant_time(ByteView a, ByteView b);

// An X25519 key pair.
struct KeyPair {
    SecretKey secret;
    PublicKey pub{};
    static base::expected<KeyPair, Failure> from_secret(const SecretKey& secret);
    // A fresh random key pair; fails only when the crypto library does.
    static base::expected<KeyPair, Failure> generate();
};
// X25519 shared secret; a secret of zeros (a low-order peer key) fails.
base::expected<SecretKey, Failure> dh(const SecretKey& local, const PublicKey& remote);

// A ChaCha20-Poly1305 cipher with its 64-bit message counter.
class CipherState {
public:
    void initialize_key(const SecretKey& key);
    bool has_key() const { return has_key_; }
    std::uint64_t nonce() const { return n_; }
    void set_nonce(std::uint64_t n) { n_ = n; }
    // Appends the ciphertext (plaintext + 16-byte tag) to out, or the plaintext itself when no
    // key is set. Advances the counter.
    base::expected<void, Failure> encrypt_with_ad(ByteView ad, ByteView plaintext, Bytes& out);
    // Appends the plaintext to out. The counter advances only on success.
    base::expected<void, Failure> decrypt_with_ad(ByteView ad, ByteView ciphertext, Bytes& out);

private:
    SecretKey k_;
    bool has_key_ = false;
    std::uint64_t n_ = 0;
};

enum class Token : std::uint8_t { E, S, EE, ES, PSK };

// A handshake pattern: pre-messages (keys known in advance) and message token lists, the
// first message from the initiator, then alternating.
struct Pattern {
    std::string_view name;
    std::vector<Token> initiator_pre;
    std::vector<Token> responder_pre;
    std::vector<std::vector<Token>> messages;
    bool one_way = false;
};
const Pattern& pattern_n();
const Pattern& pattern_nn();
const Pattern& pattern_nnpsk0();
const Pattern& pattern_nnpsk2();
// "Noise_" + the pattern's name + "_25519_ChaChaPoly_SHA256".
std::string protocol_name(const Pattern& pattern);

enum class Role : std::uint8_t { Initiator, Responder };

struct HandshakeOptions {
    Role role = Role::Initiator;
    Bytes prologue;
    std::vector<SecretKey> psks;        // used in the order the psk tokens come
    std::optional<KeyPair> s;           // our static key pair
    std::optional<PublicKey> rs;        // the peer's static key, known in advance
    std::optional<SecretKey> fixed_e;   // a fixed ephemeral private key (test vectors only)
};

// The two ciphers after the handshake, from this side's view.
struct Transport {
    CipherState send;
    CipherState recv;
};

class HandshakeState {
public:
    HandshakeState(const Pattern& pattern, HandshakeOptions options);

    // Processes the next message's tokens and appends them and the encrypted payload to out.
    base::expected<void, Failure> write_message(ByteView payload, Bytes& out);
    // Reads the next message; the decrypted payload, at most max_payload bytes, goes to payload.
    base::expected<void, Failure> read_message(ByteView message, Bytes& payload,
                                               std::size_t max_payload = kMaxMessageLen);
    bool finished() const { return next_ >= pattern_->messages.size(); }
    const Hash& handshake_hash() const { return h_; }
    // The transport ciphers; only once the handshake is finished.
    base::expected<Transport, Failure> split() const;

private:
    bool my_turn() const;
    void mix_hash(ByteView data);
    void mix_key(ByteView input_key_material);
    void mix_key_and_hash(ByteView input_key_material);
    base::expected<void, Failure> encrypt_and_hash(ByteView plaintext, Bytes& out);
    base::expected<void, Failure> decrypt_and_hash(ByteView ciphertext, Bytes& out);
    base::expected<void, Failure> mix_dh(const SecretKey& local, const PublicKey& remote);
    base::expected<void, Failure> token_dh(Token token);
    base::expected<void, Failure> next_psk();
    bool has_psk_tokens() const;

    const Pattern* pattern_;
    Role role_;
    std::size_t next_ = 0;
    std::size_t psk_used_ = 0;
    std::vector<SecretKey> psks_;
    SecretKey ck_;
    Hash h_{};
    CipherState cipher_;
    std::optional<KeyPair> s_;
    std::optional<KeyPair> e_;
    std::optional<PublicKey> rs_;
    std::optional<PublicKey> re_;
    std::optional<SecretKey> fixed_e_;
};

}  // namespace rerud::remote::noise

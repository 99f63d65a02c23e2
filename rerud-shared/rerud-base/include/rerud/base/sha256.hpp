// SHA-256 over OpenSSL: a hasher fed in pieces, and a helper for bytes at hand. Both give the
// 32 digest bytes, or Sha256Error when OpenSSL cannot make or run the digest (its context
// could not be allocated, or no provider offers SHA-256).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include <rerud/base/expected.hpp>

namespace rerud::base {

using Sha256Digest = std::array<std::uint8_t, 32>;

enum class Sha256Error : std::uint8_t {
    unavailable,  // "SHA-256 unavailable"
};
std::string_view to_text(Sha256Error error) noexcept;

class Sha256 {
public:
    // A hasher with nothing fed yet.
    static expected<Sha256, Sha256Error> start() noexcept;

    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    ~Sha256();

    // Feeds more bytes; a failure is kept for finish() to report.
    void update(std::string_view bytes) noexcept;
    void update(std::span<const std::uint8_t> bytes) noexcept;
    // The digest of everything fed since the start or the last finish; the hasher then starts
    // over with nothing fed.
    expected<Sha256Digest, Sha256Error> finish() noexcept;

private:
    explicit Sha256(void* context) noexcept : context_(context) {}
    void* context_ = nullptr;  // the EVP_MD_CTX
    bool failed_ = false;
};

// The digest of `bytes` in one call.
expected<Sha256Digest, Sha256Error> sha256(std::string_view bytes) noexcept;
expected<Sha256Digest, Sha256Error> sha256(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace rerud::base

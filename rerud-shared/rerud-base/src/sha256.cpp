#include <rerud/base/sha256.hpp>

#include <openssl/evp.h>

#include <utility>

namespace rerud::base {
namespace {

EVP_MD_CTX* sha256_context(void* context) noexcept { return static_cast<EVP_MD_CTX*>(context); }

}  // namespace

std::string_view to_text(Sha256Error error) noexcept {
    switch (error) {
        case Sha256Error::unavailable: return "SHA-256 unavailable";
    }
    return "SHA-256 unavailable";
}

expected<Sha256, Sha256Error> Sha256::start() noexcept {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr) return unexpected(Sha256Error::unavailable);
    if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context);
        return unexpected(Sha256Error::unavailable);
    }
    return Sha256(context);
}

Sha256::Sha256(Sha256&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)), failed_(std::exchange(other.failed_, false)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
    if (this != &other) {
        EVP_MD_CTX_free(sha256_context(context_));
        context_ = std::exchange(other.context_, nullptr);
        failed_ = std::exchange(other.failed_, false);
    }
    return *this;
}

Sha256::~Sha256() { EVP_MD_CTX_free(sha256_context(context_)); }

void Sha256::update(std::string_view bytes) noexcept {
    if (context_ == nullptr || EVP_DigestUpdate(sha256_context(context_), bytes.data(), bytes.size()) != 1) {
        failed_ = true;
    }
}

void Sha256::update(std::span<const std::uint8_t> bytes) noexcept {
    update(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

expected<Sha256Digest, Sha256Error> Sha256::finish() noexcept {
    Sha256Digest digest{};
    unsigned int size = 0;
    const bool done = context_ != nullptr && !failed_ &&
                      EVP_DigestFinal_ex(sha256_context(context_), digest.data(), &size) == 1 &&
                      size == digest.size();
    failed_ = context_ == nullptr || EVP_DigestInit_ex(sha256_context(context_), EVP_sha256(), nullptr) != 1;
    if (!done) return unexpected(Sha256Error::unavailable);
    return digest;
}

expected<Sha256Digest, Sha256Error> sha256(std::string_view bytes) noexcept {
    Sha256Digest digest{};
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
        size != digest.size()) {
        return unexpected(Sha256Error::unavailable);
    }
    return digest;
}

expected<Sha256Digest, Sha256Error> sha256(std::span<const std::uint8_t> bytes) noexcept {
    return sha256(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace rerud::base

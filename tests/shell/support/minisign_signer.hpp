#pragma once
// Test-side minisign: a fresh Ed25519 key pair with its public key file text, and signature file
// texts over given bytes in the prehashed or the older form, each as base64 as the update
// service carries them.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace brindlow::test {

inline std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

inline std::string as_text(const unsigned char* bytes, std::size_t size) {
    return {reinterpret_cast<const char*>(bytes), size};
}

class MinisignSigner {
  public:
    MinisignSigner() {
        if (sodium_init() < 0) std::abort();
        crypto_sign_keypair(public_key_.data(), secret_key_.data());
        randombytes_buf(key_id_.data(), key_id_.size());
    }

    // A signer with another key under the same key id: only the signature check can tell.
    MinisignSigner with_same_id_other_key() const {
        MinisignSigner other;
        other.key_id_ = key_id_;
        return other;
    }

    std::string public_key_base64() const {
        const std::string key = "Ed" + as_text(key_id_.data(), 8) + as_text(public_key_.data(), 32);
        return base64("untrusted comment: minisign public key " + id_hex() + "\n" + base64(key) +
                      "\n");
    }

    std::string sign_base64(std::string_view content, bool prehashed = true,
                            std::string trusted_comment = "timestamp:1700000000\tfile:setup.exe",
                            std::string_view tamper_comment = {}) const {
        std::array<unsigned char, 64> digest{};
        std::string_view signed_bytes = content;
        if (prehashed) {
            crypto_generichash(digest.data(), digest.size(),
                               reinterpret_cast<const unsigned char*>(content.data()),
                               content.size(), nullptr, 0);
            signed_bytes = std::string_view(reinterpret_cast<const char*>(digest.data()), 64);
        }
        std::array<unsigned char, 64> sig{};
        crypto_sign_detached(sig.data(), nullptr,
                             reinterpret_cast<const unsigned char*>(signed_bytes.data()),
                             signed_bytes.size(), secret_key_.data());
        const std::string global_input = as_text(sig.data(), 64) + trusted_comment;
        std::array<unsigned char, 64> global{};
        crypto_sign_detached(global.data(), nullptr,
                             reinterpret_cast<const unsigned char*>(global_input.data()),
                             global_input.size(), secret_key_.data());
        const std::string sig_line = std::string(prehashed ? "ED" : "Ed") +
                                     as_text(key_id_.data(), 8) + as_text(sig.data(), 64);
        const std::string shown_comment =
            tamper_comment.empty() ? trusted_comment : std::string(tamper_comment);
        return base64("untrusted comment: signature from minisign secret key\n" + base64(sig_line) +
                      "\ntrusted comment: " + shown_comment + "\n" +
                      base64(as_text(global.data(), 64)) + "\n");
    }

  private:
    std::string id_hex() const {
        static constexpr char digits[] = "0123456789ABCDEF";
        std::string out;
        for (auto it = key_id_.rbegin(); it != key_id_.rend(); ++it) {
            out += digits[*it >> 4];
            out += digits[*it & 15];
        }
        return out;
    }

    std::array<unsigned char, 8> key_id_{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key_{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key_{};
};

}  // namespace brindlow::test

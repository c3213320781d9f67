#pragma once
// minisign signatures over update packages. The public key and the signature arrive as base64 of
// their file texts: the key file's two lines (untrusted comment, key), the signature file's four
// (untrusted comment, signature, trusted comment, global signature). A signature is over the
// BLAKE2b-512 hash of the package ("ED", the form that can be checked while the package streams
// in) or over the package's bytes themselves ("Ed", the older form). The global signature binds
// the trusted comment to the signature.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace brindlow::shell {

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
    bool prehashed = true;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

std::expected<MinisignKey, std::string> parse_minisign_key(std::string_view base64_text);
std::expected<MinisignSignature, std::string> parse_minisign_signature(
    std::string_view base64_text);

// A signature made with another key is refused before any byte is downloaded.
std::expected<void, std::string> check_key_id(const MinisignKey& key,
                                              const MinisignSignature& signature);

// BLAKE2b-512 over the package as it streams in.
class PackageHasher {
  public:
    PackageHasher();
    void update(std::span<const std::uint8_t> bytes);
    std::array<std::uint8_t, 64> digest();

  private:
    alignas(64) std::array<std::uint8_t, 384> state_{};
};

// `signed_bytes` is the package's BLAKE2b-512 digest for a prehashed signature, the package's
// bytes for the older form. Checks the key id, the signature and the global signature.
std::expected<void, std::string> verify_minisign(const MinisignKey& key,
                                                 const MinisignSignature& signature,
                                                 std::span<const std::uint8_t> signed_bytes);

}  // namespace brindlow::shell

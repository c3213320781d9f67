/*
 * Decodes minisign keys and signatures and checks packages against them with libsodium. Parsing
 * peels two layers of base64: the outer one gives the file text, the inner ones the binary fields
 * on its lines. Sizes and algorithm letters are checked before fixed-size fields are cut out. A
 * prehashed package goes through the hasher first and its digest is what gets verified; otherwise
 * the package bytes are verified directly.
 */
#include "app/shell/update/minisign.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace brindlow::shell {

namespace {

// The hasher keeps libsodium's state in a plain 384-byte array and casts to it; a larger state
// would be written past the array's end.
static_assert(sizeof(crypto_generichash_state) <= 384);

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// sodium_init returns 0 on first success and 1 when already initialised, so both count as ready.
// The static makes the call happen once, even with several threads.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The division rounds down, so the extra 3 bytes cover a partial last group: 56 characters give a
// 45-byte buffer for 42 decoded bytes.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium can succeed after stopping at a foreign character, so the
    // end must also be compared with the end of the text. Blanks and line ends are skipped.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

// The lines of a decoded file text, without their line ends; a final empty line is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into the caller's text, so the decoded buffer must outlive them.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// Does no bounds check: callers must have checked that offset + N lies within the bytes.
template <std::size_t N>
std::array<std::uint8_t, N> take(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    std::array<std::uint8_t, N> out{};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
    return out;
}

std::string key_id_text(const KeyId& id) {
    // minisign shows the id as a little-endian 64-bit number in hexadecimal.
    std::string out;
    // The lowest byte is stored first, so reading from the back gives the usual order: bytes 01 02
    // 03 04 05 06 07 08 print as 0807060504030201.
    for (auto it = id.rbegin(); it != id.rend(); ++it) out += fmt::format("{:02X}", *it);
    return out;
}

}  // namespace

std::expected<MinisignKey, std::string> parse_minisign_key(std::string_view base64_text) {
    const auto file = decode_base64(base64_text);
    if (!file) return std::unexpected("the update public key is not base64");
    const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
    const auto lines = lines_of(text);
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix))
        return std::unexpected("the update public key is not a minisign public key");
    const auto key = decode_base64(lines[1]);
    // 42 bytes are 2 algorithm letters, an 8-byte key id at offset 2 and a 32-byte public key at
    // offset 10.
    if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd')
        return std::unexpected("the update public key is not an Ed25519 minisign key");
    return MinisignKey{take<8>(*key, 2), take<32>(*key, 10)};
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(
    std::string_view base64_text) {
    const auto file = decode_base64(base64_text);
    if (!file) return std::unexpected("the package signature is not base64");
    const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
    const auto lines = lines_of(text);
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) ||
        !lines[2].starts_with(trusted_prefix))
        return std::unexpected("the package signature is not a minisign signature");
    const auto sig = decode_base64(lines[1]);
    const auto global = decode_base64(lines[3]);
    // 74 bytes are 2 algorithm letters, the 8-byte key id and a 64-byte signature; the global
    // signature is 64 bytes with no header.
    if (!sig || sig->size() != 74 || !global || global->size() != 64)
        return std::unexpected("the package signature is not a minisign signature");
    MinisignSignature out;
    // The case of the second letter alone decides what verify_minisign must later be given: the
    // digest for D, the package bytes for d.
    if ((*sig)[0] == 'E' && (*sig)[1] == 'D')
        out.prehashed = true;
    else if ((*sig)[0] == 'E' && (*sig)[1] == 'd')
        out.prehashed = false;
    else
        return std::unexpected("the package signature uses an unknown algorithm");
    out.key_id = take<8>(*sig, 2);
    out.signature = take<64>(*sig, 10);
    // Copied into a string because the line is a view into a buffer that ends with this function.
    out.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    out.global_signature = take<64>(*global, 0);
    return out;
}

// The id is just a label for choosing a key; a match proves nothing until the signature itself is
// verified.
std::expected<void, std::string> check_key_id(const MinisignKey& key,
                                              const MinisignSignature& signature) {
    if (key.key_id == signature.key_id) return {};
    return std::unexpected(
        fmt::format("the package was signed with key {}, not with the update key {}",
                    key_id_text(signature.key_id), key_id_text(key.key_id)));
}

PackageHasher::PackageHasher() {
    // libsodium has to be initialised before its other functions are used.
    sodium_ready();
    crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_.data()), nullptr, 0,
                            crypto_generichash_BYTES_MAX);
}

void PackageHasher::update(std::span<const std::uint8_t> bytes) {
    crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_.data()),
                              bytes.data(), bytes.size());
}

// Finishes the hash state, so call it once, after the last update.
std::array<std::uint8_t, 64> PackageHasher::digest() {
    std::array<std::uint8_t, 64> out{};
    crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_.data()), out.data(),
                             out.size());
    return out;
}

std::expected<void, std::string> verify_minisign(const MinisignKey& key,
                                                 const MinisignSignature& signature,
                                                 std::span<const std::uint8_t> signed_bytes) {
    if (!sodium_ready()) return std::unexpected("the signature library could not start");
    if (auto same = check_key_id(key, signature); !same) return same;
    if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes.data(),
                                    signed_bytes.size(), key.public_key.data()) != 0)
        return std::unexpected("the package signature does not match the package");

    // The global signature covers the 64 signature bytes followed by the comment text without its
    // "trusted comment: " prefix, so the bytes must be joined in just this order.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.public_key.data()) != 0)
        return std::unexpected("the trusted comment of the package signature is not signed");
    return {};
}

}  // namespace brindlow::shell

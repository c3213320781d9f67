#include "app/shell/update/minisign.hpp"

#include <gtest/gtest.h>

#include <string>

#include "shell/support/minisign_signer.hpp"

namespace brindlow::shell {
namespace {

using test::MinisignSigner;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// What the facility does: the digest as the package streams in for the prehashed form, the
// bytes themselves for the older one.
std::expected<void, std::string> verify(const std::string& key_b64, const std::string& sig_b64,
                                        std::string_view package) {
    const auto key = parse_minisign_key(key_b64);
    if (!key) return std::unexpected(key.error());
    const auto sig = parse_minisign_signature(sig_b64);
    if (!sig) return std::unexpected(sig.error());
    if (!sig->prehashed) return verify_minisign(*key, *sig, bytes_of(package));
    PackageHasher hasher;
    for (std::size_t at = 0; at < package.size(); at += 7)  // in uneven steps
        hasher.update(bytes_of(package.substr(at, 7)));
    const auto digest = hasher.digest();
    return verify_minisign(*key, *sig, digest);
}

struct SignatureCase {
    const char* name;
    std::string key;
    std::string signature;
    std::string package;
    const char* error;  // nullptr: verified
};

TEST(Minisign, VerifiesPackagesAgainstTheUpdateKey) {
    const MinisignSigner signer;
    const MinisignSigner stranger;
    const MinisignSigner impostor = signer.with_same_id_other_key();
    const std::string package = "MZ installer bytes\x00\x01\x02 and more";
    const std::string key = signer.public_key_base64();

    const SignatureCase cases[] = {
        {"prehashed", key, signer.sign_base64(package), package, nullptr},
        {"legacy", key, signer.sign_base64(package, false), package, nullptr},
        {"empty package", key, signer.sign_base64(""), "", nullptr},
        {"another key", key, stranger.sign_base64(package), package, "signed with key"},
        {"another key, same id", key, impostor.sign_base64(package), package,
         "does not match the package"},
        {"tampered", key, signer.sign_base64(package), package + "!", "does not match the package"},
        {"tampered legacy", key, signer.sign_base64(package, false), "NZ" + package.substr(2),
         "does not match the package"},
        {"tampered comment", key,
         signer.sign_base64(package, true, "timestamp:1 file:setup.exe",
                            "timestamp:2 file:setup.exe"),
         package, "trusted comment"},
        {"not base64", key, "@@@", package, "not base64"},
        {"not a signature", key, test::base64("hello\nworld\n"), package,
         "not a minisign signature"},
        {"key not base64", "!!", signer.sign_base64(package), package, "not base64"},
        {"key not a key", test::base64("untrusted comment: x\nAAAA\n"), signer.sign_base64(package),
         package, "not an Ed25519 minisign key"},
    };
    for (const auto& c : cases) {
        const auto verified = verify(c.key, c.signature, c.package);
        if (c.error == nullptr) {
            EXPECT_TRUE(verified) << c.name << ": " << verified.error();
        } else {
            ASSERT_FALSE(verified) << c.name;
            EXPECT_NE(verified.error().find(c.error), std::string::npos)
                << c.name << ": " << verified.error();
        }
    }
}

TEST(Minisign, TheKeyIdIsCheckedBeforeAnyDownload) {
    const MinisignSigner signer;
    const MinisignSigner stranger;
    const auto key = parse_minisign_key(signer.public_key_base64());
    ASSERT_TRUE(key);
    EXPECT_EQ(signer.public_key_base64().size(), 152u);
    EXPECT_TRUE(check_key_id(*key, *parse_minisign_signature(signer.sign_base64("x"))));
    EXPECT_FALSE(check_key_id(*key, *parse_minisign_signature(stranger.sign_base64("x"))));
    EXPECT_FALSE(parse_minisign_signature(signer.sign_base64("x", false))->prehashed);
    EXPECT_TRUE(parse_minisign_signature(signer.sign_base64("x", true))->prehashed);
}

}  // namespace
}  // namespace brindlow::shell

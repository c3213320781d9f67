#include "app/shell/update/update_flow.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/update/update_mapped_file.hpp"
#include "core/intake/archive_tools.hpp"
#include "platform/filesystem.hpp"
#include "platform/opener.hpp"
#include "shell/support/minisign_signer.hpp"
#include "support/temp_dir.hpp"

namespace brindlow::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string program_bytes = std::string("MZ\x90\x00", 4) + "the new brindlow installer";

SemanticVersion version(std::string_view text) {
    return *parse_semantic_version(text);
}

std::string release_body(const std::string& version, const std::string& rest) {
    return R"({"version":")" + version + R"(",)" + rest + "}";
}

const std::string windows_entry =
    R"("platforms":{"windows-x86_64":{"url":"https://example.test/p.exe","signature":"c2ln"}})";

struct AnswerCase {
    const char* name;
    TransferOutcome outcome;
    std::string body;
    const char* expected;  // "none", the offered version, or a part of the reason
};

TEST(UpdateFlow, ACheckOffersOnlyANewerReleaseForThisProgram) {
    const AnswerCase cases[] = {
        {"transfer failed", std::unexpected("the update server stopped answering for 5 ms"), "",
         "stopped answering for 5 ms"},
        {"no content", 204, "", "none"},
        {"no content with a body", 204, "<html>", "none"},
        {"server error", 500, release_body("1.2.8", windows_entry), "answered HTTP 500"},
        {"redirect not followed", 302, "", "answered HTTP 302"},
        {"other success", 203, release_body("1.2.8", windows_entry), "1.2.8"},
        {"invalid body", 200, "<html>", "not JSON"},
        {"newer", 200, release_body("v1.2.8", windows_entry), "1.2.8"},
        {"same", 200, release_body("1.2.7", windows_entry), "none"},
        {"older", 200, release_body("1.2.6", windows_entry), "none"},
        {"pre-release of the next", 200, release_body("1.3.0-beta.1", windows_entry),
         "1.3.0-beta.1"},
        {"rebuilt release", 200, release_body("1.2.7+2", windows_entry), "1.2.7+2"},
        {"nested too deep", 200,
         release_body("1.2.8", windows_entry + R"(,"x":)" + std::string(100'000, '[') +
                                   std::string(100'000, ']')),
         "not a valid release description: it is nested deeper than"},
        {"empty signature", 200,
         release_body("1.2.8", R"("url":"https://example.test/p.exe","signature":"")"),
         "not a valid release description: the release has no `signature`"},
        {"other targets only", 200,
         release_body("1.2.8",
                      R"("platforms":{"darwin-aarch64":{"url":"https://x/a","signature":"s"}})"),
         "no package for windows-x86_64"},
        {"older, other targets only", 200,
         release_body("1.2.6",
                      R"("platforms":{"darwin-aarch64":{"url":"https://x/a","signature":"s"}})"),
         "none"},
    };
    for (const auto& c : cases) {
        const auto offer = read_check_answer(c.outcome, c.body, version("1.2.7"));
        const std::string expected = c.expected;
        if (expected == "none") {
            ASSERT_TRUE(offer) << c.name << ": " << offer.error();
            EXPECT_FALSE(*offer) << c.name;
        } else if (std::isdigit(static_cast<unsigned char>(expected[0]))) {
            ASSERT_TRUE(offer && *offer) << c.name;
            EXPECT_EQ((*offer)->release.version_text, expected) << c.name;
            EXPECT_EQ((*offer)->package.url, "https://example.test/p.exe") << c.name;
        } else {
            ASSERT_FALSE(offer) << c.name;
            EXPECT_NE(offer.error().find(expected), std::string::npos)
                << c.name << ": " << offer.error();
        }
    }
}

TEST(UpdateFlow, TheCheckAsksForThisProgramsTargetAndVersion) {
    UpdateSettings settings;
    settings.endpoint = "https://u.test/{{target}}/{{arch}}?v={{current_version}}";
    settings.current_version = "1.2.7";
    const auto check = plan_check(settings);
    ASSERT_TRUE(check) << check.error();
    EXPECT_EQ(check->url, "https://u.test/windows/x86_64?v=1.2.7");
    EXPECT_EQ(check->current.text(), "1.2.7");
    EXPECT_EQ(update_user_agent(settings), "brindlow-updater/1.2.7");

    settings.current_version = "seven";
    EXPECT_EQ(plan_check(settings).error(), "the program's version is invalid");
}

TEST(UpdateFlow, AnOfferIsKeptUnderTheIdItsHandleCarries) {
    UpdateSettings settings;
    settings.current_version = "1.2.7";
    UpdateOffers offers;
    const auto answer = [&](TransferOutcome outcome, const std::string& body) {
        return answer_check(offers, settings, version("1.2.7"), outcome, body);
    };

    const CommandAnswer none = answer(204, "");
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(none.text, "null");
    const CommandAnswer failed = answer(404, "gone");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.text, "update check failed: the update server answered HTTP 404");

    const CommandAnswer first = answer(200, release_body("1.2.8", windows_entry));
    ASSERT_TRUE(first.ok) << first.text;
    const json handle = json::parse(first.text);
    EXPECT_EQ(handle, (json{{"available", true},
                            {"version", "1.2.8"},
                            {"currentVersion", "1.2.7"},
                            {"date", nullptr},
                            {"body", nullptr},
                            {"rawJson", json::parse(release_body("1.2.8", windows_entry))},
                            {"rid", 1}}));
    const json second = json::parse(
        answer(200,
               release_body("1.2.9", windows_entry +
                                         R"(,"notes":"Faster","pub_date":"2024-05-01T12:30:45Z")"))
            .text);
    EXPECT_EQ(second["rid"], 2);
    EXPECT_EQ(second["body"], "Faster");
    EXPECT_EQ(second["date"], "2024-05-01T12:30:45Z");

    EXPECT_EQ(offers.find({{"rid", 1}})->release.version_text, "1.2.8");
    EXPECT_EQ(offers.find({{"rid", 2}})->release.version_text, "1.2.9");
    for (const json& args : {json{{"rid", 3}}, json{{"rid", "1"}}, json{{"rid", 1.0}},
                             json::object(), json(), json::array({1})})
        EXPECT_FALSE(offers.find(args)) << args.dump();
}

class UpdateDownloadTest : public ::testing::Test {
  protected:
    UpdateDownloadTest() {
        settings.public_key = signer.public_key_base64();
        settings.current_version = "1.2.7";
    }

    // Offers a release whose package carries `signature`; the page's arguments for it.
    json offer(const std::string& signature) {
        const json entry{{"url", "https://example.test/p.exe"}, {"signature", signature}};
        const json body{{"version", "1.2.8"}, {"platforms", {{"windows-x86_64", entry}}}};
        const CommandAnswer answer =
            answer_check(offers, settings, version("1.2.7"), 200, body.dump());
        EXPECT_TRUE(answer.ok) << answer.text;
        return {{"rid", json::parse(answer.text)["rid"]}};
    }

    test::MinisignSigner signer;
    UpdateSettings settings;
    UpdateOffers offers;
};

TEST_F(UpdateDownloadTest, NothingIsDownloadedWithoutAnOfferAKeyAndASignatureOfThatKey) {
    const test::MinisignSigner stranger;
    struct Case {
        const char* name;
        std::string public_key;
        std::string signature;
        bool known_handle;
        const char* reason;  // nullptr: the download may start
    };
    const std::string signature = signer.sign_base64(program_bytes);
    const Case cases[] = {
        {"all in order", settings.public_key, signature, true, nullptr},
        {"unknown handle", settings.public_key, signature, false,
         "no update of this run has that handle"},
        {"no key in this build", "", signature, false, "no update of this run has that handle"},
        {"no key in this build, known handle", "", signature, true,
         "this build has no update public key"},
        {"key not base64", "@@", signature, true, "the update public key is not base64"},
        {"signature not minisign", settings.public_key, "c2ln", true,
         "the package signature is not a minisign signature"},
        {"signed with another key", settings.public_key, stranger.sign_base64(program_bytes), true,
         "the package was signed with key"},
    };
    for (const auto& c : cases) {
        const json args = c.known_handle ? offer(c.signature) : json{{"rid", 99}};
        settings.public_key = c.public_key;
        const auto plan = plan_download(offers, settings, args);
        settings.public_key = signer.public_key_base64();
        if (c.reason == nullptr) {
            ASSERT_TRUE(plan) << c.name << ": " << plan.error();
            EXPECT_TRUE(plan->signature.prehashed) << c.name;
            EXPECT_EQ(plan->key.key_id, plan->signature.key_id) << c.name;
            EXPECT_EQ(plan->offer.package.url, "https://example.test/p.exe") << c.name;
        } else {
            ASSERT_FALSE(plan) << c.name;
            EXPECT_TRUE(plan.error().starts_with(c.reason)) << c.name << ": " << plan.error();
        }
    }
}

TEST(UpdateFlow, APackageCountsOnlyWhenItsTransferSucceededAndEveryByteWasWritten) {
    EXPECT_TRUE(check_package_transfer(200, true));
    EXPECT_TRUE(check_package_transfer(206, true));
    EXPECT_EQ(check_package_transfer(200, false).error(),
              "the package could not be written to disk");
    EXPECT_EQ(check_package_transfer(404, true).error(), "the package server answered HTTP 404");
    EXPECT_EQ(
        check_package_transfer(std::unexpected("the answer is larger than 9 bytes"), true).error(),
        "the answer is larger than 9 bytes");
}

TEST(UpdateFlow, ABodyShorterThanItsDeclaredLengthWasCutShort) {
    const struct {
        std::optional<std::int64_t> declared;
        std::int64_t received;
        const char* failure;  // nullptr: whole
    } cases[] = {
        {std::nullopt, 0, nullptr},  // no length declared: a chunked body ends when it ends
        {std::nullopt, 5000, nullptr},
        {0, 0, nullptr},
        {30, 30, nullptr},
        {30, 29, "the download was cut short after 29 of its 30 bytes"},
        {30, 0, "the download was cut short after 0 of its 30 bytes"},
    };
    for (const auto& c : cases) {
        const auto whole = check_body_length(c.declared, c.received);
        if (c.failure == nullptr) {
            EXPECT_TRUE(whole) << c.received << ": " << whole.error();
        } else {
            ASSERT_FALSE(whole) << c.received;
            EXPECT_EQ(whole.error(), c.failure);
        }
    }
}

TEST(UpdateFlow, ACheckHasAMinuteAndAPackageTimeForItsDeclaredSizeUpToACeiling) {
    using namespace std::chrono_literals;
    const UpdateSettings settings;  // the program's own
    const TransferDeadline check = release_deadline(settings);
    const TransferDeadline package = package_deadline(settings);
    constexpr std::int64_t mib = 1024 * 1024;
    const struct {
        const char* name;
        TransferDeadline deadline;
        std::optional<std::int64_t> declared;
        std::chrono::milliseconds whole;
    } cases[] = {
        {"check, no length", check, std::nullopt, 60s},
        {"check, a large length", check, 900 * mib, 60s},
        {"package, before its head", package, std::nullopt, 4h},
        {"package, empty", package, 0, 60s},
        {"package of 32 KiB", package, 32 * 1024, 61s},
        {"package of 48 KiB", package, 48 * 1024, 61500ms},
        {"package of 50 MiB", package, 50 * mib, 60s + 1600s},
        {"package of 1 GiB", package, 1024 * mib, 4h},
        {"package of the largest length", package, std::numeric_limits<std::int64_t>::max(), 4h},
    };
    EXPECT_EQ(check.head, 60s);
    EXPECT_EQ(package.head, 60s);
    for (const auto& c : cases) EXPECT_EQ(c.deadline.whole(c.declared), c.whole) << c.name;
    EXPECT_EQ(deadline_failure(4000ms),
              "the update server did not send its whole answer within 4000 ms");
}

std::array<std::uint8_t, 64> digest_of(std::string_view bytes) {
    PackageHasher hasher;
    hasher.update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return hasher.digest();
}

TEST_F(UpdateDownloadTest, OnlyAPackageThatMatchesItsSignatureBecomesAnInstaller) {
    const std::string zip = test::make_zip(
        {test::stored("readme.txt", "read me"), test::stored("brindlow-setup.exe", program_bytes)});
    struct Case {
        const char* name;
        std::string package;  // on disk
        std::string signature;
        const char* outcome;  // the installer's path in the folder, or a part of the reason
    };
    const Case cases[] = {
        {"program", program_bytes, signer.sign_base64(program_bytes), "installer.exe"},
        {"program, older form", program_bytes, signer.sign_base64(program_bytes, false),
         "installer.exe"},
        {"zip", zip, signer.sign_base64(zip), "unpacked/brindlow-setup.exe"},
        {"zip, older form", zip, signer.sign_base64(zip, false), "unpacked/brindlow-setup.exe"},
        {"tampered", program_bytes + "x", signer.sign_base64(program_bytes),
         "does not match the package"},
        {"tampered, older form", program_bytes + "x", signer.sign_base64(program_bytes, false),
         "does not match the package"},
        {"empty, older form", "", signer.sign_base64("", false), "invalid format"},
        {"trusted comment altered", program_bytes,
         signer.sign_base64(program_bytes, true, "timestamp:1", "timestamp:2"), "trusted comment"},
        {"same id, other key", program_bytes,
         signer.with_same_id_other_key().sign_base64(program_bytes), "does not match the package"},
    };
    const std::vector<std::string> own{"--minimized", "D:\\My Games"};
    for (const auto& c : cases) {
        test::TempDir folder;
        const fs::path package = folder / "package.download";
        test::write_file(package, c.package);
        const auto plan = plan_download(offers, settings, offer(c.signature));
        ASSERT_TRUE(plan) << c.name << ": " << plan.error();
        const auto command =
            prepare_update_installer(*plan, digest_of(c.package), package, folder.path(), own);
        const std::string outcome = c.outcome;
        if (outcome.ends_with(".exe")) {
            ASSERT_TRUE(command) << c.name << ": " << command.error();
            EXPECT_EQ(fs::path(command->program), folder / outcome) << c.name;
            EXPECT_EQ(command->arguments, (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS",
                                                                    "--minimized", "D:\\My Games"}))
                << c.name;
            EXPECT_EQ(test::read_file(command->program), program_bytes) << c.name;
        } else {
            ASSERT_FALSE(command) << c.name;
            EXPECT_NE(command.error().find(outcome), std::string::npos)
                << c.name << ": " << command.error();
        }
    }
}

TEST_F(UpdateDownloadTest, AnOlderFormPackageThatIsGoneIsRefused) {
    test::TempDir folder;
    const auto plan =
        plan_download(offers, settings, offer(signer.sign_base64(program_bytes, false)));
    ASSERT_TRUE(plan);
    const auto command = prepare_update_installer(*plan, digest_of(program_bytes),
                                                  folder / "package.download", folder.path(), {});
    ASSERT_FALSE(command);
    EXPECT_EQ(command.error(), "the downloaded package could not be read");
}

struct Started {
    std::vector<std::string> events;
    std::optional<CommandAnswer> answer;
};

Started start(const UpdateSettings& settings, platform::RecordingOpener& opener) {
    Started out;
    const platform::ScopedOpener scope(opener);
    start_update_installer(
        {"C:\\Temp\\brindlow-update-x\\installer.exe", {"/P"}, "/P"}, settings,
        [&] { out.events.push_back("keep folder"); },
        [&](int code) { out.events.push_back("exit " + std::to_string(code)); },
        [&](CommandAnswer a) {
            out.events.push_back("answer");
            out.answer = a;
        });
    return out;
}

TEST(UpdateFlow, TheProgramEndsOnlyOnceTheInstallerRunsAndItsFolderIsKept) {
    UpdateSettings settings;
    platform::RecordingOpener opener;

    opener.set_fail(true);
    settings.exit_after_install = true;
    const Started refused = start(settings, opener);
    EXPECT_EQ(refused.events, std::vector<std::string>{"answer"});
    EXPECT_FALSE(refused.answer->ok);
    EXPECT_TRUE(refused.answer->text.starts_with("update install failed: "))
        << refused.answer->text;

    opener.set_fail(false);
    const Started ending = start(settings, opener);
    EXPECT_EQ(ending.events, (std::vector<std::string>{"keep folder", "exit 0"}));
    ASSERT_EQ(opener.started().size(), 1u);
    EXPECT_EQ(opener.started()[0].program, "C:\\Temp\\brindlow-update-x\\installer.exe");

    settings.exit_after_install = false;
    const Started staying = start(settings, opener);
    EXPECT_EQ(staying.events, (std::vector<std::string>{"keep folder", "answer"}));
    EXPECT_TRUE(staying.answer->ok);
    EXPECT_EQ(staying.answer->text, "null");
}

TEST(UpdateFlow, FailuresNameTheStepAndUnknownOperationsAreNotAvailable) {
    EXPECT_EQ(update_failure(update_install_failed, "why").text, "update install failed: why");
    EXPECT_EQ(update_operation_unavailable("relaunch").text,
              "plugin:updater|relaunch is not available");
    EXPECT_FALSE(update_operation_unavailable("relaunch").ok);
    EXPECT_EQ(update_value(json{{"a", "\xff"}}).text, "{\"a\":\"\xEF\xBF\xBD\"}");
}

TEST(UpdateMappedFile, MapsTheFileBytesAndNothingForAnEmptyOrMissingFile) {
    test::TempDir dir;
    const fs::path file =
        dir.path() / platform::path_from_text("paquet-\xC3\xA9t\xC3\xA9.download");
    const std::string bytes = program_bytes + std::string(70'000, 'x');
    test::write_file(file, bytes);
    {
        const auto mapped = MappedFile::map(file);
        ASSERT_TRUE(mapped);
        const auto view = mapped->bytes();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.data()), view.size()), bytes);
    }
    // Unmapped again: the file can go, as the download's folder does after a failure.
    EXPECT_TRUE(fs::remove(file));

    test::write_file(dir / "empty", "");
    const auto empty = MappedFile::map(dir / "empty");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->bytes().empty());

    EXPECT_EQ(MappedFile::map(dir / "missing").error(), MapFailure::open);
}

}  // namespace
}  // namespace brindlow::shell

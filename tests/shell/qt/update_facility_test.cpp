/*
 * Runs UpdateFacility against a local HTTPS server, from the check for a release to the start of
 * its installer. A test adjusts the settings, routes canned answers on the server and then sends
 * operations through the fixture; the first one builds the facility. A successful check yields a
 * handle whose rid is passed to download_and_install. Outcomes are read from the answer text, the
 * commands recorded by the opener, the requests the server saw and the exit code.
 */
#include "app/shell/qt/update_facility.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/intake/archive_tools.hpp"
#include "platform/opener.hpp"
#include "shell/qt/loopback_https.hpp"
#include "shell/qt/qt_app.hpp"
#include "shell/support/minisign_signer.hpp"
#include "support/temp_dir.hpp"

namespace brindlow::shell {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using qt_test::Canned;
using qt_test::event_came;
using qt_test::LoopbackHttps;

// The explicit length 4 keeps the zero byte, at which a QByteArray built from the bare literal
// would stop. With the 26 characters of text the program is 30 bytes long.
const QByteArray program_bytes = QByteArray("MZ\x90\x00", 4) + "the new brindlow installer";

// Longer than a request may take under the facility's own limits (a connection, then silence),
// so a request the server lets hang still gets the facility's answer.
constexpr auto answer_limit = std::chrono::minutes(3);

// Holds one server, signer and facility per test. Members are initialised in declaration order and
// destroyed in reverse, so their order here matters.
class UpdateFacilityTest : public ::testing::Test {
  protected:
    UpdateFacilityTest() {
        settings.endpoint = server.url("/api/updates/latest");
        settings.public_key = signer.public_key_base64();
        settings.current_version = "1.2.7";
        settings.extra_ca_file = qt_test::test_tls().ca_file.toStdString();
        // The connection and silence limits stay the program's own: only the tests of those
        // limits shorten them, against a server that stalls on purpose.
        settings.max_release_bytes = 4096;
        // Small size limits let the tests exceed them with a few kilobytes: 5000 bytes of notes
        // against 4096, and a package of 71680 bytes against 65536.
        settings.max_package_bytes = 64 * 1024;
    }

    // Built on first use, so a test has to change the settings before its first request. Later
    // requests reach the same object, which is how an offer from a check is still known when the
    // install asks for it.
    UpdateFacility& facility() {
        if (!facility_)
            facility_.emplace(settings, std::vector<std::string>{"--minimized", "D:\\My Games"},
                              [this](int code) { exit_code = code; });
        return *facility_;
    }

    // One request of the page; the answer, or none when the program ended instead.
    std::optional<CommandAnswer> call(const char* operation, const json& args = json::object()) {
        std::optional<CommandAnswer> answer;
        facility().handle("updater", operation, args, [&](CommandAnswer a) { answer = a; });
        // A started install may end the program instead of answering, so either event ends the
        // wait. The exit code is not reset, so a request made after it was set would no longer
        // wait for its answer.
        EXPECT_TRUE(event_came([&] { return answer.has_value() || exit_code.has_value(); },
                               std::string("the answer to updater|") + operation, answer_limit));
        return answer;
    }

    // Routes a release description whose package address points back at this server. The signature
    // is passed in as it stands, so a test can offer one that does not fit the package.
    void serve_release(const std::string& version, const std::string& package_path,
                       const std::string& signature, const std::string& extra = "") {
        const json platform{{"url", server.url(package_path)}, {"signature", signature}};
        json release = json::parse(R"({"notes":"Faster installs"})");
        release["version"] = version;
        release["platforms"] = {{"windows-x86_64", platform}};
        // Applied last, so a top-level key in the extra text is added or replaces the one set
        // above.
        if (!extra.empty()) release.update(json::parse(extra));
        server.route("/api/updates/latest", {200, QByteArray::fromStdString(release.dump())});
    }

    // Checks, expecting an offer, and returns its handle.
    json offered() {
        const auto answer = call("check");
        EXPECT_TRUE(answer && answer->ok) << (answer ? answer->text : "no answer");
        // The expectation above does not end the function, so this keeps a failure text from being
        // parsed as JSON.
        if (!answer || !answer->ok) return json();
        return json::parse(answer->text);
    }

    QCoreApplication& app = qt_test::qt_app();  // before the server's sockets
    LoopbackHttps server;
    test::MinisignSigner signer;
    UpdateSettings settings;
    std::optional<int> exit_code;
    // Commands the facility starts are collected here, where the tests count and inspect them. The
    // scope below refers to this object, so it has to be declared after it.
    platform::RecordingOpener opener;
    platform::ScopedOpener opener_scope{opener};

  private:
    // Declared last and so destroyed first, while the exit code its callback writes to, the server
    // and the opener still exist.
    std::optional<UpdateFacility> facility_;
};

// The first character of the outcome picks the kind of check: a digit means an offered version,
// and other text except "none" means a failure. A failure text listed here must therefore not
// begin with a digit.
struct CheckCase {
    const char* name;
    Canned answer;
    const char* outcome;  // "none", an offered version, or a part of the failure text
};

// The rest is pasted in as raw JSON members after a comma, so it must not be empty if the result
// is to parse. For example, "1.2.7" with the rest "a":1 gives {"version":"1.2.7","a":1}.
QByteArray body(const std::string& version, const std::string& rest) {
    return QByteArray::fromStdString(R"({"version":")" + version + R"(",)" + rest + "}");
}

TEST_F(UpdateFacilityTest, ChecksTheServiceAndOffersOnlyANewerRelease) {
    // The cases only check and never install, so nothing has to answer at this package address.
    const std::string entry =
        R"("platforms":{"windows-x86_64":{"url":"https://127.0.0.1:1/p.exe","signature":"c2ln"}})";
    // The running version is 1.2.7. A leading v is dropped from the offered version, a pre-release
    // of a higher version is offered, and build metadata counts as newer: 1.2.7+2 is offered
    // although 1.2.7 is not.
    const CheckCase cases[] = {
        {"no content", {204, ""}, "none"},
        {"server error", {500, "oops"}, "answered HTTP 500"},
        {"not found", {404, "gone"}, "answered HTTP 404"},
        {"invalid body", {200, "<html>"}, "not JSON"},
        {"newer", {200, body("v1.2.8", entry)}, "1.2.8"},
        {"same", {200, body("1.2.7", entry)}, "none"},
        {"older", {200, body("1.2.6", entry)}, "none"},
        {"pre-release", {200, body("1.3.0-beta.1", entry)}, "1.3.0-beta.1"},
        {"build metadata", {200, body("1.2.7+2", entry)}, "1.2.7+2"},
        {"missing platform entry",
         {200,
          body("1.2.8", R"("platforms":{"darwin-aarch64":{"url":"https://x/a","signature":"s"}})")},
         "no package for windows-x86_64"},
        {"missing signature",
         {200, body("1.2.8", R"("url":"https://127.0.0.1:1/p.exe")")},
         "has no `signature`"},
        {"bad date", {200, body("1.2.8", entry + R"(,"pub_date":"yesterday")")}, "RFC 3339"},
        {"too large",
         {200, body("1.2.8", entry + R"(,"notes":")" + std::string(5000, 'n') + "\"")},
         "larger than 4096 bytes"},
    };
    for (const auto& c : cases) {
        // The route is replaced for each case while the facility stays the same, so a failed check
        // must not spoil the next one.
        server.route("/api/updates/latest", c.answer);
        const auto answer = call("check");
        ASSERT_TRUE(answer) << c.name;
        const std::string outcome = c.outcome;
        if (outcome == "none") {
            // Having no newer release is a success with the JSON value null, not an error.
            EXPECT_TRUE(answer->ok) << c.name << ": " << answer->text;
            EXPECT_EQ(answer->text, "null") << c.name;
        } else if (std::isdigit(static_cast<unsigned char>(outcome[0]))) {
            ASSERT_TRUE(answer->ok) << c.name << ": " << answer->text;
            const json handle = json::parse(answer->text);
            EXPECT_EQ(handle["available"], true) << c.name;
            EXPECT_EQ(handle["version"], outcome) << c.name;
            EXPECT_EQ(handle["currentVersion"], "1.2.7") << c.name;
        } else {
            EXPECT_FALSE(answer->ok) << c.name;
            EXPECT_NE(answer->text.find(outcome), std::string::npos)
                << c.name << ": " << answer->text;
        }
    }
    ASSERT_FALSE(server.requests().empty());
    // The headers are looked for with the line break before them, so a match has to start at the
    // beginning of a header line. The user agent carries the running version from the settings.
    const QByteArray& first = server.requests().front();
    EXPECT_TRUE(first.startsWith("GET /api/updates/latest HTTP/1.1")) << first.toStdString();
    EXPECT_TRUE(first.contains("\r\nAccept: application/json")) << first.toStdString();
    EXPECT_TRUE(first.contains("\r\nUser-Agent: brindlow-updater/1.2.7")) << first.toStdString();
}

TEST_F(UpdateFacilityTest, TheHandleCarriesDateNotesAndTheWholeDescription) {
    // The date comes in through the extra text, while the notes are the ones serve_release puts in
    // by default.
    serve_release("1.2.8", "/p.exe", "c2ln", R"({"pub_date":"2024-05-01T12:30:45Z"})");
    const json handle = offered();
    EXPECT_EQ(handle["date"], "2024-05-01T12:30:45Z");
    EXPECT_EQ(handle["body"], "Faster installs");
    EXPECT_EQ(handle["rawJson"]["version"], "1.2.8");
    // The page sends this number back to name the offer it wants installed.
    EXPECT_TRUE(handle["rid"].is_number_integer());
}

TEST_F(UpdateFacilityTest, AServerThatNeverCompletesTheHandshakeTimesOut) {
    qt_test::SilentServer silent;
    // Replaces the fixture's own server as the endpoint, which works because the facility is not
    // built until the call below.
    settings.endpoint = silent.url("/api/updates/latest");
    settings.connect_timeout = 500ms;
    const auto answer = call("check");
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_NE(answer->text.find("no connection to the update server within 500 ms"),
              std::string::npos)
        << answer->text;
}

TEST_F(UpdateFacilityTest, AServiceThatStopsAnsweringTimesOut) {
    settings.transfer_timeout = 500ms;
    // The true makes the server stall after the connection is made, so the silence limit ends the
    // request and not the connection limit.
    server.route("/api/updates/latest", {200, "", true});
    const auto answer = call("check");
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_NE(answer->text.find("stopped answering for 500 ms"), std::string::npos) << answer->text;
}

TEST_F(UpdateFacilityTest, AnAnswerThatTricklesFailsAtTheCheckDeadline) {
    settings.release_deadline = 1s;  // the silence limit stays far beyond one byte's wait
    // The address alone holds 600 filler characters, so at 100 ms a byte the body needs over a
    // minute against a deadline of one second. Bytes keep arriving, so the silence limit cannot be
    // what ends it.
    Canned trickled{200, body("1.2.8", R"("url":"https://example.com/)" + std::string(600, 'x') +
                                           R"(","signature":"s")")};
    trickled.trickle_ms = 100;
    server.route("/api/updates/latest", trickled);
    const auto answer = call("check");
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->text,
              "update check failed: the update server did not send its whole answer within "
              "1000 ms");
}

TEST_F(UpdateFacilityTest, AServerWithAnotherAuthorityIsNotTrusted) {
    // Without this file the authority behind the test server's certificate is unknown. The 204
    // routed below would count as a successful check, so a failure shows that the connection
    // itself was refused.
    settings.extra_ca_file.clear();
    server.route("/api/updates/latest", {204, ""});
    const auto answer = call("check");
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_NE(answer->text.find("could not be reached"), std::string::npos) << answer->text;
}

// The private folder a started installer lies in (the download kept it for the installer).
std::filesystem::path download_folder_of(const std::string& program) {
    std::filesystem::path p(program);
    // Walks up by the folder's name prefix, so it does not matter how deep below it the installer
    // lies.
    while (p.has_parent_path() && !p.filename().string().starts_with("brindlow-update-"))
        p = p.parent_path();
    return p;
}

// The signing function gets the fixture's signer and the package, but may ignore either: one case
// signs with a stranger's key, another signs bytes that differ from those served.
struct InstallCase {
    const char* name;
    QByteArray package;
    std::function<std::string(const test::MinisignSigner&, const QByteArray&)> sign;
    const char* outcome;  // "installer.exe", the installer's file name, or a failure text part
};

// Uses the signer's default form; the case for the older form passes false instead.
std::string sign_prehashed(const test::MinisignSigner& s, const QByteArray& p) {
    return s.sign_base64(p.toStdString());
}

TEST_F(UpdateFacilityTest, InstallsOnlyAVerifiedPackageAndStartsTheVerifiedFile) {
    const test::MinisignSigner stranger;
    // The signature covers the zip as served, not the program in it. The text file shows that
    // other entries do not get in the way, while two programs leave no single one to choose.
    const QByteArray zip = QByteArray::fromStdString(test::make_zip(
        {test::stored("README.txt", "read me"),
         test::stored("brindlow_1.2.8_x64-setup.exe", program_bytes.toStdString())}));
    const QByteArray two = QByteArray::fromStdString(
        test::make_zip({test::stored("a.exe", program_bytes.toStdString()),
                        test::stored("b.exe", program_bytes.toStdString())}));
    // The page of HTML carries a valid signature and is still refused, so a good signature alone
    // does not make a package installable.
    const InstallCase cases[] = {
        {"program", program_bytes, sign_prehashed, "installer.exe"},
        {"program, older signature form", program_bytes,
         [](const auto& s, const QByteArray& p) { return s.sign_base64(p.toStdString(), false); },
         "installer.exe"},
        {"zip holding one installer", zip, sign_prehashed, "brindlow_1.2.8_x64-setup.exe"},
        {"zip holding two installers", two, sign_prehashed, "exactly one is expected"},
        {"wrong key", program_bytes,
         [&](const auto&, const QByteArray& p) { return stranger.sign_base64(p.toStdString()); },
         "signed with key"},
        {"tampered package", program_bytes,
         [](const auto& s, const QByteArray& p) { return s.sign_base64(p.toStdString() + "x"); },
         "does not match the package"},
        {"body that is no installer", "<html>maintenance</html>", sign_prehashed, "invalid format"},
        {"too large", QByteArray(70 * 1024, 'M'), sign_prehashed, "larger than 65536 bytes"},
    };
    for (const auto& c : cases) {
        // The distance from the start of the array is the case's index, giving each package its
        // own path: /pkg/0, /pkg/1 and so on.
        const std::string path = "/pkg/" + std::to_string(&c - cases);
        server.route(QByteArray::fromStdString(path), {200, c.package});
        serve_release("1.2.8", path, c.sign(signer, c.package));
        // Each case needs a fresh check, because the path and signature of its package reach the
        // facility through the release description.
        const json handle = offered();
        // The opener keeps its records across cases, so each case compares with the count from
        // just before its own install.
        const std::size_t started_before = opener.started().size();
        const auto answer = call("download_and_install", {{"rid", handle["rid"]}});
        ASSERT_TRUE(answer) << c.name;
        EXPECT_FALSE(exit_code) << c.name;  // this build's install returns
        const std::string outcome = c.outcome;
        // Successful cases are told apart by their outcome text, so a failure text listed above
        // must neither begin with "installer" nor end in ".exe".
        if (outcome.find("installer") == 0 || outcome.ends_with(".exe")) {
            ASSERT_TRUE(answer->ok) << c.name << ": " << answer->text;
            ASSERT_EQ(opener.started().size(), started_before + 1) << c.name;
            const auto command = opener.started().back();
            EXPECT_EQ(std::filesystem::path(command.program).filename(), outcome) << c.name;
            QFile started(QString::fromStdString(command.program));
            ASSERT_TRUE(started.open(QIODevice::ReadOnly)) << c.name;
            // Holds for the zip case too: the started file has to be the program taken out of the
            // archive, byte for byte.
            EXPECT_EQ(started.readAll(), program_bytes) << c.name;
            // Private to this user: nobody else could have swapped the file after verification.
            const auto folder = download_folder_of(command.program);
            ASSERT_TRUE(folder.filename().string().starts_with("brindlow-update-")) << c.name;
            // The mask leaves the read, write and execute bits of owner, group and others; only
            // the owner's three may be set, which is mode 0700.
            EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
                      std::filesystem::perms::owner_all)
                << c.name;
            // The program's own arguments follow the fixed ones unchanged, and the path with a
            // space stays a single argument.
            EXPECT_EQ(command.arguments, (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS",
                                                                   "--minimized", "D:\\My Games"}))
                << c.name;
            // The folder outlives the install, so the test has to clear it away. This deletes
            // recursively, which is why the check of the folder's name above is one that ends the
            // test.
            std::filesystem::remove_all(folder);
        } else {
            EXPECT_FALSE(answer->ok) << c.name;
            EXPECT_NE(answer->text.find(outcome), std::string::npos)
                << c.name << ": " << answer->text;
            // A refused package must not have been started at all, not merely reported as failed.
            EXPECT_EQ(opener.started().size(), started_before) << c.name;
        }
    }
    // The last request is the package download of the last case, which asks for binary data where
    // a check asks for JSON.
    const QByteArray& last = server.requests().back();
    EXPECT_TRUE(last.contains("\r\nAccept: application/octet-stream")) << last.toStdString();
}

TEST_F(UpdateFacilityTest, APackageThatStallsTimesOut) {
    // The check that offers the package answers under the same silence limit: short for the
    // test, yet far longer than a loopback answer takes on a busy machine.
    settings.transfer_timeout = qt_test::scaled(5s);
    server.route("/stall.exe", {200, "", true});
    // The signature fits the real program, so the stall is the only thing that can make this
    // install fail.
    serve_release("1.2.8", "/stall.exe", signer.sign_base64(program_bytes.toStdString()));
    const json handle = offered();
    const auto answer = call("download_and_install", {{"rid", handle["rid"]}});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_NE(answer->text.find("stopped answering"), std::string::npos) << answer->text;
    EXPECT_TRUE(opener.started().empty());
}

TEST_F(UpdateFacilityTest, APackageThatTricklesFailsAtTheDeadlineOfItsDeclaredSize) {
    // One second for the head, then 600 bytes at 200 bytes a second: four seconds in all, while
    // the package takes a minute to trickle in.
    settings.package_deadline_base = 1s;
    settings.package_min_bytes_per_second = 200;
    // Pads the 30 bytes of the program with 570 more to the 600 the deadline is reckoned from. The
    // signature covers the padded package, so only the time can fail it.
    const QByteArray package = program_bytes + QByteArray(600 - program_bytes.size(), 'x');
    Canned trickled{200, package};
    trickled.trickle_ms = 100;
    server.route("/trickle.exe", trickled);
    serve_release("1.2.8", "/trickle.exe", signer.sign_base64(package.toStdString()));
    const json handle = offered();
    const auto answer = call("download_and_install", {{"rid", handle["rid"]}});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->text,
              "update install failed: the update server did not send its whole answer within "
              "4000 ms");
    EXPECT_TRUE(opener.started().empty());
}

TEST_F(UpdateFacilityTest, AnAnswerCutShortIsAFailedTransferNotAPackage) {
    const QByteArray half = program_bytes.left(program_bytes.size() / 2);
    // The last field is the length the server declares: it promises 30 bytes and sends 15, so the
    // message has to read "after 15 of its 30 bytes".
    server.route("/cut.exe", {200, half, false, program_bytes.size()});
    serve_release("1.2.8", "/cut.exe", signer.sign_base64(program_bytes.toStdString()));
    const json handle = offered();
    const auto install = call("download_and_install", {{"rid", handle["rid"]}});
    ASSERT_TRUE(install);
    EXPECT_FALSE(install->ok);
    EXPECT_EQ(install->text, "update install failed: the download was cut short after " +
                                 std::to_string(half.size()) + " of its " +
                                 std::to_string(program_bytes.size()) + " bytes");
    EXPECT_TRUE(opener.started().empty());

    // Replaces the release description with one that is cut off as well: the text is 19 bytes long
    // and 400 are declared. The check has to report the short transfer, not the broken JSON.
    server.route("/api/updates/latest", {200, R"({"version":"1.2.8",)", false, 400});
    const auto check = call("check");
    ASSERT_TRUE(check);
    EXPECT_EQ(check->text,
              "update check failed: the download was cut short after 19 of its 400 bytes");
}

TEST_F(UpdateFacilityTest, TheProgramEndsOnlyOnceTheInstallerReallyStarted) {
    settings.exit_after_install = true;
    server.route("/p.exe", {200, program_bytes});
    serve_release("1.2.8", "/p.exe", signer.sign_base64(program_bytes.toStdString()));

    // The package downloads and verifies here, so only the failed start separates this attempt
    // from the next one. The page gets an error and the program keeps running.
    opener.set_fail(true);  // the system refuses to start it
    json handle = offered();
    const auto refused = call("download_and_install", {{"rid", handle["rid"]}});
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
    EXPECT_FALSE(exit_code);

    opener.set_fail(false);
    // The second attempt starts from a new check and uses the handle that one returns.
    handle = offered();
    const auto started = call("download_and_install", {{"rid", handle["rid"]}});
    // The wait ended through the exit code, which leaves the answer empty.
    EXPECT_FALSE(started) << "a started install never answers the page";
    EXPECT_EQ(exit_code, 0);
    // One entry after two attempts: the refused start was not recorded.
    ASSERT_EQ(opener.started().size(), 1u);
    std::filesystem::remove_all(download_folder_of(opener.started()[0].program));
}

TEST_F(UpdateFacilityTest, WithoutAKeyOrAnOfferNothingIsDownloaded) {
    settings.public_key.clear();
    // No check has been made yet, so no offer can belong to this number.
    const auto unknown = call("download_and_install", {{"rid", 99}});
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->ok);

    serve_release("1.2.8", "/p.exe", signer.sign_base64(program_bytes.toStdString()));
    // The check succeeds without a key; the missing key only matters once a package is to be
    // installed.
    const json handle = offered();
    const auto keyless = call("download_and_install", {{"rid", handle["rid"]}});
    ASSERT_TRUE(keyless);
    EXPECT_FALSE(keyless->ok);
    EXPECT_NE(keyless->text.find("no update public key"), std::string::npos) << keyless->text;
    // Neither refused install reached the server, so the key is checked before the download and
    // not after it.
    EXPECT_EQ(server.requests().size(), 1u);  // the check only
}

}  // namespace
}  // namespace brindlow::shell

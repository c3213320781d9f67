/*
 * Drives the update facility from end to end against a real HTTP server on the loopback address,
 * so its requests, time limits, signature checks and start of the installer are tested without an
 * outside network. A test first sets canned answers by path and adjusts the settings; the facility
 * is built from those settings at the first request and keeps them until a restart. Answers and
 * the exit code arrive by callback in a shared, locked record, on which the test waits. The opener
 * is replaced by a recording one and the temporary folder by one of the test's own, so started
 * commands and leftover folders can be inspected.
 */
#include "app/shell/windows/update_facility_windows.hpp"

#include "platform/win32.hpp"
// clang-format off
#include <winsock2.h>
// clang-format on

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/intake/archive_tools.hpp"
#include "platform/filesystem.hpp"
#include "platform/opener.hpp"
#include "shell/support/minisign_signer.hpp"
#include "support/temp_dir.hpp"
#include "support/time_limits.hpp"

namespace brindlow::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using ::brindlow::test::event_wait;

// The length of 4 is given because the last of these bytes is zero: built from the bare literal,
// the string would end before it. The leading MZ marks a Windows executable, which an install
// needs, as the "no installer" case below shows.
const std::string program_bytes = std::string("MZ\x90\x00", 4) + "the new brindlow installer";

// One scripted answer. The defaults give a 200 with an empty body; `stall` overrides the other
// fields, since the server then sends nothing at all.
struct Canned {
    int status = 200;
    std::string body;
    std::string location;     // a redirect's target
    bool stall = false;       // read the request, never answer
    long long declared = -1;  // a Content-Length other than the body's, then the connection closes
    int trickle_ms = 0;       // the body one byte at a time, this long apart
};

Canned reply(int status, std::string body = "") {
    Canned canned;
    canned.status = status;
    canned.body = std::move(body);
    return canned;
}

// The first `sent` bytes of a body that declares all of `body`.
Canned cut_short(const std::string& body, std::size_t sent) {
    Canned canned = reply(200, body.substr(0, sent));
    // The declared length is that of the whole body, so the client still expects bytes when the
    // connection closes. With 55 bytes and `sent` at 19, the head says 55 and 19 arrive.
    canned.declared = static_cast<long long>(body.size());
    return canned;
}

Canned redirect(std::string location) {
    Canned canned = reply(302);
    canned.location = std::move(location);
    return canned;
}

Canned silence() {
    Canned canned;
    canned.stall = true;
    return canned;
}

Canned trickle(std::string body) {
    Canned canned = reply(200, std::move(body));
    // At this pace 600 bytes take 60 seconds, far beyond the deadlines of one and four seconds in
    // the tests that use it, while the gap between two bytes stays well below the silence limit.
    canned.trickle_ms = 100;
    return canned;
}

// An HTTP/1.1 server on 127.0.0.1 with canned answers per path, one connection at a time on a
// thread of its own. While held, it reads each request and keeps its answer back until released.
class LoopbackHttp {
  public:
    LoopbackHttp() {
        WSADATA data{};
        ::WSAStartup(MAKEWORD(2, 2), &data);
        // The address keeps port 0, so the system picks a free port and test runs side by side do
        // not collide.
        listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof(address);
        // The three calls must succeed in this order: `getsockname` writes the chosen port back
        // into `address`, in network byte order, and only then is there a port to publish. If one
        // fails, `port_` stays 0.
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::listen(listener_, SOMAXCONN) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port_ = ntohs(address.sin_port);
        // Started last, because the thread reads `listener_` without a lock. The socket is already
        // listening, so a client that connects before the first `accept` waits in the backlog.
        thread_ = std::thread([this] { serve(); });
    }

    ~LoopbackHttp() {
        // The order matters: this flag stops a trickling body, `release` wakes an answer that is
        // held back, and closing the listener ends the accept loop. Without any one of them the
        // join could wait for a thread that is still busy.
        ending_ = true;
        release();
        ::closesocket(listener_);  // ends the accept below
        thread_.join();
        // Stalled connections stay open until here, so their clients see silence and not a closed
        // connection. The thread is joined by now, so the list needs no lock.
        for (const SOCKET s : stalled_) ::closesocket(s);
        ::WSACleanup();
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Replaces an earlier answer for the same path. The path is matched exactly, and the lookup
    // happens after a hold has ended, so a route set while a request is held still applies to it.
    void route(const std::string& path, Canned answer) {
        const std::lock_guard lock(mutex_);
        routes_[path] = std::move(answer);
    }

    // Call this before the request is sent, or its answer may already be out. A held request
    // occupies the server's only thread, so further connections wait in the backlog.
    void hold() {
        const std::lock_guard lock(mutex_);
        held_ = true;
    }

    void release() {
        const std::lock_guard lock(mutex_);
        held_ = false;
        // The condition variable serves two kinds of waiter, the held answer and
        // `wait_for_requests`, so both are woken and each checks its own condition.
        changed_.notify_all();
    }

    // Blocks until `count` requests have come in, or the limit runs out.
    bool wait_for_requests(std::size_t count) {
        std::unique_lock lock(mutex_);
        // Counts requests since the server was made, not since this call, so it returns at once
        // when enough have already come in.
        return changed_.wait_for(lock, event_wait(), [&] { return requests_.size() >= count; });
    }

    // The head of every request so far, in order ("GET /path HTTP/1.1\r\nHeader: ...").
    std::vector<std::string> requests() const {
        const std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    void serve() {
        for (;;) {
            const SOCKET client = ::accept(listener_, nullptr, nullptr);
            // Closing the listener makes `accept` fail, which is how the destructor ends this
            // loop.
            if (client == INVALID_SOCKET) return;
            answer(client);
        }
    }

    // Takes over the socket: each way out closes it or puts it in `stalled_` for the destructor to
    // close.
    void answer(SOCKET client) {
        std::string head;
        char buffer[4096];
        // TCP may deliver the head in pieces, so reading goes on until the blank line that ends
        // it. A client that leaves earlier is dropped and not counted as a request.
        while (head.find("\r\n\r\n") == std::string::npos) {
            const int n = ::recv(client, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                ::closesocket(client);
                return;
            }
            head.append(buffer, static_cast<std::size_t>(n));
        }
        // Cuts off the blank line and whatever follows it, so the last header in the recorded head
        // has no line end.
        head.resize(head.find("\r\n\r\n"));
        // For "GET /p.exe HTTP/1.1" the first space is at 3, so the path starts at 4; the next
        // space is at 10, which gives six characters, "/p.exe".
        const auto path_start = head.find(' ') + 1;
        const std::string path = head.substr(path_start, head.find(' ', path_start) - path_start);

        std::unique_lock lock(mutex_);
        // Recorded before the wait below, so a test can see that a request has arrived while its
        // answer is still held back.
        requests_.push_back(head);
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
        const auto it = routes_.find(path);
        // Copied under the lock, so `route` can replace the entry while this answer is being sent,
        // which happens unlocked and may take long.
        const Canned canned = it != routes_.end() ? it->second : reply(404, "not here");
        lock.unlock();

        if (canned.stall) {
            stalled_.push_back(client);
            return;
        }
        std::string out = "HTTP/1.1 " + std::to_string(canned.status) + " Canned\r\n";
        if (!canned.location.empty()) out += "Location: " + canned.location + "\r\n";
        // A 204 has no body, so it carries neither a length here nor body bytes below.
        if (canned.status != 204)
            out += "Content-Length: " +
                   std::to_string(canned.declared >= 0 ? static_cast<std::size_t>(canned.declared)
                                                       : canned.body.size()) +
                   "\r\n";
        out += "Connection: close\r\n\r\n";
        if (canned.trickle_ms > 0) {
            send_all(client, out);
            // A byte at a time until the body is out, the client has gone or the test ends.
            for (std::size_t at = 0; at < canned.body.size() && !ending_; ++at) {
                ::Sleep(static_cast<DWORD>(canned.trickle_ms));
                // A failed send means the client has given up, as it does at a deadline; going on
                // would keep the server from its next connection.
                if (!send_all(client, canned.body.substr(at, 1))) break;
            }
        } else {
            if (canned.status != 204) out += canned.body;
            send_all(client, out);
        }
        ::shutdown(client, SD_SEND);
        ::closesocket(client);
    }

    // `send` may accept only part of the data, so the rest is offered again until it is out.
    // Returns false once the connection fails; an empty string succeeds without a call.
    static bool send_all(SOCKET client, const std::string& out) {
        for (std::size_t sent = 0; sent < out.size();) {
            const int n = ::send(client, out.data() + sent, static_cast<int>(out.size() - sent), 0);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    std::thread thread_;
    // Guards `routes_`, `requests_` and `held_`; mutable so that the const `requests` can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Canned> routes_;
    std::vector<std::string> requests_;
    bool held_ = false;
    std::vector<SOCKET> stalled_;  // only the server's thread touches it until the destructor
    // Atomic because the trickle loop reads it without the mutex while the destructor sets it from
    // another thread.
    std::atomic<bool> ending_ = false;
};

// Points the process's temporary folder (GetTempPathW reads TMP first) at a folder of the test,
// so the test sees every download folder the facility makes and leaves.
class ScopedTemp {
  public:
    explicit ScopedTemp(const fs::path& folder) {
        wchar_t old[MAX_PATH + 1]{};
        const DWORD n = ::GetEnvironmentVariableW(L"TMP", old, MAX_PATH + 1);
        // On success the call returns the length without the terminating null, which is what the
        // string needs; 0 leaves `previous_` empty.
        if (n > 0 && n <= MAX_PATH) previous_ = std::wstring(old, n);
        ::SetEnvironmentVariableW(L"TMP", (folder.wstring() + L"\\").c_str());
    }
    // A null value deletes the variable, so a TMP that was not set before is not set afterwards.
    ~ScopedTemp() { ::SetEnvironmentVariableW(L"TMP", previous_ ? previous_->c_str() : nullptr); }
    ScopedTemp(const ScopedTemp&) = delete;
    ScopedTemp& operator=(const ScopedTemp&) = delete;

  private:
    std::optional<std::wstring> previous_;
};

// What the facility has said: its answers and the program's end, from whichever thread.
struct Heard {
    // Guards the answers and the exit code, which callbacks write while the test's thread reads
    // them.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<CommandAnswer> answers;
    std::optional<int> exit_code;
};

// Gives each test its own server, signing key, temporary folder and recorder. A test sets its
// routes and settings, then uses `call`, or `send` and `next_answer` where something must happen
// between the request and its answer.
class WindowsUpdateFacilityTest : public ::testing::Test {
  protected:
    WindowsUpdateFacilityTest() {
        settings.endpoint = server.url("/api/updates/latest");
        settings.public_key = signer.public_key_base64();
        settings.current_version = "1.2.7";
        // The program's own limits, raised so that only the tests of a time-out meet them.
        settings.connect_timeout = event_wait();
        settings.transfer_timeout = event_wait();
        settings.release_deadline = event_wait();
        settings.package_deadline_base = event_wait();
        // Both size limits are kept small so that tests can exceed them cheaply: 5000 bytes for a
        // release, and 70 KiB against these 64 KiB for a package.
        settings.max_release_bytes = 4096;
        settings.max_package_bytes = 64 * 1024;
        settings.exit_after_install = true;
    }

    // Built on first use, so a test can change `settings` beforehand. A later change has no effect
    // until `restart` discards this instance.
    WindowsUpdateFacility& facility() {
        if (!facility_)
            facility_.emplace(settings, std::vector<std::string>{"--minimized", "D:\\My Games"},
                              [heard = heard](int code) {
                                  const std::lock_guard lock(heard->mutex);
                                  heard->exit_code = code;
                                  heard->changed.notify_all();
                              });
        return *facility_;
    }

    // Hands the facility one request of the page; returns as soon as `handle` does.
    void send(const char* operation, const json& args = json::object()) {
        // The callback may run on another thread and holds its own reference to the record, so the
        // record outlives a restart and a late answer lands in the old one, not among those of the
        // new facility.
        facility().handle("updater", operation, args, [heard = heard](CommandAnswer answer) {
            const std::lock_guard lock(heard->mutex);
            heard->answers.push_back(std::move(answer));
            heard->changed.notify_all();
        });
    }

    // Waits for the next answer, or the program's end; none when neither came in time.
    std::optional<CommandAnswer> next_answer() {
        std::unique_lock lock(heard->mutex);
        // The program's end also stops the wait, because a successful install gives no answer and
        // would otherwise use up the whole limit.
        heard->changed.wait_for(lock, event_wait(), [&] {
            return heard->answers.size() > taken_ || heard->exit_code.has_value();
        });
        // An answer not yet taken wins over an exit code, so an answer that came before the end is
        // still returned.
        if (heard->answers.size() <= taken_) return std::nullopt;
        return heard->answers[taken_++];
    }

    // Pairs request and answer by order alone, so no earlier request may still be waiting for its
    // answer.
    std::optional<CommandAnswer> call(const char* operation, const json& args = json::object()) {
        send(operation, args);
        return next_answer();
    }

    // A fresh facility, as after the program started again.
    void restart() {
        // The old facility goes first, so its workers have ended before the record is replaced.
        // The count returns to 0 with the new, empty record; otherwise `next_answer` would skip
        // its first answers.
        facility_.reset();
        heard = std::make_shared<Heard>();
        taken_ = 0;
    }

    // Looks without waiting, so it is meaningful only after `next_answer` has returned.
    std::optional<int> exit_code() {
        const std::lock_guard lock(heard->mutex);
        return heard->exit_code;
    }

    // Sets up the release only; the package behind `package_path` needs a route of its own. The
    // signature goes in as given, so a test can supply one that does not match.
    void serve_release(const std::string& version, const std::string& package_path,
                       const std::string& signature) {
        const json platform{{"url", server.url(package_path)}, {"signature", signature}};
        const json release{{"version", version},
                           {"notes", "Faster installs"},
                           {"pub_date", "2024-05-01T12:30:45Z"},
                           {"platforms", {{"windows-x86_64", platform}}}};
        server.route("/api/updates/latest", reply(200, release.dump()));
    }

    // Checks, expecting an offer, and returns the page's arguments for installing it.
    json offered() {
        const auto answer = call("check");
        // An EXPECT, since an ASSERT cannot be used in a function that returns a value. On failure
        // the null result below avoids parsing an error text as JSON.
        EXPECT_TRUE(answer && answer->ok) << (answer ? answer->text : "no answer");
        if (!answer || !answer->ok) return json();
        return {{"rid", json::parse(answer->text)["rid"]}};
    }

    // The download folders in the test's temporary folder.
    std::vector<fs::path> download_folders() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(temp.path()))
            if (entry.path().filename().wstring().starts_with(L"brindlow-update-"))
                out.push_back(entry.path());
        return out;
    }

    // The order of these members matters. The folder must exist before `temp_scope` reads its
    // path, and as destruction runs backwards, TMP is restored before the folder object goes, and
    // the opener's scope ends before the opener it refers to.
    test::TempDir temp;
    ScopedTemp temp_scope{temp.path()};
    LoopbackHttp server;
    test::MinisignSigner signer;
    UpdateSettings settings;
    std::shared_ptr<Heard> heard = std::make_shared<Heard>();
    platform::RecordingOpener opener;
    platform::ScopedOpener opener_scope{opener};

  private:
    // Index of the next answer to hand out; answers stay in the list, so each is returned once and
    // in order of arrival.
    std::size_t taken_ = 0;
    std::optional<WindowsUpdateFacility> facility_;  // last: its workers end before the rest goes
};

TEST_F(WindowsUpdateFacilityTest, NoContentMeansNoUpdate) {
    server.route("/api/updates/latest", reply(204));
    const auto answer = call("check");
    ASSERT_TRUE(answer) << "the facility's answer";
    EXPECT_TRUE(answer->ok) << answer->text;
    // Having no update is a success whose JSON text is null, not an error.
    EXPECT_EQ(answer->text, "null");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].starts_with("GET /api/updates/latest HTTP/1.1")) << requests[0];
    // The leading line break ties the match to the start of a header line, so the text cannot
    // match inside another header's value.
    EXPECT_NE(requests[0].find("\r\nAccept: application/json"), std::string::npos) << requests[0];
    EXPECT_NE(requests[0].find("\r\nUser-Agent: brindlow-updater/1.2.7"), std::string::npos)
        << requests[0];
}

TEST_F(WindowsUpdateFacilityTest, ANewerReleaseForWindowsIsOffered) {
    // Nothing is routed for "/p.exe", so the offer must not depend on the package being there. The
    // placeholder signature has to come back unchanged in `rawJson`.
    serve_release("1.2.8", "/p.exe", "c2ln");
    const auto answer = call("check");
    ASSERT_TRUE(answer) << "the facility's answer";
    ASSERT_TRUE(answer->ok) << answer->text;
    const json handle = json::parse(answer->text);
    EXPECT_EQ(handle["available"], true);
    EXPECT_EQ(handle["version"], "1.2.8");
    EXPECT_EQ(handle["currentVersion"], "1.2.7");
    EXPECT_EQ(handle["date"], "2024-05-01T12:30:45Z");
    EXPECT_EQ(handle["body"], "Faster installs");
    EXPECT_EQ(handle["rawJson"]["platforms"]["windows-x86_64"]["signature"], "c2ln");
    EXPECT_EQ(handle["rid"], 1);
}

TEST_F(WindowsUpdateFacilityTest, FailuresReadAsTheQtHostsDo) {
    struct Case {
        const char* name;
        Canned answer;
        std::string text;
    };
    // The cut-short release is 55 bytes long and its first 19 end just after the version's comma,
    // so the message must report both figures. The oversized one has 5000 bytes against a limit of
    // 4096.
    const Case cases[] = {
        {"server error", reply(500, "oops"),
         "update check failed: the update server answered HTTP 500"},
        {"too large", reply(200, std::string(5000, 'n')),
         "update check failed: the answer is larger than 4096 bytes"},
        {"no package for windows",
         reply(200, R"({"version":"1.2.8","platforms":{"darwin-aarch64":{"url":"https://x/a",)"
                    R"("signature":"s"}}})"),
         "update check failed: the release 1.2.8 has no package for windows-x86_64"},
        {"cut short", cut_short(R"({"version":"1.2.8","url":"https://x/a","signature":"s"})", 19),
         "update check failed: the download was cut short after 19 of its 55 bytes"},
    };
    // The cases share one facility, so this also shows that a failed check leaves it able to run
    // the next one.
    for (const auto& c : cases) {
        server.route("/api/updates/latest", c.answer);
        const auto answer = call("check");
        ASSERT_TRUE(answer) << c.name;
        EXPECT_FALSE(answer->ok) << c.name;
        EXPECT_EQ(answer->text, c.text) << c.name;
    }
    const auto unknown = call("relaunch");
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->ok);
    EXPECT_EQ(unknown->text, "plugin:updater|relaunch is not available");

    settings.endpoint = "no address";
    // The facility already exists with the earlier endpoint, so only a new one picks up the
    // changed setting.
    restart();
    const auto invalid = call("check");
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->text, "update check failed: not a valid URL: no address");
}

TEST_F(WindowsUpdateFacilityTest, AServerThatIsNotThereCannotBeReached) {
    // A port that was free a moment ago: nothing listens on it.
    const SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof(address);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), size), 0);
    // The system chose the port in `bind`; this reads it back, before the socket is closed.
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size), 0);
    ::closesocket(probe);
    settings.endpoint = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

    const auto answer = call("check");
    ASSERT_TRUE(answer) << "the facility's answer";
    EXPECT_FALSE(answer->ok);
    EXPECT_TRUE(
        answer->text.starts_with("update check failed: the update server could not be reached: "))
        << answer->text;
}

TEST_F(WindowsUpdateFacilityTest, TheWindowsThreadNeverWaitsForTheServer) {
    server.route("/api/updates/latest", reply(204));
    // Held before sending, since otherwise the answer could arrive before the test looks for its
    // absence.
    server.hold();
    send("check");  // returns while the server holds its answer back
    // Makes the empty list below meaningful: the check is known to be under way, not merely still
    // to start.
    ASSERT_TRUE(server.wait_for_requests(1)) << "the check's request at the server";
    {
        // The braces end the lock before `next_answer` takes the same mutex, which would otherwise
        // deadlock.
        const std::lock_guard lock(heard->mutex);
        EXPECT_TRUE(heard->answers.empty());
    }
    server.release();
    const auto answer = next_answer();
    ASSERT_TRUE(answer) << "the facility's answer";
    EXPECT_EQ(answer->text, "null");
}

TEST_F(WindowsUpdateFacilityTest, ASilentServerTimesOut) {
    // Only the silence limit is lowered; the check's deadline keeps its long value, so the message
    // shows which of the two ended the wait.
    settings.transfer_timeout = 1s;
    server.route("/api/updates/latest", silence());
    const auto answer = call("check");
    ASSERT_TRUE(answer) << "the facility's answer";
    EXPECT_EQ(answer->text, "update check failed: the update server stopped answering for 1000 ms");
}

TEST_F(WindowsUpdateFacilityTest, AnAnswerThatTricklesFailsAtTheCheckDeadline) {
    settings.release_deadline = 1s;  // the silence limit stays far beyond one byte's wait
    // Well over 600 bytes at 100 ms each take more than a minute, so the one-second deadline
    // passes after about ten of them. The body stays below 4096 bytes, so the size limit cannot
    // fail the check first.
    server.route("/api/updates/latest",
                 trickle(R"({"version":"1.2.8","url":"https://example.com/)" +
                         std::string(600, 'x') + R"(","signature":"s"})"));
    const auto answer = call("check");
    ASSERT_TRUE(answer) << "the facility's answer";
    EXPECT_EQ(answer->text,
              "update check failed: the update server did not send its whole answer within "
              "1000 ms");
}

TEST_F(WindowsUpdateFacilityTest, APackageThatTricklesFailsAtTheDeadlineOfItsDeclaredSize) {
    // One second for the head, then 600 bytes at 200 bytes a second: four seconds in all, while
    // the package takes a minute to trickle in.
    settings.package_deadline_base = 1s;
    settings.package_min_bytes_per_second = 200;
    // Pads the 30 program bytes with 570 more to exactly 600, the size from which the 4000 ms
    // below follow. The signature made from it is valid, so only the deadline stands in the way.
    const std::string package = program_bytes + std::string(600 - program_bytes.size(), 'x');
    server.route("/p.exe", trickle(package));
    serve_release("1.2.8", "/p.exe", signer.sign_base64(package));
    const auto answer = call("download_and_install", offered());
    ASSERT_TRUE(answer) << "the facility's answer";
    EXPECT_EQ(answer->text,
              "update install failed: the update server did not send its whole answer within "
              "4000 ms");
    EXPECT_TRUE(opener.started().empty());
    EXPECT_FALSE(exit_code());
}

TEST_F(WindowsUpdateFacilityTest, AVerifiedPackageStartsItsInstallerAndEndsTheProgram) {
    // A second, harmless entry shows that the installer is picked out of the archive by what it
    // is, not because it is the only file.
    const std::string zip = test::make_zip(
        {test::stored("README.txt", "read me"), test::stored("brindlow-setup.exe", program_bytes)});
    struct Case {
        const char* name;
        std::string package;
        std::string signature;
        const char* installer;  // in the download folder
    };
    // The first two cases sign the same bytes in two signature forms; the third signs the archive
    // as a whole, not the program within it.
    const Case cases[] = {
        {"program", program_bytes, signer.sign_base64(program_bytes), "installer.exe"},
        {"program, older signature form", program_bytes, signer.sign_base64(program_bytes, false),
         "installer.exe"},
        {"zip holding one installer", zip, signer.sign_base64(zip), "unpacked/brindlow-setup.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();  // the last case ended the program
        server.route("/p.exe", reply(200, c.package));
        serve_release("1.2.8", "/p.exe", c.signature);
        const json args = offered();
        // The recorder lives as long as the fixture and keeps commands from earlier cases, so the
        // check below compares with this count.
        const std::size_t started_before = opener.started().size();
        const auto answer = call("download_and_install", args);

        // The message is evaluated only when the expectation fails, that is, when there is an
        // answer to read. No answer could also mean a time-out, which the exit code on the next
        // line rules out.
        EXPECT_FALSE(answer) << "a started install never answers the page: " << answer->text;
        EXPECT_EQ(exit_code(), 0);
        ASSERT_EQ(opener.started().size(), started_before + 1);
        const auto command = opener.started().back();
        const auto folders = download_folders();
        // The folder must remain after a success, since the started installer runs from it.
        ASSERT_EQ(folders.size(), 1u);
        EXPECT_EQ(fs::path(command.program), folders[0] / c.installer);
        EXPECT_EQ(test::read_file(command.program), program_bytes);
        // The last two are the arguments given to the facility, passed on after /ARGS. The single
        // string below holds the same list, with quotes only round the argument that contains a
        // space.
        EXPECT_EQ(command.arguments, (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS",
                                                               "--minimized", "D:\\My Games"}));
        EXPECT_EQ(command.parameters, "/P /R /UPDATE /ARGS --minimized \"D:\\My Games\"");
        const std::string last = server.requests().back();
        EXPECT_TRUE(last.starts_with("GET /p.exe HTTP/1.1")) << last;
        EXPECT_NE(last.find("\r\nAccept: application/octet-stream"), std::string::npos) << last;
        // The facility leaves the folder behind, so it is removed here; the next case again
        // expects exactly one.
        fs::remove_all(folders[0]);
    }
}

TEST_F(WindowsUpdateFacilityTest, APackageThatFailsInstallsNothingAndLeavesNoFolder) {
    const test::MinisignSigner stranger;
    struct Case {
        const char* name;
        Canned package;
        std::string signature;
        std::string text;
        bool downloaded;  // the package was asked for
    };
    // A foreign key must be noticed from the signature alone, before any download, hence the one
    // false. The HTML page is properly signed, so it is refused for its content and not for its
    // signature.
    const Case cases[] = {
        {"signed with another key", reply(200, program_bytes), stranger.sign_base64(program_bytes),
         "update install failed: the package was signed with key", false},
        {"tampered", reply(200, program_bytes + "x"), signer.sign_base64(program_bytes),
         "update install failed: the package signature does not match the package", true},
        {"larger than the limit", reply(200, std::string(70 * 1024, 'M')),
         signer.sign_base64(std::string(70 * 1024, 'M')),
         "update install failed: the answer is larger than 65536 bytes", true},
        {"gone", reply(404, "not here"), signer.sign_base64(program_bytes),
         "update install failed: the package server answered HTTP 404", true},
        {"cut short", cut_short(program_bytes, 10), signer.sign_base64(program_bytes),
         "update install failed: the download was cut short after 10 of its " +
             std::to_string(program_bytes.size()) + " bytes",
         true},
        {"no installer", reply(200, "<html>maintenance</html>"),
         signer.sign_base64("<html>maintenance</html>"), "update install failed: invalid format",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("/p.exe", c.package);
        serve_release("1.2.8", "/p.exe", c.signature);
        const json args = offered();
        // Taken after `offered`, so the check's own request is not counted and the difference is
        // the package request alone.
        const std::size_t requests_before = server.requests().size();
        const auto answer = call("download_and_install", args);
        ASSERT_TRUE(answer) << "the facility's answer";
        EXPECT_FALSE(answer->ok);
        // Compares the beginning only, because some messages go on, such as the one that names the
        // key.
        EXPECT_TRUE(answer->text.starts_with(c.text)) << answer->text;
        EXPECT_EQ(server.requests().size(), requests_before + (c.downloaded ? 1 : 0));
        EXPECT_TRUE(opener.started().empty());
        EXPECT_FALSE(exit_code());
        restart();  // the worker has let go of its download folder once it is joined
        EXPECT_TRUE(download_folders().empty());
    }
}

TEST_F(WindowsUpdateFacilityTest, TheProgramEndsOnlyOnceTheInstallerReallyStarted) {
    // Package and signature are both valid, so the refused start is the only thing that can fail
    // this install.
    server.route("/p.exe", reply(200, program_bytes));
    serve_release("1.2.8", "/p.exe", signer.sign_base64(program_bytes));
    opener.set_fail(true);  // the system refuses to start it
    const auto refused = call("download_and_install", offered());
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
    EXPECT_TRUE(refused->text.starts_with("update install failed: ")) << refused->text;
    // The program must keep running after a refused start, and the page gets an error where a
    // success would give none.
    EXPECT_FALSE(exit_code());
    restart();
    EXPECT_TRUE(download_folders().empty());
}

TEST_F(WindowsUpdateFacilityTest, ARedirectIsFollowed) {
    server.route("/api/updates/latest", redirect(server.url("/moved")));
    server.route("/moved", reply(204));
    const auto answer = call("check");
    ASSERT_TRUE(answer) << "the facility's answer";
    EXPECT_EQ(answer->text, "null");
    // One request for the original path and one for the new; the 204 comes from the second.
    EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace brindlow::shell

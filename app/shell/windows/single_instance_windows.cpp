/*
 * Decides whether this process is the first of its user, and carries the "show" notice from a
 * later start to it. acquire tries to create the mutex; the winner starts a thread running serve,
 * while a loser calls hand_over until it is acknowledged or its time is up. The two sides meet on
 * the pipe: request, notice callback, acknowledgement. release undoes acquire by stopping the
 * thread before it gives up the mutex, and the destructor calls it as well.
 */
#include "app/shell/windows/single_instance_windows.hpp"

// clang-format off
#include <sddl.h>
// clang-format on

#include <string_view>
#include <utility>

#include "platform/trace.hpp"

namespace brindlow::shell {

namespace {

// The whole protocol is five bytes one way and three back. The running program and a later start
// may be different builds, so changing either text breaks the hand-over between them.
constexpr std::string_view show_request = "show\n";
constexpr std::string_view show_ack = "ok\n";

// The SID of the user running this process as text ("S-1-5-21-..."); a fixed word if it cannot
// be read, which still separates nothing worse than one shared instance.
std::wstring user_sid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return L"user";
    // The first query has no buffer and is expected to fail; it reports the size needed.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::wstring sid = L"user";
    // Holds the TOKEN_USER together with the SID it points to, so it must live until the SID has
    // been turned into text.
    std::string buffer(size, '\0');
    if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        LPWSTR text = nullptr;
        if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid,
                                     &text)) {
            sid = text;
            ::LocalFree(text);
        }
    }
    ::CloseHandle(token);
    return sid;
}

// Waits for an overlapped operation, or for `stop`; false when stopped or failed.
bool finish_overlapped(HANDLE pipe, OVERLAPPED& overlapped, HANDLE stop, DWORD& transferred) {
    // When both are signalled the lower index wins, so an operation that has completed counts even
    // while stopping.
    const HANDLE events[] = {overlapped.hEvent, stop};
    if (::WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
        ::CancelIo(pipe);
        ::GetOverlappedResult(pipe, &overlapped, &transferred, TRUE);
        // CancelIo only asks for the end. The wait before this return lets Windows finish with the
        // OVERLAPPED and the buffers, which live on the caller's stack.
        return false;
    }
    return ::GetOverlappedResult(pipe, &overlapped, &transferred, FALSE) != 0;
}

}  // namespace

SingleInstance::SingleInstance(std::wstring key, std::chrono::milliseconds answer_wait,
                               AllowForeground allow_foreground)
    : answer_wait_(answer_wait), allow_foreground_(std::move(allow_foreground)) {
    const std::wstring sid = user_sid();
    // With the key "app" and the SID "S-1-5-21-7" the mutex is "Local\app-S-1-5-21-7" and the pipe
    // "\\.\pipe\app-S-1-5-21-7".
    mutex_name_ = L"Local\\" + key + L"-" + sid;
    pipe_name_ = L"\\\\.\\pipe\\" + key + L"-" + sid;
}

SingleInstance::~SingleInstance() {
    release();
}

void SingleInstance::allow_set_foreground_window(DWORD process_id) {
    // A refusal is traced and no more; the notice is still sent.
    if (!::AllowSetForegroundWindow(process_id))
        platform::trace_error(
            "single instance: the running brindlow may not take the foreground "
            "(error {})",
            ::GetLastError());
}

SingleInstance::Outcome SingleInstance::acquire(std::function<void()> on_notice) {
    const auto deadline = std::chrono::steady_clock::now() + answer_wait_;
    while (true) {
        // What counts is that the mutex exists, not who owns it, so it is created unowned and
        // never waited on. For an existing name CreateMutexW still returns a handle, and only the
        // last error tells the two cases apart.
        HANDLE mutex = ::CreateMutexW(nullptr, FALSE, mutex_name_.c_str());
        if (mutex != nullptr && ::GetLastError() != ERROR_ALREADY_EXISTS) {
            mutex_ = mutex;
            on_notice_ = std::move(on_notice);
            // Manual-reset, so once set it stays set for both the loop test in serve and the waits
            // in finish_overlapped. It must exist before the thread starts.
            stop_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
            server_ = std::thread([this] { serve(); });
            return Outcome::first_instance;
        }
        // Keeping this handle would keep the mutex alive after the first instance ended. Closed,
        // it lets a later round of the loop become the first instance.
        if (mutex != nullptr) ::CloseHandle(mutex);
        if (hand_over()) return Outcome::handed_over;
        // Checked after an attempt, so even a wait of zero tries once.
        if (std::chrono::steady_clock::now() > deadline) {
            platform::trace_error(
                "single instance: brindlow is already running but does not answer");
            return Outcome::unanswered;
        }
        ::Sleep(100);
    }
}

bool SingleInstance::hand_over() const {
    // Waits up to a second while the pipe is busy with another start, but returns at once when no
    // such pipe exists; the pause in acquire then spaces the attempts.
    if (!::WaitNamedPipeW(pipe_name_.c_str(), 1000)) return false;
    HANDLE pipe = ::CreateFileW(pipe_name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return false;
    // Before the notice: the first instance brings its window forward as soon as it reads it.
    ULONG server = 0;
    if (::GetNamedPipeServerProcessId(pipe, &server) && allow_foreground_)
        allow_foreground_(server);
    DWORD written = 0;
    bool ok = ::WriteFile(pipe, show_request.data(), static_cast<DWORD>(show_request.size()),
                          &written, nullptr) &&
              written == show_request.size();
    // The acknowledgement says the notice arrived before this start ends.
    std::string answer;
    // A byte pipe may deliver the acknowledgement in pieces, so they are gathered until three
    // bytes are in or the pipe ends.
    while (ok && answer.size() < show_ack.size()) {
        char buffer[8];
        DWORD read = 0;
        if (!::ReadFile(pipe, buffer, sizeof(buffer), &read, nullptr) || read == 0) break;
        answer.append(buffer, read);
    }
    ::CloseHandle(pipe);
    return ok && answer.starts_with(show_ack);
}

// Serves one client at a time with a fresh pipe for each. The I/O is overlapped so that release
// can interrupt a wait for a client or for its bytes.
void SingleInstance::serve() {
    bool first = true;
    while (::WaitForSingleObject(stop_, 0) != WAIT_OBJECT_0) {
        // The first instance of the pipe is created with FILE_FLAG_FIRST_PIPE_INSTANCE, so no
        // other process can have squatted the name; remote clients are never let in.
        HANDLE pipe = ::CreateNamedPipeW(
            pipe_name_.c_str(),
            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 64, 64,
            0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) {
            platform::trace_error("single instance: cannot open the pipe (error {})",
                                  ::GetLastError());
            return;
        }
        first = false;
        OVERLAPPED overlapped{};
        overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD transferred = 0;
        bool connected = ::ConnectNamedPipe(pipe, &overlapped) != 0;
        if (!connected) {
            const DWORD error = ::GetLastError();
            // A client may connect between the pipe's creation and ConnectNamedPipe. That is
            // reported as an error but is a usable connection.
            connected = error == ERROR_PIPE_CONNECTED ||
                        (error == ERROR_IO_PENDING &&
                         finish_overlapped(pipe, overlapped, stop_, transferred));
        }
        std::string request;
        // "sh" followed by "ow\n" adds up to the five bytes wanted. "show\nx" in one read makes
        // six, fails the comparison below and gets no acknowledgement.
        while (connected && request.size() < show_request.size()) {
            char buffer[16];
            ::ResetEvent(overlapped.hEvent);
            DWORD read = 0;
            if (!::ReadFile(pipe, buffer, sizeof(buffer), &read, &overlapped)) {
                if (::GetLastError() != ERROR_IO_PENDING ||
                    !finish_overlapped(pipe, overlapped, stop_, read))
                    break;
            }
            if (read == 0) break;
            request.append(buffer, read);
        }
        if (request == show_request) {
            // Taken before the acknowledgement: once the later start has ended, its notice is in.
            if (on_notice_) on_notice_();
            ::ResetEvent(overlapped.hEvent);
            DWORD written = 0;
            if (::WriteFile(pipe, show_ack.data(), static_cast<DWORD>(show_ack.size()), &written,
                            &overlapped) ||
                ::GetLastError() == ERROR_IO_PENDING)
                finish_overlapped(pipe, overlapped, stop_, written);
            ::FlushFileBuffers(pipe);
        }
        ::DisconnectNamedPipe(pipe);
        ::CloseHandle(overlapped.hEvent);
        ::CloseHandle(pipe);
    }
}

// The thread uses `stop_`, so it is joined before the handle is closed. The mutex goes last, when
// this process's pipe is closed and its name is free for the next first instance. A second call
// finds nothing left to do. Never call this from `on_notice`: the thread would have to join
// itself.
void SingleInstance::release() {
    if (stop_ != nullptr) ::SetEvent(stop_);
    if (server_.joinable()) server_.join();
    if (stop_ != nullptr) ::CloseHandle(std::exchange(stop_, nullptr));
    if (mutex_ != nullptr) ::CloseHandle(std::exchange(mutex_, nullptr));
}

}  // namespace brindlow::shell

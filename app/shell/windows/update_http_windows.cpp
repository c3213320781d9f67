#include "app/shell/windows/update_http_windows.hpp"

#include "platform/win32.hpp"
// clang-format off
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <climits>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/windows_paths.hpp"

namespace brindlow::shell {

namespace {

class Internet {
  public:
    explicit Internet(HINTERNET handle) : handle_(handle) {}
    ~Internet() {
        if (handle_ != nullptr) ::WinHttpCloseHandle(handle_);
    }
    Internet(const Internet&) = delete;
    Internet& operator=(const Internet&) = delete;
    HINTERNET get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

  private:
    HINTERNET handle_;
};

std::wstring wide(std::string_view utf8) {
    const std::u16string text = platform::utf8_to_utf16(utf8);
    return {text.begin(), text.end()};
}

// WinHTTP's own errors (12001 and up) have their texts in winhttp.dll, not in the system's table.
std::string error_text(DWORD code) {
    LPWSTR buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
            FORMAT_MESSAGE_IGNORE_INSERTS,
        ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring_view message;
    if (length > 0 && buffer != nullptr) message = std::wstring_view(buffer, length);
    while (!message.empty() &&
           (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
        message.remove_suffix(1);
    const std::string text =
        message.empty()
            ? "WinHTTP error " + std::to_string(code)
            : *platform::utf16_to_utf8(std::u16string(message.begin(), message.end()), false) +
                  " (os error " + std::to_string(code) + ")";
    if (buffer != nullptr) ::LocalFree(buffer);
    return text;
}

DWORD milliseconds(std::chrono::milliseconds limit) {
    return static_cast<DWORD>(
        std::clamp<std::chrono::milliseconds::rep>(limit.count(), 1, INT_MAX));
}

bool set_timeout(HINTERNET request, std::initializer_list<DWORD> options,
                 std::chrono::milliseconds limit) {
    DWORD ms = milliseconds(limit);
    for (const DWORD option : options)
        if (!::WinHttpSetOption(request, option, &ms, sizeof(ms))) return false;
    return true;
}

// Wine's WinHTTP reports a time-out with the socket's own code.
bool is_timeout(DWORD code) {
    return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT;
}

// The whole transfer's deadline against the clock: every wait is cut to what is left of it, and
// a wait that timed out after such a cut failed the deadline, not the silence limit.
class Deadline {
  public:
    explicit Deadline(std::chrono::milliseconds limit) : limit_(limit) {}

    void set_limit(std::chrono::milliseconds limit) { limit_ = limit; }
    std::chrono::milliseconds limit() const { return limit_; }
    bool passed() const { return left() <= std::chrono::milliseconds(0); }

    std::chrono::milliseconds cap(std::chrono::milliseconds wait) {
        const auto left_now = std::max(left(), std::chrono::milliseconds(1));
        cut_ = left_now < wait;
        return cut_ ? left_now : wait;
    }
    // The last wait that `cap` gave ran out, or the deadline has passed on its own.
    bool ended_the_wait() const { return cut_ || passed(); }

  private:
    std::chrono::milliseconds left() const {
        return limit_ - std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start_);
    }

    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::milliseconds limit_;
    bool cut_ = false;
};

struct Target {
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;  // with the query, without a fragment
    bool secure = false;
};

std::optional<Target> crack(std::string_view url) {
    if (url.find('\0') != std::string_view::npos) return std::nullopt;
    const std::wstring text = wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(text.c_str(), static_cast<DWORD>(text.size()), 0, &parts) ||
        parts.dwHostNameLength == 0)
        return std::nullopt;
    Target target;
    target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    target.port = parts.nPort;
    target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    if (parts.lpszUrlPath != nullptr) target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo != nullptr)
        target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    target.path = target.path.substr(0, target.path.find(L'#'));
    if (target.path.empty()) target.path = L"/";
    return target;
}

// The Content-Length the answer declares; none when it declares none (a chunked body) or no
// number. WinHTTP hands the body on as it came: it unpacks nothing unless asked to.
std::optional<std::int64_t> declared_length(HINTERNET request) {
    wchar_t text[32]{};
    DWORD size = sizeof(text);
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                               text, &size, WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    const std::wstring_view digits(text, size / sizeof(wchar_t));
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    std::int64_t length = 0;
    for (const wchar_t c : digits) {
        if (c < L'0' || c > L'9') return std::nullopt;
        length = length * 10 + (c - L'0');
    }
    return length;
}

}  // namespace

TransferOutcome http_get(const UpdateSettings& settings, const HttpGet& get, std::stop_token stop,
                         const HttpSink& sink) {
    const auto target = crack(get.url);
    if (!target) return std::unexpected(invalid_url_failure(get.url));
    auto failed = [](DWORD code) { return std::unexpected(unreachable_failure(error_text(code))); };

    const std::wstring agent = wide(update_user_agent(settings));
    // The system's proxy settings where Windows knows them (8.1 and later), WinHTTP's own before.
    HINTERNET opened = ::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (opened == nullptr)
        opened = ::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    const Internet session(opened);
    if (!session) return failed(::GetLastError());
    DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    if (!::WinHttpSetOption(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirects,
                            sizeof(redirects)))
        return failed(::GetLastError());

    const Internet connection(
        ::WinHttpConnect(session.get(), target->host.c_str(), target->port, 0));
    if (!connection) return failed(::GetLastError());
    const std::wstring accept = wide(get.accept);
    LPCWSTR accept_types[] = {accept.c_str(), nullptr};
    const Internet request(::WinHttpOpenRequest(connection.get(), L"GET", target->path.c_str(),
                                                nullptr, WINHTTP_NO_REFERER, accept_types,
                                                target->secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return failed(::GetLastError());

    // Until the request is out (connected, and for HTTPS the handshake done) every wait counts
    // against the connect time-out: a server that accepts and never speaks must not hold longer.
    // The wait for the answer's head is silence from then on; Wine already waits for it inside
    // WinHttpSendRequest, Windows in WinHttpReceiveResponse. No wait outlasts the deadline.
    Deadline deadline(get.deadline.head);
    if (!set_timeout(request.get(),
                     {WINHTTP_OPTION_RESOLVE_TIMEOUT, WINHTTP_OPTION_CONNECT_TIMEOUT,
                      WINHTTP_OPTION_SEND_TIMEOUT, WINHTTP_OPTION_RECEIVE_TIMEOUT},
                     deadline.cap(settings.connect_timeout)) ||
        !set_timeout(request.get(), {WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT},
                     deadline.cap(settings.transfer_timeout)))
        return failed(::GetLastError());
    const auto overdue = [&] { return std::unexpected(deadline_failure(deadline.limit())); };
    if (!::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                              WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
        const DWORD code = ::GetLastError();
        if (is_timeout(code) && deadline.passed()) return overdue();
        if (is_timeout(code))
            return std::unexpected(connect_timeout_failure(settings.connect_timeout));
        return failed(code);
    }
    auto broken = [&](DWORD code) -> TransferOutcome {
        if (is_timeout(code) && deadline.ended_the_wait()) return overdue();
        if (is_timeout(code)) return std::unexpected(silence_failure(settings.transfer_timeout));
        return failed(code);
    };
    if (!set_timeout(request.get(), {WINHTTP_OPTION_SEND_TIMEOUT, WINHTTP_OPTION_RECEIVE_TIMEOUT},
                     deadline.cap(settings.transfer_timeout)))
        return failed(::GetLastError());
    if (!::WinHttpReceiveResponse(request.get(), nullptr)) return broken(::GetLastError());

    DWORD status = 0;
    DWORD status_size = sizeof(status);
    if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                               WINHTTP_NO_HEADER_INDEX))
        return failed(::GetLastError());
    const auto declared = declared_length(request.get());
    deadline.set_limit(get.deadline.whole(declared));

    // One read takes what has come and no more: a read that waited to fill its buffer would
    // outlast the deadline while a server sends a byte now and then.
    std::vector<std::uint8_t> chunk(64 * 1024);
    std::int64_t received = 0;
    for (;;) {
        if (stop.stop_requested()) return std::unexpected("the transfer was stopped");
        if (deadline.passed()) return overdue();
        if (!set_timeout(request.get(), {WINHTTP_OPTION_RECEIVE_TIMEOUT},
                         deadline.cap(settings.transfer_timeout)))
            return failed(::GetLastError());
        DWORD available = 0;
        if (!::WinHttpQueryDataAvailable(request.get(), &available))
            return broken(::GetLastError());
        if (available == 0) break;
        DWORD read = 0;
        if (!::WinHttpReadData(request.get(), chunk.data(),
                               std::min(available, static_cast<DWORD>(chunk.size())), &read))
            return broken(::GetLastError());
        if (read == 0) break;
        received += read;
        if (received > get.max_bytes) return std::unexpected(too_large_failure(get.max_bytes));
        if (auto taken = sink({chunk.data(), read}); !taken) return std::unexpected(taken.error());
    }
    if (auto whole = check_body_length(declared, received); !whole)
        return std::unexpected(whole.error());
    return static_cast<int>(status);
}

}  // namespace brindlow::shell

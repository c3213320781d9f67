#pragma once
// One GET of the Windows update facility over WinHTTP, run on the calling worker thread: the
// update user agent and an Accept header, redirects followed but never from HTTPS to HTTP, a
// connect time-out, a time-out on a silent transfer, a deadline for the whole answer, and a limit
// on the body, which is handed on chunk by chunk and never gathered here. Failures read as the Qt
// host's do (update_flow.hpp).

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/shell/update/update_flow.hpp"
#include "app/shell/update/update_settings.hpp"

namespace brindlow::shell {

struct HttpGet {
    std::string_view url;
    std::string_view accept;
    std::int64_t max_bytes = 0;
    TransferDeadline deadline;
};

// Takes each chunk of the body; an error text from it ends the transfer with that text.
using HttpSink = std::function<std::expected<void, std::string>(std::span<const std::uint8_t>)>;

// The HTTP status once the whole body went to `sink`, or why the transfer failed. A stop request
// ends the transfer before its next chunk, or when the time-out it is waiting on runs out.
TransferOutcome http_get(const UpdateSettings& settings, const HttpGet& get, std::stop_token stop,
                         const HttpSink& sink);

}  // namespace brindlow::shell

#include "platform/local_time.hpp"

#include <ctime>

namespace brindlow::platform {

std::chrono::seconds local_utc_offset(std::chrono::sys_seconds at) {
    const std::time_t t = static_cast<std::time_t>(at.time_since_epoch().count());
    std::tm local{};
#ifdef _WIN32
    if (_localtime64_s(&local, &t) != 0) return std::chrono::seconds{0};
    // The local fields read back as if they were UTC differ from the instant by the offset.
    const __time64_t as_utc = _mkgmtime64(&local);
    if (as_utc == -1) return std::chrono::seconds{0};
    return std::chrono::seconds{as_utc - t};
#else
    if (::localtime_r(&t, &local) == nullptr) return std::chrono::seconds{0};
    return std::chrono::seconds{local.tm_gmtoff};
#endif
}

}  // namespace brindlow::platform

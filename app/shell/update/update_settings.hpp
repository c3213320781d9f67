#pragma once
// What the update facility is configured with. The endpoint and the public key are settings of
// the build (BRINDLOW_UPDATE_ENDPOINT, BRINDLOW_UPDATE_PUBKEY); only the test build's program
// lets its tests change them (build_seams.hpp).

#include <chrono>
#include <cstdint>
#include <string>

namespace brindlow::shell {

struct UpdateSettings {
    std::string endpoint;
    std::string public_key;  // base64 of a minisign public key file; empty: nothing installs
    std::string current_version;
    std::string extra_ca_file;  // PEM; only ever set by a test
    std::chrono::milliseconds connect_timeout{30'000};
    // No byte for this long while a request waits for or receives its answer.
    std::chrono::milliseconds transfer_timeout{60'000};
    // A check's whole answer, from its request to its last byte, however steadily it trickles.
    std::chrono::milliseconds release_deadline{60'000};
    // A package's whole answer: this long for its head and a start, then its declared length at
    // a slow but real rate, never longer than the ceiling (the ceiling for an undeclared length).
    std::chrono::milliseconds package_deadline_base{60'000};
    std::int64_t package_min_bytes_per_second = 32 * 1024;
    std::chrono::milliseconds package_deadline_ceiling{std::chrono::hours(4)};
    std::int64_t max_release_bytes = std::int64_t{1} << 20;
    std::int64_t max_package_bytes = std::int64_t{1} << 30;
    // On Windows the program ends as soon as the installer has started, to free its files.
    bool exit_after_install = false;
};

UpdateSettings update_settings_of_build();

}  // namespace brindlow::shell

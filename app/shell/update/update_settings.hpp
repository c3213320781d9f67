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
    std::int64_t max_release_bytes = std::int64_t{1} << 20;
    std::int64_t max_package_bytes = std::int64_t{1} << 30;
    // On Windows the program ends as soon as the installer has started, to free its files.
    bool exit_after_install = false;
};

UpdateSettings update_settings_of_build();

}  // namespace brindlow::shell

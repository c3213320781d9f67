/*
 * Builds the update settings from two values that the build must define, or compilation stops, and
 * from the program's own version; on Windows it also turns exit_after_install on, and the other
 * members keep their defaults.
 */
#include "app/shell/update/update_settings.hpp"

#include "app/shell/identity.hpp"

#ifndef BRINDLOW_UPDATE_ENDPOINT
#error "BRINDLOW_UPDATE_ENDPOINT must be set by the build"
#endif
#ifndef BRINDLOW_UPDATE_PUBKEY
#error "BRINDLOW_UPDATE_PUBKEY must be set by the build"
#endif

namespace brindlow::shell {

UpdateSettings update_settings_of_build() {
    UpdateSettings settings;
    settings.endpoint = BRINDLOW_UPDATE_ENDPOINT;
    settings.public_key = BRINDLOW_UPDATE_PUBKEY;
    settings.current_version = std::string(product_version);
#ifdef _WIN32
    settings.exit_after_install = true;
#endif
    return settings;
}

}  // namespace brindlow::shell

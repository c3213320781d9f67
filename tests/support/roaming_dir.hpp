#pragma once
// Points the roaming application-data folder at a test's own folder for the guard's lifetime, the
// same way on every system: Windows cannot redirect its known folder through the environment.

#include <filesystem>

#include "platform/filesystem.hpp"

namespace brindlow::test {

class RoamingDirGuard {
  public:
    explicit RoamingDirGuard(const std::filesystem::path& roaming)
        : previous_(platform::set_roaming_dir_override(roaming)) {}
    ~RoamingDirGuard() { platform::set_roaming_dir_override(previous_); }
    RoamingDirGuard(const RoamingDirGuard&) = delete;
    RoamingDirGuard& operator=(const RoamingDirGuard&) = delete;

  private:
    std::filesystem::path previous_;
};

}  // namespace brindlow::test

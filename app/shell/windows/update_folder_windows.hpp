#pragma once
// The folder one update download lives in: fresh, "brindlow-update-XXXXXX" in the user's
// temporary folder, and open to this user, the system and administrators only, even where the
// temporary folder itself is open to others; nobody else can swap the installer once it is
// verified. Removed with its content unless kept for the installer that runs from it.

#include <filesystem>
#include <optional>

namespace brindlow::shell {

class DownloadFolder {
  public:
    // None when no such folder can be made.
    static std::optional<DownloadFolder> create();

    DownloadFolder(DownloadFolder&& other) noexcept;
    DownloadFolder& operator=(DownloadFolder&&) = delete;
    DownloadFolder(const DownloadFolder&) = delete;
    DownloadFolder& operator=(const DownloadFolder&) = delete;
    ~DownloadFolder();

    const std::filesystem::path& path() const { return path_; }
    void keep() { keep_ = true; }

  private:
    explicit DownloadFolder(std::filesystem::path path) : path_(std::move(path)) {}

    std::filesystem::path path_;
    bool keep_ = false;
};

}  // namespace brindlow::shell

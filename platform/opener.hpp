#pragma once
// Handing a URL, a program or a folder to the desktop to open: on Windows the shell's "open"
// verb, on Linux xdg-open. The call returns once the request was accepted or refused; it never
// waits for the program it started.

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace brindlow::platform {

// The text of every failure to open.
inline constexpr std::string_view kOpenFailedText = "IO error";

class Opener {
  public:
    virtual ~Opener() = default;
    // Fails with kOpenFailedText when the system refuses the target or it holds a NUL.
    virtual std::expected<void, std::string> open(std::string_view target) = 0;
};

// The system's opener.
std::unique_ptr<Opener> make_system_opener();

// The opener that commands use: the system's, unless a test installed another one.
Opener& current_opener();

// Records every target instead of opening it; answers kOpenFailedText while `fail` is set.
class RecordingOpener final : public Opener {
  public:
    std::expected<void, std::string> open(std::string_view target) override;
    std::vector<std::string> opened() const;
    void set_fail(bool fail);

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    bool fail_ = false;
};

// Installs an opener as the current one for the guard's lifetime.
class ScopedOpener {
  public:
    explicit ScopedOpener(Opener& opener);
    ~ScopedOpener();
    ScopedOpener(const ScopedOpener&) = delete;
    ScopedOpener& operator=(const ScopedOpener&) = delete;

  private:
    Opener* previous_;
};

}  // namespace brindlow::platform

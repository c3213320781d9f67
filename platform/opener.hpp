#pragma once
// Handing a URL, a program or a folder to the desktop to open: on Windows the shell's "open"
// verb, on Linux xdg-open. The call returns once the request was accepted or refused; it never
// waits for the program it started. `start` runs a program with a command line through the same
// verb (an update installer); only Windows can do that.

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace brindlow::platform {

// The text of every failure to open.
inline constexpr std::string_view kOpenFailedText = "IO error";

// A program with its arguments, shown normally. `parameters` is the command line after the
// program as the program will read it (each argument quoted for it); `arguments` are the same
// arguments unquoted, for logs and tests.
struct ProgramStart {
    std::string program;
    std::vector<std::string> arguments;
    std::string parameters;

    bool operator==(const ProgramStart&) const = default;
};

class Opener {
  public:
    virtual ~Opener() = default;
    // Fails with kOpenFailedText when the system refuses the target or it holds a NUL.
    virtual Result<> open(std::string_view target) = 0;
    // Succeeds only once the program's process exists; the reason of a refusal otherwise.
    virtual Result<> start(const ProgramStart& program) = 0;
};

// The system's opener.
std::unique_ptr<Opener> make_system_opener();

// The opener that commands use: the system's, unless a test installed another one.
Opener& current_opener();

// Records every target and program instead of opening it; answers kOpenFailedText while `fail`
// is set.
class RecordingOpener final : public Opener {
  public:
    Result<> open(std::string_view target) override;
    Result<> start(const ProgramStart& program) override;
    std::vector<std::string> opened() const;
    std::vector<ProgramStart> started() const;
    void set_fail(bool fail);

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    std::vector<ProgramStart> started_;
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

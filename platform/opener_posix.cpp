#ifndef _WIN32

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/opener.hpp"
#include "platform/result.hpp"

extern char** environ;

namespace brindlow::platform {
namespace {

std::unexpected<std::string> open_failed() {
    return std::unexpected(std::string(kOpenFailedText));
}

// Runs `xdg-open <target>` with the standard streams on /dev/null (a host may speak a protocol on
// them) and waits for xdg-open itself, which ends once the handler has been started.
class XdgOpener final : public Opener {
  public:
    Result<> open(std::string_view target) override {
        if (target.find('\0') != std::string_view::npos) return open_failed();
        const std::string argument(target);

        posix_spawn_file_actions_t actions;
        if (posix_spawn_file_actions_init(&actions) != 0) return open_failed();
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                             fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
        }
        char program[] = "xdg-open";
        char* const argv[] = {program, const_cast<char*>(argument.c_str()), nullptr};
        pid_t child = 0;
        const int spawned = posix_spawnp(&child, program, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return open_failed();

        int status = 0;
        while (::waitpid(child, &status, 0) < 0) {
            if (errno != EINTR) return open_failed();
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return open_failed();
        return {};
    }

    // The update packages are Windows installers; nothing here can run them.
    Result<> start(const ProgramStart& program) override {
        return std::unexpected("installers can only be started on Windows: " + program.program);
    }
};

}  // namespace

std::unique_ptr<Opener> make_system_opener() {
    return std::make_unique<XdgOpener>();
}

}  // namespace brindlow::platform

#endif  // _WIN32

// Test entry point: a UTF-8 locale for archive entry names, and HOME / XDG_CONFIG_HOME pointed at
// a private temporary folder so no test can touch the real user's data. On Windows the roaming
// folder is redirected through the platform's test seam instead, the console takes UTF-8, and a
// crash ends the process with a failing code (under wine a crashed test can otherwise exit 0).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/storage/settings_store.hpp"
#include "core/storage/sqlite.hpp"

#ifdef _WIN32
#include "platform/win32.hpp"

#include <random>

#include "platform/filesystem.hpp"

namespace {

LONG WINAPI end_on_crash(EXCEPTION_POINTERS* info) {
    std::fprintf(stderr, "unhandled exception 0x%08lx\n",
                 static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode));
    std::fflush(stderr);
    ::TerminateProcess(::GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Process ids come back quickly under wine, so the name also carries a random part, and a name
// that cannot be taken for any reason (a folder of an earlier run still being deleted, say) is
// passed over for the next one.
std::filesystem::path make_private_home() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) {
        std::fprintf(stderr, "no temporary folder for the test home: %s\n", ec.message().c_str());
        return {};
    }
    std::random_device random;
    DWORD last_error = 0;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate =
            base / ("brindlow-home-" + std::to_string(::GetCurrentProcessId()) + "-" +
                    std::to_string(random()));
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) return candidate;
        last_error = ::GetLastError();
    }
    std::fprintf(stderr, "cannot create a test home folder in %s: error %lu\n",
                 base.string().c_str(), static_cast<unsigned long>(last_error));
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    ::SetUnhandledExceptionFilter(end_on_crash);
    ::SetConsoleOutputCP(CP_UTF8);
    // Unbuffered, so what a test printed before a crash is still in the log.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setlocale(LC_CTYPE, ".UTF-8");

    const std::filesystem::path home = make_private_home();
    if (home.empty()) return 2;
    const std::filesystem::path roaming = home / "AppData" / "Roaming";
    std::filesystem::create_directories(roaming);
    std::filesystem::create_directories(home / "AppData" / "Local");
    ::_wputenv_s(L"USERPROFILE", home.c_str());
    ::_wputenv_s(L"APPDATA", roaming.c_str());
    ::_wputenv_s(L"LOCALAPPDATA", (home / "AppData" / "Local").c_str());
    brindlow::platform::set_roaming_dir_override(roaming);

    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();

    brindlow::storage::close_settings_store();
    brindlow::storage::close_kept_connections();
    (void)brindlow::platform::remove_tree(home);
    return result;
}

#else

int main(int argc, char** argv) {
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "en_US.UTF-8");

    std::string home_pattern =
        (std::filesystem::temp_directory_path() / "brindlow-home-XXXXXX").string();
    if (mkdtemp(home_pattern.data()) == nullptr) {
        std::perror("cannot create a test home folder");
        return 2;
    }
    const std::filesystem::path home = home_pattern;
    std::filesystem::create_directories(home / ".config");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);

    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();

    brindlow::storage::close_settings_store();
    brindlow::storage::close_kept_connections();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return result;
}

#endif

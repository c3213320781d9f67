// Test entry point: a UTF-8 locale for archive entry names, and HOME / XDG_CONFIG_HOME pointed at
// a private temporary folder so no test can touch the real user's data.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "en_US.UTF-8");

    std::string home_pattern =
        (std::filesystem::temp_directory_path() / "brindlow-home-XXXXXX").string();
    if (mkdtemp(home_pattern.data()) == nullptr) return 2;
    const std::filesystem::path home = home_pattern;
    std::filesystem::create_directories(home / ".config");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);

    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();

    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return result;
}

// The resources of the Windows programs as built: the version resource and the application
// manifest's assembly version both say the project's version, which the build writes into them.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>

#include "app/shell/identity.hpp"
#include "platform/win32.hpp"

namespace brindlow::shell {
namespace {

// Opens each built program as data, copies resources out of it as raw bytes and compares the
// version they state with the project's. The test makes one Program per path and checks its module
// before asking it for anything. The manifest text then goes through a regular expression, and the
// version bytes through a search for the signature of their fixed block. A resource or pattern
// that is not found becomes an empty string, so it ends as a failed comparison that names the
// path.
struct Program {
    explicit Program(const char* path) {
        const std::filesystem::path file = std::filesystem::path(path).make_preferred();
        // Both flags map the file for reading resources only: no code of the program runs and its
        // imports are not resolved.
        module = ::LoadLibraryExW(file.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    }
    ~Program() {
        if (module != nullptr) ::FreeLibrary(module);
    }
    std::string resource(LPCWSTR type) const {
        const HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), type);
        if (found == nullptr) return {};
        const HGLOBAL loaded = ::LoadResource(module, found);
        const auto* bytes = static_cast<const char*>(::LockResource(loaded));
        // The size is passed explicitly because a version resource holds zero bytes. The copy also
        // stays valid after the module is freed.
        return bytes == nullptr ? std::string()
                                : std::string(bytes, ::SizeofResource(module, found));
    }
    HMODULE module = nullptr;
};

std::string manifest_version(const std::string& manifest) {
    std::smatch match;
    const std::regex identity(
        R"re(<assemblyIdentity\s+type="win32"\s+name="com\.quorvale\.brindlow"\s+version="([^"]*)")re");
    return std::regex_search(manifest, match, identity) ? match[1].str() : "";
}

// The numeric file and product versions of the version resource, as "a.b.c.d" each.
std::pair<std::string, std::string> fixed_versions(const std::string& version_info) {
    const std::uint32_t signature = 0xFEEF04BD;
    const auto at = version_info.find(std::string(reinterpret_cast<const char*>(&signature), 4));
    // The whole fixed block must lie behind the signature, or the copy below would read past the
    // end of the string.
    if (at == std::string::npos || version_info.size() < at + sizeof(VS_FIXEDFILEINFO)) return {};
    VS_FIXEDFILEINFO fixed{};
    std::memcpy(&fixed, version_info.data() + at, sizeof(fixed));
    const auto text = [](DWORD ms, DWORD ls) {
        return std::to_string(HIWORD(ms)) + "." + std::to_string(LOWORD(ms)) + "." +
               std::to_string(HIWORD(ls)) + "." + std::to_string(LOWORD(ls));
    };
    return {text(fixed.dwFileVersionMS, fixed.dwFileVersionLS),
            text(fixed.dwProductVersionMS, fixed.dwProductVersionLS)};
}

TEST(ProgramResourcesTest, TheManifestAndTheVersionResourceSayTheProjectsVersion) {
    // The resources carry four numbers, so a project version such as 1.2.3 is expected as 1.2.3.0.
    const std::string expected = std::string(product_version) + ".0";
    for (const char* path : {BRINDLOW_PROGRAM, BRINDLOW_RELEASED_PROGRAM}) {
        const Program program(path);
        ASSERT_NE(program.module, nullptr) << path;
        EXPECT_EQ(manifest_version(program.resource(MAKEINTRESOURCEW(24))), expected) << path;
        const auto [file, product] = fixed_versions(program.resource(MAKEINTRESOURCEW(16)));
        EXPECT_EQ(file, expected) << path;
        EXPECT_EQ(product, expected) << path;
    }
}

}  // namespace
}  // namespace brindlow::shell

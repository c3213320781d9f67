#include "support/temp_dir.hpp"

#include "core/storage/settings_store.hpp"
#include "core/storage/sqlite.hpp"

#include <stdlib.h>
#ifdef _WIN32
#include <process.h>

#include <atomic>

#include "platform/filesystem.hpp"
#endif

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace brindlow::test {

#ifdef _WIN32

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::filesystem::path candidate =
            base / ("brindlow-test-" + std::to_string(::_getpid()) + "-" +
                    std::to_string(counter.fetch_add(1)));
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    // The settings store and the databases stay open for the process; a data folder in here must
    // be let go first.
    storage::close_settings_store();
    storage::close_kept_connections();
    // std::filesystem::remove_all on Windows would follow junctions and fails on long paths.
    (void)platform::remove_tree(path_);
}

#else

TempDir::TempDir() {
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "brindlow-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The settings store and the databases stay open for the process; a data folder in here must
    // be let go first.
    storage::close_settings_store();
    storage::close_kept_connections();
    std::error_code ec;
    // Tests may leave read-only or linked entries behind; remove_all does not follow links.
    std::filesystem::remove_all(path_, ec);
}

#endif

void write_file(const std::filesystem::path& path, std::string_view content) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace brindlow::test

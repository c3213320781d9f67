/*
 * Routes requests through one process-wide pointer that guards swap; null selects the system
 * opener. The recording opener keeps its lists and failure flag under one mutex.
 */
#include "platform/opener.hpp"

#include <atomic>

#include "platform/result.hpp"

namespace brindlow::platform {
namespace {

// Not owned: an installed opener must outlive its guard and every reference still in use.
std::atomic<Opener*> installed{nullptr};

}  // namespace

Opener& current_opener() {
    if (Opener* opener = installed.load()) return *opener;
    // Built on the first call that finds nothing installed, then reused.
    static const std::unique_ptr<Opener> system = make_system_opener();
    return *system;
}

Result<> RecordingOpener::open(std::string_view target) {
    std::lock_guard lock(mutex_);
    if (fail_ || target.find('\0') != std::string_view::npos) {
        return std::unexpected(std::string(kOpenFailedText));
    }
    opened_.emplace_back(target);
    return {};
}

Result<> RecordingOpener::start(const ProgramStart& program) {
    std::lock_guard lock(mutex_);
    if (fail_) return std::unexpected(std::string(kOpenFailedText));
    started_.push_back(program);
    return {};
}

std::vector<ProgramStart> RecordingOpener::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

std::vector<std::string> RecordingOpener::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

void RecordingOpener::set_fail(bool fail) {
    std::lock_guard lock(mutex_);
    fail_ = fail;
}

ScopedOpener::ScopedOpener(Opener& opener) : previous_(installed.exchange(&opener)) {}

ScopedOpener::~ScopedOpener() {
    // Nested guards must end in reverse order: after A then B, ending B restores A, and ending A
    // restores null.
    installed.store(previous_);
}

}  // namespace brindlow::platform

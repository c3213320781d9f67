#pragma once
// Named fault points. Production code asks `fault::check("name")` before a step that a test may
// want to fail; a test arms the point with a `FaultGuard`. Unarmed points cost one atomic load.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brindlow::platform::fault {

// True while any guard is alive; lets a caller skip building a subject text on the fast path.
bool any_armed();

// The injected error text when the point is armed (and its remaining count allows it).
std::optional<std::string> check(std::string_view point);

// As above for a step on one subject (usually a path as text): a guard armed with a `match`
// fires only when the subject contains that text; a guard without one fires for any subject.
std::optional<std::string> check(std::string_view point, std::string_view subject);

// Arms a point for the guard's lifetime. `skip` lets that many calls pass before failing;
// `times` is how many calls then fail (-1: every call). A non-empty `match` limits the guard to
// calls whose subject contains it (calls without a subject then never fire). Several guards may
// arm the same point; the most recent one that matches a call decides it.
class FaultGuard {
  public:
    explicit FaultGuard(std::string point, std::string error = "injected fault", int skip = 0,
                        int times = -1, std::string match = {});
    ~FaultGuard();
    FaultGuard(const FaultGuard&) = delete;
    FaultGuard& operator=(const FaultGuard&) = delete;
    // How many times the point was reached while armed (counting only matching subjects).
    int hits() const;
    // Runs `action` each time the point fires, just before its error is returned: a test's way
    // to stop a process at that very step (a kill test's child raises SIGKILL there).
    void on_fire(std::function<void()> action);

  private:
    std::string point_;
};

// Runs `action` each time the point is reached (with a subject containing `match`, when given),
// for the watch's lifetime, and never fails the call: a test's way to change the disk, or to wait,
// at that very step of a real run. Guards of the same point still decide whether the call fails.
class Watch {
  public:
    Watch(std::string point, std::function<void()> action, std::string match = {});
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
};

}  // namespace brindlow::platform::fault

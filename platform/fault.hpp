#pragma once
// Named fault points. Production code asks `fault::check("name")` before a step that a test may
// want to fail; a test arms the point with a `FaultGuard`. Unarmed points cost one atomic load.

#include <optional>
#include <string>
#include <string_view>

namespace brindlow::platform::fault {

// The injected error text when the point is armed (and its remaining count allows it).
std::optional<std::string> check(std::string_view point);

// Arms a point for the guard's lifetime. `skip` lets that many calls pass before failing;
// `times` is how many calls then fail (-1: every call).
class FaultGuard {
public:
    explicit FaultGuard(std::string point, std::string error = "injected fault", int skip = 0,
                        int times = -1);
    ~FaultGuard();
    FaultGuard(const FaultGuard&) = delete;
    FaultGuard& operator=(const FaultGuard&) = delete;
    // How many times the point was reached while armed.
    int hits() const;

private:
    std::string point_;
};

}  // namespace brindlow::platform::fault

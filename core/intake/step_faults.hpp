#pragma once
// Runs one journal or disk step of intake or the engine behind a named fault point, so tests can
// make any step fail the way a busy database or a refusing disk would.

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/storage/sqlite.hpp"
#include "platform/fault.hpp"

namespace brindlow::intake {

template <typename Step>
auto faultable(std::string_view point, Step&& step) -> std::invoke_result_t<Step> {
    using StepResult = std::invoke_result_t<Step>;
    if (auto injected = platform::fault::check(point)) {
        if constexpr (std::is_same_v<typename StepResult::error_type, storage::DbError>) {
            return std::unexpected(storage::DbError{SQLITE_ERROR, std::move(*injected)});
        } else {
            return std::unexpected(std::move(*injected));
        }
    }
    return std::forward<Step>(step)();
}

// The text of either error kind the steps return.
inline const std::string& error_text(const storage::DbError& error) {
    return error.message;
}
inline const std::string& error_text(const std::string& error) {
    return error;
}

}  // namespace brindlow::intake

#pragma once
// The shared body of the commands that work on the active game profile: build the state, make
// one core call, drop the state, then answer.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/commands/answers.hpp"
#include "app/commands/app_state_builder.hpp"
#include "app/commands/json_shapes.hpp"
#include "platform/result.hpp"
#include "platform/trace.hpp"

namespace brindlow::commands {

// Whether a failure of the core call is also written to standard error.
enum class ErrorLine { print, quiet };

// Builds the AppState and hands it to `call`. A failed build answers the command's fixed text
// and the builder's own text is dropped. The state is gone before this returns, so no connection
// outlives the core call.
template <typename Call>
auto with_app_state(std::string_view fixed_error, ErrorLine error_line, Call&& call)
    -> std::invoke_result_t<Call, storage::AppState&> {
    using CallResult = std::invoke_result_t<Call, storage::AppState&>;
    std::optional<CallResult> result;
    {
        auto state = init_store();
        if (!state) return std::unexpected(std::string(fixed_error));
        result.emplace(std::forward<Call>(call)(*state));
        if (!*result && error_line == ErrorLine::print) {
            platform::trace_error("{}", result->error());
        }
    }
    return std::move(*result);
}

inline Answer answer_of(const Result<>& result) {
    return result ? answer_null() : answer_error(result.error());
}

template <typename T>
Answer answer_of(const Result<T>& result) {
    if (!result) return answer_error(result.error());
    if constexpr (requires { json_array(*result); }) {
        return answer_value(json_array(*result));
    } else {
        return answer_value(json_value(*result));
    }
}

// A database error as the text the command answers.
template <typename T>
Result<T> as_text(storage::DbResult<T> result) {
    if (!result) return std::unexpected(std::move(result.error().message));
    return std::move(*result);
}

}  // namespace brindlow::commands

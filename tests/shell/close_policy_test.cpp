/*
 * Checks two table-driven steps that meet at an optional string: close_action_from_answer turns a
 * command's answer into a setting or nullopt, and decide_close weighs that setting against the
 * tray. Read together, the tables say that a failed or unreadable answer hides the window while a
 * tray exists and quits without one.
 */
#include "app/shell/close_policy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brindlow::shell {
namespace {

struct CloseCase {
    std::optional<std::string> close_action;
    bool tray_available;
    CloseDecision expected;
};

TEST(ClosePolicy, OnlyTheExactWordQuitEndsTheProgramWhileATrayExists) {
    const CloseCase cases[] = {
        {std::nullopt, true, CloseDecision::hide_to_tray},  // fresh install, or the store failed
        {"quit", true, CloseDecision::quit},
        {"hide_to_tray", true, CloseDecision::hide_to_tray},
        {"Quit", true, CloseDecision::hide_to_tray},
        {"QUIT", true, CloseDecision::hide_to_tray},
        {" quit", true, CloseDecision::hide_to_tray},
        {"quit ", true, CloseDecision::hide_to_tray},
        {"", true, CloseDecision::hide_to_tray},
        // Without a tray host a hidden window could never come back.
        {std::nullopt, false, CloseDecision::quit},
        {"hide_to_tray", false, CloseDecision::quit},
        {"quit", false, CloseDecision::quit},
    };
    for (const auto& c : cases) {
        // The match is exact, so a change of case or one stray space falls back to hiding.
        // value_or only gives the failure message something to print.
        EXPECT_EQ(decide_close(c.close_action, c.tray_available), c.expected)
            << "close_action=" << c.close_action.value_or("<none>") << " tray=" << c.tray_available;
    }
}

TEST(ClosePolicy, ReadsTheSettingFromTheCommandAnswer) {
    struct AnswerCase {
        bool ok;
        std::string text;
        std::optional<std::string> expected;
    };
    // Only a JSON string yields a value: 42 parses but has the wrong type, while an empty string
    // comes back as an empty value, not as nullopt.
    const AnswerCase cases[] = {
        {true, R"("quit")", "quit"},
        {true, R"("hide_to_tray")", "hide_to_tray"},
        {true, R"("")", ""},
        {true, "null", std::nullopt},
        {true, "42", std::nullopt},
        {true, "not json", std::nullopt},
        // A failed read carries the plain error text, which must not be taken for the value.
        {false, R"("quit")", std::nullopt},
        {false, "Key not found", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(close_action_from_answer(c.ok, c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace brindlow::shell

#include "app/shell/tray_lines.hpp"

#include <gtest/gtest.h>

namespace brindlow::shell {
namespace {

TEST(TrayLines, OnlyAReleasedLeftClickBringsTheWindowBack) {
    struct Case {
        TrayEvent event;
        const char* line;
        bool show_window;
    };
    const Case cases[] = {
        {TrayEvent::left_click, "left click pressed and released", true},
        {TrayEvent::right_click, "unhandled event RightClick", false},
        {TrayEvent::double_click, "unhandled event DoubleClick", false},
        {TrayEvent::middle_click, "unhandled event MiddleClick", false},
        {TrayEvent::unknown, "unhandled event Unknown", false},
    };
    for (const auto& c : cases) {
        const auto reaction = react_to_tray_event(c.event);
        EXPECT_EQ(reaction.line, c.line);
        EXPECT_EQ(reaction.show_window, c.show_window) << c.line;
    }
}

TEST(TrayLines, QuitItemQuitsAndAnyOtherIdIsOnlyReported) {
    struct Case {
        const char* id;
        const char* line;
        bool quit;
    };
    const Case cases[] = {
        {"quit", "quit menu item was clicked", true},
        {"Quit", R"(menu item "Quit" not handled)", false},
        {"", R"(menu item "" not handled)", false},
        {"show", R"(menu item "show" not handled)", false},
    };
    for (const auto& c : cases) {
        const auto reaction = react_to_menu_item(c.id);
        EXPECT_EQ(reaction.line, c.line);
        EXPECT_EQ(reaction.quit, c.quit) << c.id;
    }
}

}  // namespace
}  // namespace brindlow::shell

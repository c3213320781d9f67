#pragma once
// Who the program is, as the window, the tray and the page's version query show it.

#include <string_view>

namespace brindlow::shell {

inline constexpr std::string_view product_name = "brindlow";
// project(VERSION) in the top CMakeLists.txt.
inline constexpr std::string_view product_version = BRINDLOW_VERSION;
inline constexpr std::string_view app_identifier = "com.quorvale.brindlow";
inline constexpr std::string_view company_name = "quorvale";
inline constexpr std::string_view tray_tooltip = "Brindlow";

inline constexpr std::string_view main_window_label = "main";
inline constexpr int main_window_width = 840;
inline constexpr int main_window_height = 1024;

// The page is served from this scheme and host only; everything else is another origin.
inline constexpr std::string_view asset_scheme = "brindlow";
inline constexpr std::string_view asset_host = "app";
inline constexpr std::string_view entry_url = "brindlow://app/index.html";

}  // namespace brindlow::shell

/*
 * Checks the answers to the page's window queries and its requests to open addresses or folders.
 * Both helpers call a handler with a responder that stores the answer, and return what it stored.
 * The window tests pass a made-up window state, and the opener tests put a recording opener in
 * place of the system's, so what would have been opened can be compared as a list.
 */
#include "app/shell/window_facility.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/filesystem.hpp"
#include "platform/opener.hpp"
#include "support/temp_dir.hpp"

namespace brindlow::shell {
namespace {

// The responder writes into a local variable, so the handler has to answer before it returns. If
// it never answers, the caller sees "no answer" with ok false.
CommandAnswer ask_window(std::string_view operation, const std::optional<WindowState>& window) {
    CommandAnswer got{false, "no answer"};
    CommandResponder answer = [&](CommandAnswer a) { got = std::move(a); };
    handle_window_query(operation, window, answer);
    return got;
}

TEST(WindowQueryTest, EachQueryReadsTheHostsWindowAndNothingChangesIt) {
    // The four sizes are all different, so a mix-up of width and height or of inner and outer size
    // shows in the answer.
    const WindowState state{"brindlow", 1.5, 1260, 1500, 1280, 1560, true, false, true, false, true, true};
    const std::pair<const char*, const char*> cases[] = {
        {"title", R"("brindlow")"},
        {"scale_factor", "1.5"},
        {"inner_size", R"({"height":1500,"width":1260})"},
        {"outer_size", R"({"height":1560,"width":1280})"},
        {"is_visible", "true"},
        {"is_minimized", "false"},
        {"is_maximized", "true"},
        {"is_focused", "true"},
        {"is_always_on_top", "false"},
        {"is_resizable", "true"},
    };
    for (const auto& [operation, expected] : cases) {
        const auto answer = ask_window(operation, state);
        EXPECT_TRUE(answer.ok) << operation;
        EXPECT_EQ(answer.text, expected) << operation;
    }
    // The window exists here, so the refusal is about the operation and not about a missing
    // window.
    EXPECT_EQ(ask_window("set_title", state).text, "plugin:window|set_title is not available");
    EXPECT_EQ(ask_window("title", std::nullopt).text, "the window main does not exist");
}

class OpenerRequestTest : public ::testing::Test {
  protected:
    CommandAnswer ask(std::string_view operation, const nlohmann::json& args,
                      const std::function<bool(std::string_view)>& valid = {}) {
        CommandAnswer got{false, "no answer"};
        CommandResponder answer = [&](CommandAnswer a) { got = std::move(a); };
        // The job runs on the spot instead of on another thread, so `got` is filled by the time
        // ask() returns it.
        handle_opener_request(
            operation, args, answer, [](std::function<void()> job) { job(); }, valid);
        return got;
    }

    // The opener has to be declared before its scope: members are destroyed in reverse, so the
    // scope ends while the opener it refers to still exists.
    platform::RecordingOpener opener;
    platform::ScopedOpener scope{opener};
};

TEST_F(OpenerRequestTest, OnlyAddressesInScopeReachTheOpener) {
    EXPECT_TRUE(ask("open_url", {{"url", "https://example.com/a"}}).ok);
    EXPECT_TRUE(ask("open_url", {{"url", "mailto:help@example.com"}}).ok);
    EXPECT_FALSE(ask("open_url", {{"url", "file:///etc/passwd"}}).ok);
    EXPECT_FALSE(ask("open_url", {{"url", "steam://run/251570"}}).ok);
    EXPECT_EQ(ask("open_url", {{"url", "https://a b"}}, [](std::string_view) { return false; }).ok,
              false);
    // The scheme is in scope, but the check passed in says no; the answer reads the same as when
    // the opener itself fails.
    EXPECT_EQ(ask("open_url", {{"url", "https://example.com/b"}},
                  [](std::string_view) { return false; })
                  .text,
              "could not open https://example.com/b");
    EXPECT_FALSE(ask("open_url", nlohmann::json::object()).ok);
    // Seven requests were made, and only the two accepted ones left a trace, in their order.
    EXPECT_EQ(opener.opened(),
              (std::vector<std::string>{"https://example.com/a", "mailto:help@example.com"}));

    opener.set_fail(true);
    EXPECT_EQ(ask("open_url", {{"url", "https://example.com/c"}}).text,
              "could not open https://example.com/c");
}

TEST_F(OpenerRequestTest, RevealingAnItemOpensTheFolderThatHoldsIt) {
    test::TempDir folder;
    const auto item = folder.path() / "mod.zip";
    // The unnamed stream closes at the end of this statement, so the file is on disk before it is
    // asked for.
    std::ofstream(item) << "x";
    EXPECT_TRUE(ask("reveal_item_in_dir", {{"path", platform::path_to_text(item)}}).ok);
    EXPECT_EQ(opener.opened(), (std::vector<std::string>{platform::path_to_text(folder.path())}));

    const auto missing = platform::path_to_text(folder.path() / "gone.zip");
    EXPECT_EQ(ask("reveal_item_in_dir", {{"path", missing}}).text, "path not found: " + missing);
    // Still the one entry from before: a missing item does not open its folder either.
    EXPECT_EQ(opener.opened().size(), 1u);
}

}  // namespace
}  // namespace brindlow::shell

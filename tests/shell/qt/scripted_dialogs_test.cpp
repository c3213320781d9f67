/*
 * Exercises ScriptedDialogs through two files in a temporary folder: the tests append lines to
 * answers.jsonl and read back what was logged in requests.jsonl. Answers are paired with requests
 * by position, so the second finished line answers the second request. A request and its answer
 * may come in either order, and the answer is delivered through a callback while the Qt event loop
 * runs.
 */
#include "app/shell/qt/scripted_dialogs.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <optional>
#include <string>
#include <vector>

#include "shell/qt/qt_app.hpp"
#include "support/temp_dir.hpp"

namespace brindlow::shell {
namespace {

using nlohmann::json;
using qt_test::event_came;
using qt_test::run_events_until;

class ScriptedDialogsTest : public ::testing::Test {
  protected:
    // The fixture's constructor runs before the test body, so the application exists by the time a
    // test builds its dialogs.
    ScriptedDialogsTest() { qt_test::qt_app(); }

    QString file(const char* name) const {
        return QString::fromStdString((folder.path() / name).string());
    }

    // Appending lets a test deliver its answers in pieces, even half a line at a time. The file
    // closes on return, which flushes the text to disk for the reader.
    void write_answers(const std::string& text) {
        QFile answers(file("answers.jsonl"));
        ASSERT_TRUE(answers.open(QIODevice::Append));
        answers.write(QByteArray::fromStdString(text));
    }

    std::vector<json> requests() const {
        QFile log(file("requests.jsonl"));
        std::vector<json> lines;
        // A log that cannot be opened counts as no requests.
        if (!log.open(QIODevice::ReadOnly)) return lines;
        // The text after the last newline is an empty piece, which the JSON parser would reject
        // with an exception.
        for (const auto& line : log.readAll().split('\n'))
            if (!line.isEmpty()) lines.push_back(json::parse(line.toStdString()));
        return lines;
    }

    std::optional<CommandAnswer> ask(ScriptedDialogs& dialogs, const char* operation,
                                     const json& args) {
        std::optional<CommandAnswer> got;
        dialogs.handle(operation, args, [&](CommandAnswer a) { got = a; });
        // A timeout is recorded without ending the test here; the caller sees the empty optional
        // and has to check it.
        EXPECT_TRUE(event_came([&] { return got.has_value(); },
                               std::string("the answer to the dialog ") + operation));
        return got;
    }

    brindlow::test::TempDir folder;
};

TEST_F(ScriptedDialogsTest, EachRequestIsLoggedAndTakesTheAnswerOfItsOwnLine) {
    ScriptedDialogs dialogs(QString::fromStdString(folder.path().string()));
    write_answers(R"({"value":["/a.zip","/b.7z"]})"
                  "\n"
                  R"({"value":false})"
                  "\n"
                  R"({"error":"no display"})"
                  "\n"
                  "not json\n");
    const json picker = {
        {"multiple", true},
        {"filters", json::array({{{"name", "Archives"}, {"extensions", {"zip", "7z"}}}})}};

    auto a = ask(dialogs, "open", picker);
    auto b = ask(dialogs, "confirm", {{"message", "Sure?"}, {"kind", "info"}});
    auto c = ask(dialogs, "message", {{"message", "x"}});
    auto d = ask(dialogs, "message", {{"message", "y"}});

    ASSERT_TRUE(a && b && c && d);
    EXPECT_TRUE(a->ok);
    EXPECT_EQ(a->text, R"(["/a.zip","/b.7z"])");
    EXPECT_EQ(b->text, "false");
    EXPECT_FALSE(c->ok);
    EXPECT_EQ(c->text, "no display");
    EXPECT_FALSE(d->ok);
    // The unreadable line still uses up its turn: it is the fourth line, so it fails the fourth
    // request and is named by that number.
    EXPECT_EQ(d->text, R"(scripted dialog answer 4 is neither {"value"} nor {"error"})");

    const auto logged = requests();
    ASSERT_EQ(logged.size(), 4u);
    EXPECT_EQ(logged[0], (json{{"seq", 1}, {"operation", "open"}, {"args", picker}}));
    EXPECT_EQ(logged[1]["args"]["message"], "Sure?");
}

TEST_F(ScriptedDialogsTest, ARequestWithoutAnAnswerWaitsForItsLine) {
    ScriptedDialogs dialogs(QString::fromStdString(folder.path().string()));
    std::optional<CommandAnswer> got;
    dialogs.handle("open", {{"directory", true}}, [&](CommandAnswer a) { got = a; });
    // The condition never holds, so this just runs the event loop for the whole (scaled) time,
    // giving a premature answer the chance to show up.
    run_events_until([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(got.has_value());
    EXPECT_EQ(requests().size(), 1u);

    write_answers(R"({"value":null})");  // not a finished line yet
    run_events_until([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(got.has_value());
    write_answers("\n");
    ASSERT_TRUE(event_came([&] { return got.has_value(); }, "the answer of the finished line"));
    EXPECT_EQ(got->text, "null");
}

}  // namespace
}  // namespace brindlow::shell

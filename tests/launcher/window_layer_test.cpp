/*
 * Checks how arbitrary bytes are made displayable and how RecordingWindowSystem logs window calls,
 * comparing exact strings in both cases.
 */
#include "launcher/window_layer.h"

#include <gtest/gtest.h>

#include "launcher/recording_window_system.h"

namespace {

TEST(WindowLayer, AnyBytesBecomeDisplayableText) {
  struct Case {
    std::string bytes, shown;
  };
  const std::string replacement = "\xef\xbf\xbd";
  // Valid sequences and the newline pass unchanged. In the overlong and surrogate cases each
  // rejected byte gets its own replacement, so three surrogate bytes give three. The NUL case
  // passes a length because the literal would otherwise end at "a".
  const Case cases[] = {
      {"plain text\n", "plain text\n"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x88", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x88"},
      {std::string("a\0b", 3), "a" + replacement + "b"},
      {"\xff", replacement},
      {"\xc3", replacement},                           // cut sequence
      {"\xc0\xaf", replacement + replacement},         // overlong "/"
      {"\xed\xa0\x80", replacement + replacement + replacement},  // surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(c.shown, displayable_text(c.bytes)) << c.bytes;
}

TEST(WindowLayer, RecordsEachOperationOnOneLine) {
  RecordingWindowSystem windows;
  WindowSpec spec = {7, "T", 0, 0, 100, 100, {{"Text", PaneKind::text_view, 0, 0, 10, 10, "", true, true}}};
  WindowRef window = windows.create_window(spec, {});
  windows.set_pane_text(window, "Text", "two\nlines\twith\\");
  windows.set_pane_text(window, "Missing", "nothing");
  // Tabs separate the fields, so tabs, newlines and backslashes in the text are escaped; the pane
  // itself keeps the raw text. The call for the missing pane leaves no line.
  EXPECT_EQ((std::vector<std::string>{"create\t1\t\t7", "text\t1\tText\ttwo\\nlines\\twith\\\\"}),
            windows.operations);
  EXPECT_EQ("two\nlines\twith\\", windows.pane_text(window, "Text"));
}

}  // namespace

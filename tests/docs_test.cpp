// The text-template expander: placeholders, directives, links, conditionals,
// language rules, the literal treatment of outside values and its limits.
#include "docs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "language_module.h"
#include "temp_string.h"
#include "test_context.h"

namespace {

// Sets local language variables for one test and removes them afterwards, with
// the error state and temporary pools of the context.
class ExpanderTest : public testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& name : names) {
      sstring key(name.c_str());
      key.to_upper();
      ctx->globals->local_variables.erase(key);
    }
    reset_error_state(ctx);
    temp_string_reset(ctx);
  }
  void set(const char* name, const char* text) {
    set_language_variable(ctx, name, text);
    names.push_back(name);
  }
  std::string expand(const char* text) { return expand_text(ctx, text); }
  std::string error_text() { return ctx->error_stream->str(); }

  thread_struct* ctx = test_context();
  std::vector<std::string> names;
};

struct Case {
  const char* text;
  const char* expected;
};

TEST_F(ExpanderTest, ExpandsPlaceholdersAndLeavesOtherTextAlone) {
  set("GREETING", "hello {WHO}");
  set("WHO", "world");
  set("PRODUCT", "Brindle");
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a}b]c", "a}b]c"},
      {"{}", ""},
      {"{NO_SUCH_NAME}", "NO_SUCH_NAME"},
      {"{greeting}!", "hello world!"},
      {"<{PRODUCT}>", "<Brindle>"},
      {"100%", "100%"},
      {"%41", "A"},
      {"{GREETING_{NO}}", "GREETING_NO"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expand(c.text), c.expected) << c.text;
    EXPECT_FALSE(ctx->error_pending) << c.text;
  }
  EXPECT_EQ(std::string(expand_text(ctx, "%41", false)), "%41");
}

}  // namespace

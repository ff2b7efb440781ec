// Form parameters from a CGI POST body on standard input and from a built-in
// server POST body.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "web/form_input.h"
#include "test_context.h"
#include "web/request_record.h"
#include "web/response_record.h"
#include "core/thread_struct.h"

namespace {

// Runs read_cgi_post_query with body on standard input and CONTENT_LENGTH set
// (unset for a null length), then puts standard input and the environment back.
// Returns how far standard input was read.
off_t read_posted_body(thread_struct* ctx, const std::string& body, const char* length) {
  ScratchDir dir;
  write_whole_file(dir.file("body"), body);
  // Keeps a second descriptor for the real standard input, because dup2 below closes what
  // descriptor 0 refers to. Without it later tests would go on reading this body file.
  int saved = dup(0);
  int fd = open(dir.file("body").c_str(), O_RDONLY);
  dup2(fd, 0);
  close(fd);
  // The end-of-file flag of stdin outlives a change of the descriptor beneath it, so one set by an
  // earlier body could make this one look empty.
  clearerr(stdin);
  if (length) setenv("CONTENT_LENGTH", length, 1);
  else unsetenv("CONTENT_LENGTH");
  read_cgi_post_query(ctx);
  // A seek by 0 only reports the file offset. It counts the bytes taken from the descriptor,
  // stdio's read-ahead included, and must be asked for before descriptor 0 is put back.
  off_t read_to = lseek(0, 0, SEEK_CUR);
  unsetenv("CONTENT_LENGTH");
  dup2(saved, 0);
  close(saved);
  __fpurge(stdin);  // drop what stdin buffered from the body
  clearerr(stdin);
  return read_to;
}

// Looks the name up without inserting it. A missing name gives "<absent>", which the tests can
// tell from a name stored with an empty value.
std::string parameter(thread_struct* ctx, const char* name) {
  auto found = request_record(ctx).form_values.find(name);
  return found == request_record(ctx).form_values.end() ? "<absent>" : found->second.c_str();
}

}  // namespace

TEST(CgiPostQuery, ReadsStandardInputUpToContentLength) {
  thread_struct* ctx = test_context();
  struct Case {
    const char* label;
    const char* body;
    const char* length;
    // Counts the pairs read, not the distinct names: "n=1&n=2" gives 2 although the map ends with
    // a single n.
    int count;
    // Decoding comes before the split at the first equals sign: "x%3Dy=z" becomes "x=y=z" and is
    // stored as x with the value "y=z".
    std::vector<std::pair<const char*, const char*>> expected;
  } cases[] = {
      {"decoded pairs", "a=1+2&b=%3Cx%3E", "15", 2, {{"a", "1 2"}, {"b", "<x>"}}},
      {"pair without equals", "lonely", "6", 1, {{"lonely", ""}}},
      {"same name twice keeps the last", "n=1&n=2", "7", 2, {{"n", "2"}}},
      {"length stops reading", "a=1&b=2", "3", 1, {{"a", "1"}, {"b", "<absent>"}}},
      {"length past the end stops at the end", "a=1", "500", 1, {{"a", "1"}}},
      {"decoded equals splits the name", "x%3Dy=z", "7", 1, {{"x", "y=z"}}},
      {"no length reads nothing", "a=1", nullptr, 0, {{"a", "<absent>"}}},
  };
  for (const Case& c : cases) {
    // The cases share one context, and an "a" left from the case before would break those that
    // expect "<absent>".
    request_record(ctx).form_values.clear();
    read_posted_body(ctx, c.body, c.length);
    EXPECT_EQ(ctx->error_pending, 0) << c.label;
    EXPECT_EQ(response_record(ctx).posted_parameter_count, c.count) << c.label;
    for (const auto& [name, value] : c.expected) EXPECT_EQ(parameter(ctx, name), value) << c.label;
  }
  request_record(ctx).form_values.clear();
}

// A length counts only if it is all digits. "12abc" is not cut to 12, and a sign, a blank or an
// empty text reads nothing, without raising an error.
TEST(CgiPostQuery, ContentLengthNegativeOrNotANumberReadsNothing) {
  thread_struct* ctx = test_context();
  for (const char* length : {"-1", "-9999", "12abc", "abc", " 3", "3 ", "+3", ""}) {
    request_record(ctx).form_values.clear();
    read_posted_body(ctx, "a=1", length);
    EXPECT_EQ(ctx->error_pending, 0) << length;
    EXPECT_EQ(response_record(ctx).posted_parameter_count, 0) << length;
    EXPECT_EQ(parameter(ctx, "a"), "<absent>") << length;
  }
  request_record(ctx).form_values.clear();
}

// The bodies are shorter than the length of 1000, so the end of input ends the last pair. "a=1&"
// counts 1: a final ampersand opens no second pair with an empty name.
TEST(CgiPostQuery, ShortBodyEndsAtEndOfInputWithoutAnEmptyParameter) {
  thread_struct* ctx = test_context();
  struct Case {
    const char* body;
    int count;
  } cases[] = {{"", 0}, {"a=1&", 1}, {"a=1&b=2&", 2}};
  for (const Case& c : cases) {
    request_record(ctx).form_values.clear();
    read_posted_body(ctx, c.body, "1000");
    EXPECT_EQ(ctx->error_pending, 0) << c.body;
    EXPECT_EQ(response_record(ctx).posted_parameter_count, c.count) << c.body;
    EXPECT_EQ(parameter(ctx, ""), "<absent>") << c.body;
  }
  request_record(ctx).form_values.clear();
}

// The refused body is still read to its end: a web server writing it to the
// program answers its own error when the program exits first.
TEST(CgiPostQuery, PostBodyOverTheCapIsRefusedAfterReadingIt) {
  thread_struct* ctx = test_context();
  std::string body = "a=" + std::string(MAX_POST_BODY_BYTES, 'x') + "&b=1";
  // The second length fits no 64-bit integer; it must be refused as too large, not wrapped to a
  // small number.
  for (std::string length : {std::to_string(body.size()), std::string("99999999999999999999999999")}) {
    request_record(ctx).form_values.clear();
    EXPECT_EQ(read_posted_body(ctx, body, length.c_str()), off_t(body.size())) << length;
    EXPECT_EQ(ctx->error_pending, 1) << length;
    EXPECT_EQ(ctx->error_stream->str(), "{ERROR_POST_BODY_TOO_LARGE}");
    EXPECT_EQ(response_record(ctx).posted_parameter_count, 0) << length;
    EXPECT_TRUE(request_record(ctx).form_values.empty()) << length;
    reset_error_state(ctx);
  }
  read_posted_body(ctx, "a=1", "10485760");  // the cap itself is accepted
  EXPECT_EQ(ctx->error_pending, 0);
  EXPECT_EQ(parameter(ctx, "a"), "1");
  request_record(ctx).form_values.clear();
}

// A sender that stops writing without closing keeps the reader only so long.
TEST(CgiPostQuery, DiscardingInputStopsAtItsTimeLimit) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], "abc", 3), 3);
  auto start = std::chrono::steady_clock::now();
  // The pipe holds 3 of the 1000 bytes asked for and its write end stays open, so neither the
  // count nor the end of input can stop the call, only the limit of one second.
  discard_input(ends[0], 1000, 1);
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(waited, 0.9);
  EXPECT_LT(waited, 60);
  char rest;
  // A read on the emptied pipe would block while the write end is open. With O_NONBLOCK it returns
  // -1 at once, and a byte left behind would make it return 1.
  fcntl(ends[0], F_SETFL, O_NONBLOCK);
  EXPECT_EQ(read(ends[0], &rest, 1), -1) << "the bytes sent were read";
  close(ends[0]);
  close(ends[1]);
}

TEST(CgiPostQuery, ValueLongerThanOneBufferStepIsKeptWhole) {
  thread_struct* ctx = test_context();
  std::string value(250000, 'v');
  std::string body = "big=" + value + "&small=1";
  request_record(ctx).form_values.clear();
  read_posted_body(ctx, body, std::to_string(body.size()).c_str());
  EXPECT_EQ(parameter(ctx, "big"), value);
  EXPECT_EQ(parameter(ctx, "small"), "1");
  request_record(ctx).form_values.clear();
}

TEST(CgiPostQuery, SplitKeepsEveryPairOfABody) {
  thread_struct* ctx = test_context();
  struct Case {
    const char* label;
    const char* body;
    // Here the split comes first and only the value is decoded: "a%41=%41" keeps the name "a%41"
    // and gets the value "A".
    std::vector<std::pair<const char*, const char*>> expected;
  } cases[] = {
      {"last pair kept", "a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"single pair", "only=x+y%21", {{"only", "x y!"}}},
      {"name not decoded", "a%41=%41", {{"a%41", "A"}}},
      {"empty value and trailing ampersand", "e=&f=1&", {{"e", ""}, {"f", "1"}}},
  };
  for (const Case& c : cases) {
    request_record(ctx).form_values.clear();
    std::string text = c.body;
    split_cgi_pairs(ctx, text.data());
    EXPECT_EQ(ctx->error_pending, 0) << c.label;
    for (const auto& [name, value] : c.expected) EXPECT_EQ(parameter(ctx, name), value) << c.label;
  }
  request_record(ctx).form_values.clear();
}

// Pairs are stored as they are met, so a stays although the call fails, and the split stops at
// "broken" before it reaches c. read_cgi_post_query, by contrast, stores a pair without equals
// with an empty value.
TEST(CgiPostQuery, SplitRejectsAPairWithoutEqualsAndKeepsTheOnesBefore) {
  thread_struct* ctx = test_context();
  request_record(ctx).form_values.clear();
  std::string text = "a=1&broken&c=3";
  split_cgi_pairs(ctx, text.data());
  EXPECT_EQ(ctx->error_pending, 1);
  EXPECT_EQ(ctx->error_stream->str(), "{ERROR_HTTP_POST_FORMAT}");
  EXPECT_EQ(parameter(ctx, "a"), "1");
  EXPECT_EQ(parameter(ctx, "c"), "<absent>");
  reset_error_state(ctx);
  request_record(ctx).form_values.clear();
}

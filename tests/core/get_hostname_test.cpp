/*
 * Checks name and address lookups on the shared test context: dotted numbers and ordinary names
 * come back as text, and localhost becomes its loopback number. Reverse lookups give a name, or
 * the input itself if it is no number.
 */
#include "core/get_hostname.h"

#include <gtest/gtest.h>

#include <string>

#include "test_context.h"

namespace {

TEST(GetHostname, NamesAndNumbersKeptOrResolved) {
  thread_struct* ctx = test_context();
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"10.1.2.3", "10.1.2.3"},
      {"www.example.org", "www.example.org"},
      {"localhost", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    sstring out;
    host_name_or_ip(out, ctx, c.name);
    EXPECT_STREQ(out.c_str(), c.expected) << c.name;
  }
}

TEST(GetHostname, FullyQualifiedNamesLoseTheRootDot) {
  thread_struct* ctx = test_context();
  EXPECT_STREQ(fully_qualify_hostname(ctx, "10.1.2.3"), "10.1.2.3");
  EXPECT_STREQ(fully_qualify_hostname(ctx, "www.example.com."), "www.example.com");
  // The final dot goes from the .com name above but stays here, so trimming does not apply to
  // every name.
  EXPECT_STREQ(fully_qualify_hostname(ctx, "www.example.de."), "www.example.de.");
}

TEST(GetHostname, ReverseLookupOfLoopbackAndOfTextThatIsNoNumber) {
  thread_struct* ctx = test_context();
  std::string loopback = reverse_lookup_address(ctx, "127.0.0.1");
  EXPECT_FALSE(loopback.empty());
  // The loopback's name depends on the machine, so only lower case is required.
  for (char c : loopback) EXPECT_FALSE(c >= 'A' && c <= 'Z') << loopback;
  EXPECT_STREQ(reverse_lookup_address(ctx, "not a number"), "not a number");
  EXPECT_STRNE(local_host_name(ctx), "");
}

}  // namespace

// The one test of a profile name from outside: the names a profile's links
// reach are accepted, every other is refused with the error that says why.
#include "config/profile_names.h"

#include <gtest/gtest.h>

#include <string>

#include "configured_context.h"

namespace {

TEST(ProfileNames, NamesItsLinksReachAreAccepted) {
  const char* const accepted[] = {"site", "a\"b", "it's", "x y", " x", "x+y", "50% off",
                                  "{x}", "x&y=z?", "caf\xc3\xa9", "a.b"};
  for (const char* name : accepted) EXPECT_TRUE(is_valid_profile_name(name)) << name;
  EXPECT_TRUE(is_valid_profile_name(std::string(MAX_PROFILE_NAME_BYTES, 'a')));
}

TEST(ProfileNames, OtherNamesAreRefusedWithTheirReason) {
  ConfiguredContext unit;
  const struct {
    std::string name;
    const char* raised;
  } refused[] = {
      {"", "{ERROR_PROFILE_NAME}"},
      {std::string(MAX_PROFILE_NAME_BYTES + 1, 'a'), "{ERROR_CONFIG_NAME_TOO_LONG}"},
      {".hidden", "{ERROR_PROFILE_NAME}"},
      {"a/b", "{ERROR_CONFIG_NAME_CONTAINS_DIVIDER}"},
      {"a\\b", "{ERROR_PROFILE_NAME}"},
      {"x[1]", "{ERROR_CONFIG_NAME_CONTAINS_BRACKETS}"},
      {"tab\tname", "{ERROR_PROFILE_NAME}"},
      // A link's word loses a quote at either end, and a file name its
      // trailing blank: the saved profile could not be opened again.
      {"\"x", "{ERROR_PROFILE_NAME}"},
      {"x\"", "{ERROR_PROFILE_NAME}"},
      {"'x", "{ERROR_PROFILE_NAME}"},
      {"x'", "{ERROR_PROFILE_NAME}"},
      {"\"x\"", "{ERROR_PROFILE_NAME}"},
      {"x ", "{ERROR_CONFIG_NAME_ENDS_IN_SPACE}"},
  };
  for (const auto& r : refused) {
    EXPECT_FALSE(is_valid_profile_name(r.name)) << r.name;
    EXPECT_FALSE(check_profile_name(unit.ctx(), r.name)) << r.name;
    EXPECT_EQ(take_raised(unit.ctx()), r.raised) << r.name;
  }
}

}  // namespace

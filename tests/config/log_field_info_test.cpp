// Log fields: type codes from type words and their labels, and the name rule
// of init.
#include "config/log_field_info.h"

#include <gtest/gtest.h>

#include <string>

#include "profile_context.h"
#include "config/language_module.h"

namespace {

TEST(LogFieldTypes, CodesIgnoreCaseAndUnknownTypesAreErrors) {
  ProfileContext profile;
  const struct {
    const char* type;
    int code;  // 0: refused
  } cases[] = {{"page", 1},     {"URL", 2},           {"Date/Time", 3}, {"date", 4},  {"time", 5},
               {"host", 6},     {"visitorid", 7},     {"response", 8},  {"agent", 9}, {"size", 10},
               {"integer", 11}, {"hierarchical", 12}, {"FLAT", 13},     {"Page ", 0}, {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    LogFieldInfo field(&profile.globals, &profile.config);
    field.init("Path", c.type, 1, 0, "/", 1, 1, 0, 0);
    EXPECT_STREQ(field.name.c_str(), "page");
    EXPECT_EQ(log_field_type_code(&field, profile.ctx()), c.code);
    EXPECT_EQ(profile.error(), c.code ? "" : std::string("Unknown log field type \"") + c.type + "\".");
    EXPECT_EQ(field.typeCode, c.code);
  }
  // A translated label counts as its type word.
  set_language_variable(profile.ctx(), "LOG_FIELD_TYPE_hierarchical", "generic hierarchical");
  LogFieldInfo labelled(&profile.globals, &profile.config);
  labelled.type = "Generic Hierarchical";
  EXPECT_EQ(log_field_type_code(&labelled, profile.ctx()), 12);
}

}  // namespace

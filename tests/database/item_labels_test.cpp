// Item labels and icons by the role of the database field; whole-day items.
#include "core/globals_struct.h"
#include "database/item_labels.h"

#include <gtest/gtest.h>

#include "core/date_convert.h"
#include "scoped_language_variables.h"
#include "test_context.h"
#include "database/field_roles.h"

// Checks the host texts that have a name of their own, then which date items stand for one whole
// day: the day must be given and the time left blank or absent. A trailing space without a time
// part is not accepted.
TEST(ItemLabels, HostItemsAndWholeDays) {
  EXPECT_EQ(format_host_item_label(""), "entire network");
  EXPECT_EQ(format_host_item_label(".ipnumberonly"), "IP numbers");
  EXPECT_EQ(format_host_item_label("example.com"), "example.com");
  struct Case {
    const char* item;
    bool day;
  } cases[] = {
      {"07/Jan/2004", true},           {"07/Jan/2004 __:__:__", true},
      {"__/Jan/2004 __:__:__", false}, {"07/Jan/2004 14:__:__", false},
      {"", false},                     {"07/Jan/2004 ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_day_date_item(c.item), c.day) << c.item;
}


TEST(ItemLabels, ByFieldRoleAndIcons) {
  globals_struct globals(nullptr);
  thread_struct ctx(&globals, nullptr);
  // Each element names the database field that plays a role, so the same item is labelled
  // differently by field: "" is the entire network in field 1 but stays empty in field 0.
  globals.field_roles->entry_field_indices[0] = 3;  // date/time
  globals.field_roles->entry_field_indices[1] = 1;  // host
  globals.field_roles->entry_field_indices[2] = 0;  // page
  ScopedLanguageVariables month(&ctx, {{"MONTH_Mar", "Mar"}});
  struct Case {
    int field;
    const char* item;
    const char* label;
    const char* icon;
  } cases[] = {
      {3, "__/Mar/2004 __:__:__", "Mar/2004", "file.gif"},
      {1, ".ipnumberonly", "IP numbers", "file.gif"},
      {1, "", "entire network", "file.gif"},
      {0, "/docs/", "/docs/", "dir.gif"},
      {0, "/docs/index.html", "/docs/index.html", "file.gif"},
      {0, "", "", "file.gif"},
      {2, "/docs/", "/docs/", "file.gif"},
      {2, "__/Mar/2004 __:__:__", "__/Mar/2004 __:__:__", "file.gif"},
  };
  // Field 2 has no role here, so its items keep their text and get the file icon, even "/docs/",
  // which is a folder in the page field.
  for (const Case& c : cases) {
    sstring label, icon;
    format_item_label(label, &ctx, c.field, c.item);
    item_icon_name(icon, &ctx, c.field, c.item);
    EXPECT_EQ(label, c.label) << c.field << " " << c.item;
    EXPECT_EQ(icon, c.icon) << c.field << " " << c.item;
  }
  // A profile without the role fields (-1) labels every item as itself.
  globals.field_roles->reset_entry_field_indices();
  sstring label, icon;
  // The field passed is -1 too, the same number as the unset roles. It must not be taken for the
  // host or page field, or "" would become the entire network and "/" a folder.
  format_item_label(label, &ctx, -1, "");
  item_icon_name(icon, &ctx, -1, "/");
  EXPECT_EQ(label, "");
  EXPECT_EQ(icon, "file.gif");
}


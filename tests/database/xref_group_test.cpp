// Cross-reference groups: made from the posted pairs of the matrix form, read
// from and written as the cross_reference_groups section (named and older
// numeric forms), the matrix editor, and the choice of a group for a report.
#include "core/globals_struct.h"
#include "database/xref_group.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "admin/tree_editor_rows.h"
#include "config/init.h"
#include "core/thread_struct.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "database/field_limit.h"
#include "database/page_descriptor.h"
#include "profile_context.h"

namespace {

using Groups = std::vector<std::vector<int>>;

// Copies just the field numbers of each group, in the model's order, so a whole grouping can be
// compared with a braced list. The positions a group also holds (pageFieldPos and the like) are
// not compared here and need checks of their own.
Groups groups_of(FieldModel* model) {
  Groups groups;
  for (const XrefGroup& group : model->xref_groups) groups.push_back(group.fields);
  return groups;
}

TEST(XrefGroups, PostedPairsBecomeGroupsCoveringEveryMark) {
  using Pairs = std::vector<std::pair<int, int>>;
  // Three fields all paired with one another make one group; with the pair 0-2 missing, 0-1 and
  // 1-2 stay two groups, since joining them would add a mark nobody posted. A pair of a field with
  // itself gives a group of one. A pair posted as 2,0 comes out as {0, 2}, and pairs naming a
  // field outside 0 to 2, here 7 and -1, leave nothing behind.
  const struct {
    Pairs posted;
    Groups groups;
  } cases[] = {
      {{{0, 1}, {1, 2}, {0, 2}}, {{0, 1, 2}}},
      {{{0, 1}, {1, 2}}, {{0, 1}, {1, 2}}},
      {{{0, 0}, {1, 1}, {2, 2}}, {{0}, {1}, {2}}},
      {{{2, 0}, {1, 1}, {0, 7}, {-1, 1}}, {{0, 2}, {1}}},
      {{}, {}},
  };
  ProfileContext profile;
  profile.log_fields({{"date/time", "date/time"}, {"page", "page"}, {"hostname", "host"}});
  profile.database_fields({"date/time", "page", "hostname"});
  profile.globals.field_roles->entry_field_indices[page_database_field] = 1;
  profile.globals.field_roles->entry_field_indices[date_time_database_field] = 0;
  FieldModel* model = profile.globals.field_model;
  for (const auto& c : cases) {
    // Every case runs on the same model, so the expected lists also show that a setup replaces the
    // groups of the one before instead of adding to them.
    profile.globals.xref_state->posted_pairs = c.posted;
    setup_xref_groups(profile.ctx(), model);
    ASSERT_EQ(profile.error(), "");
    EXPECT_EQ(groups_of(model), c.groups);
  }
  profile.globals.xref_state->posted_pairs = {{1, 0}};
  setup_xref_groups(profile.ctx(), model);
  // The positions count within the group, not within the pair as posted: 1,0 is stored as {0, 1},
  // so page (field 1) stands at 1 and date/time (field 0) at 0.
  EXPECT_EQ(model->xref_groups[0].pageFieldPos, 1);
  EXPECT_EQ(model->xref_groups[0].dateTimeFieldPos, 0);
  // Only the record that owns the field model rebuilds its groups.
  globals_struct borrower(&profile.config);
  // This context has the same configuration but other globals than the ones holding the model, so
  // the call must end in an error and leave the single group from above untouched.
  thread_struct other(&borrower, &profile.config);
  setup_xref_groups(&other, model);
  EXPECT_TRUE(other.error_pending);
  reset_error_state(&other);
  EXPECT_EQ(model->xref_groups.size(), 1u);
}

// Fields page (0), date/time (1), hostname (2), visitor id (3), with the
// section reader installed.
class XrefSection : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reader is installed without reference to a profile, so TearDown puts the absent readers
    // back for the tests that follow.
    install_xref_group_section();
    profile.log_fields({{"page", "page"}, {"date/time", "date/time"}, {"hostname", "flat"},
                        {"visitor id", "flat"}});
    profile.database_fields({"page", "date/time", "hostname", "visitor id"});
    int* roles = profile.globals.field_roles->entry_field_indices;
    roles[page_database_field] = 0;
    roles[date_time_database_field] = 1;
    roles[visitor_id_database_field] = 3;
  }
  void TearDown() override { install_absent_section_readers(); }
  // Takes the section without its leading name and runs it through the configuration reader. The
  // groups are returned even when reading failed, so callers look at profile.error() themselves.
  Groups read(const std::string& section) {
    profile.run(("cross_reference_groups " + section).c_str());
    return groups_of(profile.globals.field_model);
  }
  ProfileContext profile;
};

TEST_F(XrefSection, NamedGroupsAndEveryOtherFieldAlone) {
  // Fields that no group names follow in field order, each alone, but the visitor id (3) never
  // does. Order within a group counts: {1, 0} and {0, 1} are two groups, while the repeated {1, 0}
  // is dropped. The visitor id and an unknown name are passed over without an error, an empty
  // group vanishes, and page given five times is kept four times.
  const struct {
    const char* section;
    Groups groups;
  } cases[] = {
      {"page date/time xref_group_end xref_groups_end", {{0, 1}, {2}}},
      {"\"date/time\" page xref_group_end page date/time xref_group_end date/time page "
       "xref_group_end xref_groups_end",
       {{1, 0}, {0, 1}, {2}}},
      {"default", {{0}, {1}, {2}}},
      {"hostname \"visitor id\" nosuchfield xref_group_end xref_groups_end", {{2}, {0}, {1}}},
      {"xref_group_end page page page page page xref_group_end xref_groups_end",
       {{0, 0, 0, 0}, {1}, {2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section);
    EXPECT_EQ(read(c.section), c.groups);
    EXPECT_EQ(profile.error(), "");
    EXPECT_EQ(profile.config.converting_older_layout, 0);
  }
  read("page date/time xref_group_end xref_groups_end");
  EXPECT_EQ(profile.globals.field_model->xref_groups[0].pageFieldPos, 0);
  EXPECT_EQ(profile.globals.field_model->xref_groups[0].dateTimeFieldPos, 1);
  // While an older database is converted the visitor-id field stays, its place noted.
  profile.globals.xref_state->converting_older_database = 1;
  EXPECT_EQ(read("page \"visitor id\" xref_group_end xref_groups_end"), (Groups{{0, 3}, {1}, {2}}));
  EXPECT_EQ(profile.globals.field_model->xref_groups[0].visitorIdFieldPos, 1);
}

// An edit of the field list (page 0, date/time 1, hostname 2, visitor id 3)
// renumbers the groups: each keeps its fields, less a removed one; a group left
// empty, or with only the date/time field another group holds, goes; a field
// no group names gets a group of its own, a copy none (its name is held).
TEST_F(XrefSection, GroupsKeepTheirFieldsWhenTheListIsEdited) {
  enum Edit { Delete, Lower, Duplicate };
  const struct {
    const char* label;
    const char* section;
    Edit edit;
    // The field the edit applies to, by its number before the edit.
    int row;
    // Indexed by the old field number and giving the new one, or -1 for a removed field. Deleting
    // hostname gives {0, 1, -1, 2}: the visitor id moves from 3 to 2.
    std::vector<int> new_number;
    int date_time_now;
    // A group goes when the edit cuts it down to a date/time field that another group holds: {0,
    // 1}, {1, 2} without field 2 leaves {0, 1}. One that was date/time alone before the edit
    // stays, even beside another group with that field.
    Groups groups;
  } cases[] = {
      {"delete a field of a group with the date", "page date/time xref_group_end "
       "date/time hostname xref_group_end xref_groups_end", Delete, 2, {0, 1, -1, 2}, 1,
       {{0, 1}}},
      {"delete the page", "page date/time xref_group_end date/time hostname xref_group_end "
       "xref_groups_end", Delete, 0, {-1, 0, 1, 2}, 0, {{0, 1}}},
      {"delete the only partner of the date", "date/time hostname xref_group_end page "
       "xref_group_end xref_groups_end", Delete, 2, {0, 1, -1, 2}, 1, {{1}, {0}}},
      {"delete a field alone in its group", "page date/time xref_group_end hostname "
       "xref_group_end xref_groups_end", Delete, 2, {0, 1, -1, 2}, 1, {{0, 1}}},
      {"two groups left the same", "page date/time xref_group_end page date/time hostname "
       "xref_group_end xref_groups_end", Delete, 2, {0, 1, -1, 2}, 1, {{0, 1}}},
      {"a group of the date alone kept", "date/time xref_group_end date/time hostname "
       "xref_group_end page xref_group_end xref_groups_end", Delete, 0, {-1, 0, 1, 2}, 0,
       {{0}, {0, 1}}},
      {"lower the page", "page date/time xref_group_end date/time hostname xref_group_end "
       "xref_groups_end", Lower, 0, {1, 0, 2, 3}, 0, {{1, 0}, {0, 2}}},
      {"duplicate the date", "page date/time xref_group_end date/time hostname "
       "xref_group_end xref_groups_end", Duplicate, 1, {0, 1, 3, 4}, 1, {{0, 1}, {1, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<DatabaseFieldInfo*>& fields = *profile.globals.field_model->database_fields;
    // The list holds plain pointers and the profile serves all cases, so the fields left by the
    // previous edit are deleted before the list is emptied and built anew. The roles are set again
    // for the same reason.
    for (DatabaseFieldInfo* field : fields) delete field;
    fields.clear();
    profile.database_fields({"page", "date/time", "hostname", "visitor id"});
    int* roles = profile.globals.field_roles->entry_field_indices;
    roles[page_database_field] = 0;
    roles[date_time_database_field] = 1;
    roles[visitor_id_database_field] = 3;
    // The section must be read before the edit, while its names still stand for the old numbers
    // that new_number translates.
    read(c.section);
    ASSERT_EQ(profile.error(), "");
    if (c.edit == Delete) {
      delete fields[size_t(c.row)];
      fields.erase(fields.begin() + c.row);
    } else if (c.edit == Lower) {
      std::swap(fields[size_t(c.row)], fields[size_t(c.row) + 1]);
    } else {
      // The copy goes in front of its original, so date/time then stands at both 1 and 2, and old
      // field 1 maps to the first of them.
      fields.insert(fields.begin() + c.row,
                    static_cast<DatabaseFieldInfo*>(fields[size_t(c.row)]->clone()));
    }
    // The roles carry the new numbers before the groups are renumbered. A deleted page becomes -1
    // here, and date_time_now equals new_number[1] in every case.
    roles[date_time_database_field] = c.date_time_now;
    roles[page_database_field] = c.new_number[0];
    roles[visitor_id_database_field] = c.new_number[3];
    renumber_xref_groups(profile.ctx(), c.new_number);
    EXPECT_EQ(profile.error(), "");
    EXPECT_EQ(groups_of(profile.globals.field_model), c.groups);
    // Read back by name, the file's form, the groups are the same.
    sstring text = write_xref_group_list(profile.ctx(), 0, 0);
    ASSERT_EQ(profile.error(), "");
    std::string section = text.c_str();
    // The written text begins with the section name, which read() adds itself, so the first line
    // is cut off. After the duplicate edit the name date/time fits two fields and must resolve to
    // the first, or {0, 1} would come back as {0, 2}.
    EXPECT_EQ(read(section.substr(section.find('\n') + 1)), c.groups) << text.c_str();
  }
}

TEST_F(XrefSection, OlderNumericForm) {
  // In this form numbers start at one, commas join the fields of a group and semicolons part the
  // groups.
  EXPECT_EQ(read("\"1,2;3\""), (Groups{{0, 1}, {2}}));
  EXPECT_EQ(profile.config.converting_older_layout, 1);
  // The flag asks the reader for the conversion of the older layout; only the
  // groups' own failure matters here.
  EXPECT_EQ(profile.error().find("xref_group.cpp"), std::string::npos);
  // The group with the bad number is dropped whole, its valid 1 included, and the 2 after it is
  // not read; only the group before it remains.
  EXPECT_EQ(read("\"3;1,1001;2\""), (Groups{{2}}));  // stops at the bad number
  EXPECT_NE(profile.error().find("Error in src/database/xref_group.cpp:"), std::string::npos);
  // As numbers start at one, 0 names no field.
  EXPECT_EQ(read("\"2;0\""), (Groups{{1}}));
  EXPECT_NE(profile.error(), "");
}

TEST_F(XrefSection, WrittenSectionReadsBackTheSameGroups) {
  (*profile.globals.field_model->database_fields)[2]->name = "host name";
  // The space in the name makes the writer quote it, whereas date/time is written bare. The
  // visitor id is dropped on reading, so it is absent from the written text too.
  read("\"host name\" page xref_group_end date/time \"visitor id\" xref_group_end xref_groups_end");
  Groups before = groups_of(profile.globals.field_model);
  EXPECT_EQ(before, (Groups{{2, 0}, {1}}));
  sstring text = write_xref_group_list(profile.ctx(), 0, 0);
  EXPECT_STREQ(text.c_str(),
               "cross_reference_groups\n  \"host name\" page xref_group_end\n  date/time "
               "xref_group_end\nxref_groups_end\n");
  // Run directly and not through read(), because the text already has its section name.
  profile.run(text.c_str());
  EXPECT_EQ(groups_of(profile.globals.field_model), before);
}

TEST_F(XrefSection, MatrixGrowsAndKeepsItsEntries) {
  thread_struct* ctx = profile.ctx();
  init_xref_matrix(ctx);
  set_fields_cross_referenced(ctx, 0, 2, 1);
  // Both sizes checked here are twice the larger field number plus one: 2 * 2 + 1 = 5, then 2 * 40
  // + 1 = 81. Merely asking about a pair beyond the matrix makes it grow.
  EXPECT_EQ(profile.globals.xref_state->matrix_size, 5);
  EXPECT_EQ(fields_cross_referenced(ctx, 40, 3), 0);
  EXPECT_EQ(profile.globals.xref_state->matrix_size, 81);
  // Set as 0,2 and asked as 2,0: the mark holds in both directions and has survived the growth.
  EXPECT_EQ(fields_cross_referenced(ctx, 2, 0), 1);
  free_xref_groups(ctx, &profile.globals);
  EXPECT_TRUE(profile.globals.field_model->xref_groups.empty());
  EXPECT_EQ(profile.globals.xref_state->matrix_size, 0);
}

TEST_F(XrefSection, MatrixEditorForThreeFields) {
  thread_struct* ctx = profile.ctx();
  read("page hostname xref_group_end xref_groups_end");
  std::string html = xref_matrix_editor(ctx, "[help]").c_str();
  // The title is taken from the output itself, so its wording is free; all the markup after it is
  // compared exactly.
  std::string title = html.substr(0, html.find('\n'));
  EXPECT_FALSE(title.empty());
  // Only the first two fields get a row. The last one, hostname, has just a column, so its pair
  // with itself travels as the hidden xref2x2 in every row.
  auto row = [](int j, const std::string& name, const std::string& cells) {
    return "<tr>\n<td bgcolor=\"#e0e0e0\" align=\"right\">\n<input type=hidden name=xref2x2 "
           "value=t><b>\n" + name + "</b>\n</td>\n" + cells +
           "<td align=left bgcolor=#f0f0f0><b>" + name + "</b></td>\n</tr>\n";
    (void)j;
  };
  // The diagonal is a hidden input instead of a checkbox, so each field is posted with itself
  // whatever is ticked.
  std::string diagonal0 = "<td align=center bgcolor=#f0f0f0>\n<input type=hidden name=xref0x0 value=t>&nbsp\n</td>\n";
  std::string diagonal1 = "<td align=center bgcolor=#f0f0f0>\n<input type=hidden name=xref1x1 value=t>&nbsp\n</td>\n";
  // The group {0, 2} read above is what ticks xref0x2. The cell below the diagonal stays blank,
  // since 1,0 would repeat the pair 0,1.
  std::string expected =
      title + "\n[help]<p>\n<table border=1 cellspacing=0 cellpadding=3>\n<tr><td></td>\n"
      "<td bgcolor=#e0e0e0 align=center><b>page</b></td>\n"
      "<td bgcolor=#e0e0e0 align=center><b>date/time</b></td>\n"
      "<td bgcolor=#e0e0e0 align=center><b>hostname</b></td>\n</tr>\n" +
      row(0, "page",
          diagonal0 +
              "<td align=center bgcolor=#f0f0f0>\n<input type=checkbox name=xref0x1>\n</td>\n"
              "<td align=center bgcolor=#f0f0f0>\n<input type=checkbox name=xref0x2 checked>\n</td>\n") +
      row(1, "date/time",
          "<td>&nbsp;</td>\n" + diagonal1 +
              "<td align=center bgcolor=#f0f0f0>\n<input type=checkbox name=xref1x2>\n</td>\n") +
      "</table>\n";
  EXPECT_EQ(html, expected);
  // One field (the visitor-id field never counts): no matrix at all.
  ProfileContext single;
  single.log_fields({{"page", "page"}});
  single.database_fields({"page"});
  EXPECT_STREQ(xref_matrix_editor(single.ctx()).c_str(), "");
}

TEST_F(XrefSection, ChoosesTheFirstGroupHoldingEveryLimitedField) {
  thread_struct* ctx = profile.ctx();
  profile.init_database();
  read("page date/time xref_group_end hostname page xref_group_end xref_groups_end");
  PageDescriptor page(ctx);
  // Hostname (2) is only in the second group; page (0) is in both, and there the first one wins.
  EXPECT_EQ(choose_xref_group(ctx, &page, 2), &profile.globals.field_model->xref_groups[1]);
  EXPECT_EQ(choose_xref_group(ctx, &page, 0), &profile.globals.field_model->xref_groups[0]);
  // With hostname limited, a group must hold it as well as the field asked for. For page that
  // rules out {0, 1} and leaves {2, 0}; no group has both date/time (1) and hostname, so the last
  // call finds none.
  page.set_field_limit(2, FieldLimit::FieldLimit_item(ctx, 2, unsigned(profile.item(2, "h"))));
  EXPECT_EQ(choose_xref_group(ctx, &page, 0), &profile.globals.field_model->xref_groups[1]);
  EXPECT_EQ(choose_xref_group(ctx, &page, 1), nullptr);
}

}  // namespace

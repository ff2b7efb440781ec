// Database fields: the dfi section in both forms and the older numbered one,
// what reading it applies (and when), the tree-editor rows and the delete and
// change rules.
#include "core/globals_struct.h"
#include "database/database_field_info.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "admin/tree_editor_rows.h"
#include "config/read_config_file.h"
#include "config/section_rows.h"
#include "config/log_field_info.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "database/post_config_setup.h"
#include "database/profile_database.h"
#include "database/xref_group.h"
#include "profile_context.h"
#include "web/request_record.h"

namespace {

// Each test gets its own ProfileContext, but the interpreter hooks, the config sections and the
// field-use handlers live outside it. The constructor and destructor therefore install and undo
// them, so that one test's settings don't reach the next.
class DatabaseFieldSection : public ::testing::Test {
 protected:
  DatabaseFieldSection() {
    install_field_model_sections();
    // Copied before init_profile_database is set, so the destructor brings back the earlier value.
    // A test may then overwrite further hooks freely, as the numbered-form test does.
    saved_hooks = config_interpreter_hooks;
    config_interpreter_hooks.init_profile_database = init_profile_database;
  }
  ~DatabaseFieldSection() override {
    config_interpreter_hooks = saved_hooks;
    install_config_section("lfi", nullptr, nullptr);
    install_config_section("dfi", nullptr, nullptr);
    install_field_use_handlers(FieldUseHandlers());
  }
  thread_struct* ctx() { return profile.ctx(); }
  // Returns the profile's error text, which is empty when the text was read without complaint;
  // hence the many comparisons with "". The default mode is one in which the section is applied,
  // not just checked.
  std::string run(const std::string& text, ConfigMode mode = CONFIG_MODE_PROFILE) {
    run_config_text(ctx(), sstring(text.c_str()), "test profile", mode);
    return profile.error();
  }
  // Dereferences the list pointer without a check, so call it only once a section has been read or
  // a field added.
  std::vector<DatabaseFieldInfo*>& fields() { return *profile.globals.field_model->database_fields; }
  std::vector<std::string> names() {
    std::vector<std::string> result;
    FieldModel* model = profile.globals.field_model;
    // The list pointer can be null, as it is in a record that has had no fields; that counts as no
    // names.
    if (model->database_fields)
      for (DatabaseFieldInfo* field : *model->database_fields) result.push_back(field->name.c_str());
    return result;
  }
  // The returned pointer is the very object held in the list, so settings changed after the call
  // show up in what is written or checked later.
  DatabaseFieldInfo* add(const char* name) {
    auto* field = new DatabaseFieldInfo(&profile.globals, &profile.config);
    field->name = name;
    add_database_field(ctx(), field);
    return field;
  }

  ProfileContext profile;
  ConfigInterpreterHooks saved_hooks;
};

// After the quoted name come suppressTop, suppressBottom, includeBottom and expanded, in that
// order: 1, 4, 1 and 1 on "page" become "1 4 true expanded". The space at the end of each field
// line is part of the expected text.
TEST_F(DatabaseFieldSection, ShortAndLongFormsWriteEveryField) {
  profile.log_fields({{"page", "page"}, {"visitor id", "visitorid"}});
  DatabaseFieldInfo* page = add("page");
  page->suppressTop = 1;
  page->suppressBottom = 4;
  page->includeBottom = 1;
  page->expanded = 1;
  add("visitor id");
  EXPECT_STREQ(write_database_field_list(ctx(), 0).c_str(),
               "database_field_info\n"
               "  standard\n"
               "  \"page\" 1 4 true expanded \n"
               "  \"visitor id\" 0 0 false collapsed \n"
               "  field_end");
  // The short form changes only the section name and the flag, which becomes t or f; "expanded"
  // and "collapsed" stay whole words.
  EXPECT_STREQ(write_database_field_list(ctx(), 1).c_str(),
               "dfi\n"
               "  standard\n"
               "  \"page\" 1 4 t expanded \n"
               "  \"visitor id\" 0 0 f collapsed \n"
               "  field_end");
}

// Writes the list, empties it, reads the text back and writes it again; both texts must be
// identical, in the long and the short form.
TEST_F(DatabaseFieldSection, WritingThenReadingReproducesTheFields) {
  profile.log_fields({{"page", "page"}, {"host", "host"}, {"visitor id", "visitorid"}});
  create_derived_log_fields(ctx());
  for (int short_form : {0, 1}) {
    SCOPED_TRACE(short_form);
    clear_database_fields(ctx());
    // "host" goes in before "page", the reverse of the log field order, so the indices checked
    // below can tell a position in the database list from one in the log field list.
    add("host")->suppressBottom = 2;
    DatabaseFieldInfo* page = add("page");
    page->includeBottom = 1;
    page->expanded = 1;
    add("visitor id");
    // This name holds a quote, braces, a line break, a comment sign and the word that ends the
    // list. Written without protection, it would cut the section short or come back altered.
    add("we\"ird {PRODUCT_NAME}\n# field_end %41 &1");
    std::string text = write_database_field_list(ctx(), short_form).c_str();
    // Emptied so that the names found afterwards can only have come from the text.
    clear_database_fields(ctx());
    ASSERT_EQ(run(text), "");
    EXPECT_EQ(write_database_field_list(ctx(), short_form).c_str(), text);
    EXPECT_EQ(names(), (std::vector<std::string>{"host", "page", "visitor id",
                                                 "we\"ird {PRODUCT_NAME}\n# field_end %41 &1"}));
    // The database was set up again for the new list.
    EXPECT_EQ(profile.globals.field_model->database_initialised, 1);
    // "page" is log field 0 but the second database field, so the role must hold 1.
    EXPECT_EQ(profile.globals.field_roles->entry_field_indices[page_database_field], 1);
    EXPECT_EQ(profile.globals.field_roles->entry_field_indices[visitor_id_database_field], 2);
  }
}

// Starts from leftovers of an earlier list, one group and a 3 by 3 matrix of ones. Reading an
// empty section must drop the group and shrink the matrix to a single 0 with size 1, not to
// nothing.
TEST_F(DatabaseFieldSection, AnEmptySectionLeavesNoFieldsGroupsOrMatrix) {
  add("page");
  profile.globals.field_model->xref_groups.push_back(XrefGroup{{0}});
  profile.globals.xref_state->matrix.assign(9, 1);
  profile.globals.xref_state->matrix_size = 3;
  ASSERT_EQ(run("dfi standard field_end"), "");
  EXPECT_TRUE(names().empty());
  EXPECT_TRUE(profile.globals.field_model->xref_groups.empty());
  EXPECT_EQ(profile.globals.xref_state->matrix_size, 1);
  EXPECT_EQ(profile.globals.xref_state->matrix, std::vector<int>{0});
}

// The old list is emptied before the layout word is checked, so a failed read doesn't leave "page"
// behind. Callers can't count on the earlier fields after an error.
TEST_F(DatabaseFieldSection, AWrongLayoutEmptiesTheListThenFails) {
  add("page");
  EXPECT_EQ(run("dfi nonstandard page 0 0 f collapsed field_end"),
            "Invalid layout for database field info in test profile");
  EXPECT_TRUE(names().empty());
}

// The two scan modes must accept the text without an error yet leave the list alone, so "old"
// survives there and is replaced by "new" in the other two.
TEST_F(DatabaseFieldSection, WhereTheSectionIsApplied) {
  const struct {
    ConfigMode mode;
    bool applied;
  } cases[] = {{CONFIG_MODE_PROFILE, true},
               {CONFIG_MODE_DEFAULTS, true},
               {CONFIG_MODE_LOG_FORMAT_SCAN, false},
               {CONFIG_MODE_PROFILE_SCAN, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    clear_database_fields(ctx());
    add("old");
    ASSERT_EQ(run("dfi standard new 0 0 f collapsed field_end", c.mode), "");
    EXPECT_EQ(names(), std::vector<std::string>{c.applied ? "new" : "old"});
  }
  // A context sharing another record's field model only checks the text.
  globals_struct other(&profile.config);
  // The record's own model is set aside while another record's model takes its place, and is put
  // back before names() reads it.
  FieldModel* own = profile.globals.field_model;
  profile.globals.field_model = other.field_model;
  std::string error = run("dfi standard shared 0 0 f collapsed field_end");
  profile.globals.field_model = own;
  EXPECT_EQ(error, "");
  EXPECT_EQ(other.field_model->database_fields, nullptr);
  // "old" is what the last case of the loop, a scan mode, left in place; the shared read added
  // nothing to either model.
  EXPECT_EQ(names(), std::vector<std::string>{"old"});
}

// Only "page" exists as a log field. "path" resolves to it at index 0, while "referrer" has no
// match, so a log field of that name and type "flat" is created at index 1.
TEST_F(DatabaseFieldSection, MissingLogFieldsAppearAndPathMeansPage) {
  profile.log_fields({{"page", "page"}});
  ASSERT_EQ(run("dfi standard path 0 0 f collapsed referrer 0 0 f collapsed field_end"), "");
  EXPECT_EQ(fields()[0]->log_field_index(ctx()), 0);
  EXPECT_EQ(fields()[1]->log_field_index(ctx()), 1);
  LogFieldInfo* created = (*profile.config.log_fields)[1];
  EXPECT_EQ(created->name, "referrer");
  EXPECT_EQ(created->type, "flat");
}

// With ip set to "structure" and tsi to "t", reading a section that names only "page" puts
// "visitor id" in front of it.
TEST_F(DatabaseFieldSection, TheWizardAddsTheVisitorFieldFirst) {
  request_record(&profile.globals).form_values[sstring("ip")] = "structure";
  request_record(&profile.globals).form_values[sstring("tsi")] = "t";
  ASSERT_EQ(run("dfi standard page 0 0 f collapsed field_end"), "");
  // This doesn't alter the list already read, only the next run. That run starts from an emptied
  // list, so the earlier "visitor id" is not carried over.
  request_record(&profile.globals).form_values[sstring("tsi")] = "f";
  EXPECT_EQ(names(), (std::vector<std::string>{"visitor id", "page"}));
  ASSERT_EQ(run("dfi standard page 0 0 f collapsed field_end"), "");
  EXPECT_EQ(names(), std::vector<std::string>{"page"});
}

// Takes the place of four setup hooks in the next test, which can then check the numbered lines
// without preparing log fields or views. The fixture's destructor puts the real hooks back.
void no_step(thread_struct*) {}

// The number gives the field's place, counted from 1, whatever the order of the lines: "host" is
// read first with number 2 and ends up behind "page" with number 1.
TEST_F(DatabaseFieldSection, TheOlderNumberedForm) {
  config_interpreter_hooks.create_derived_log_fields = no_step;
  config_interpreter_hooks.build_log_field_index_map = no_step;
  config_interpreter_hooks.map_standard_database_fields = no_step;
  config_interpreter_hooks.create_default_views = no_step;
  ASSERT_EQ(run("dfi 2 host extended2 1 3 t t\n"
                "dfi 1 page extended2 0 0 f f\n"),
            "");
  EXPECT_EQ(names(), (std::vector<std::string>{"page", "host"}));
  // The values must move with their field: 1, 3 and t were given on the "host" line, which is now
  // at index 1.
  EXPECT_EQ(fields()[1]->suppressTop, 1);
  EXPECT_EQ(fields()[1]->suppressBottom, 3);
  EXPECT_EQ(fields()[1]->includeBottom, 1);
  // Unlike the list form, a wrong layout here leaves the fields already read in place.
  EXPECT_EQ(run("dfi 3 referrer extended 0 0 f f"),
            "A numbered database field must have the layout \"extended2\"; found \"extended\".");
  EXPECT_EQ(names(), (std::vector<std::string>{"page", "host"}));
}

TEST_F(DatabaseFieldSection, EditorRows) {
  profile.log_fields({{"date", "date"}, {"page", "page"}, {"<x>", "flat"}});
  // Marks "date", log field 0, as a derived field; the select expected below offers only "page"
  // and "<x>".
  profile.globals.field_roles->derived_field_indices[date_log_field] = 0;
  DatabaseFieldInfo* field = add("page");
  field->suppressBottom = 3;
  std::string closed;
  // A collapsed field yields just its name. The 2 passed here becomes the suffix of the input
  // names once the field is expanded.
  append_database_field_editor_rows(ctx(), *field, 2, closed);
  EXPECT_EQ(closed, "</td><td><b>page</b>\n</td></tr>\n");
  field->expanded = 1;
  std::string open;
  append_database_field_editor_rows(ctx(), *field, 2, open);
  // A browser sends nothing for an unticked checkbox, so the hidden input of the same name, placed
  // before it, supplies "false". The log field name "<x>" must appear escaped.
  EXPECT_EQ(open,
            "</td><td bgcolor=#f0f0f0>\n"
            "<table border=0 cellspacing=0 cellpadding=0>\n"
            "<tr><td>Based on log field:</td>\n"
            "<td><select  name=treevar_dbfield_name_2>\n"
            "  <option selected> page\n"
            "  <option> &lt;x&gt;\n"
            "</select></td></tr>\n"
            "<tr><td>Suppress levels above:</td><td><input type=text size=3 "
            "name=treevar_dbfield_suppressTop_2 value=0>\n</td></tr>\n"
            "<tr><td>Suppress levels below:</td><td><input type=text size=3 "
            "name=treevar_dbfield_suppressBottom_2 value=3>\n</td></tr>\n"
            "<tr><td></td><td>\n"
            "<input type=hidden name=treevar_dbfield_includeBottom_2 value=false>\n"
            "<input type=checkbox value=true name=treevar_dbfield_includeBottom_2 >\n"
            "Always include bottom-level items</td></tr>\n"
            "</table>\n");
  // The visitor field gets an explanatory note and no inputs, in keeping with the rule that it
  // can't be changed.
  DatabaseFieldInfo* visitor = add("visitor id");
  std::string visitor_row;
  append_database_field_editor_rows(ctx(), *visitor, 3, visitor_row);
  EXPECT_EQ(visitor_row,
            "</td><td><b>visitor id</b>\n (internal field used to track visitor "
            "information)\n</td></tr>\n");
}

TEST_F(DatabaseFieldSection, PropertiesAndCopies) {
  DatabaseFieldInfo* field = add("page");
  // Fills the cached logFieldIndex, so that the check after the renaming has a value to find.
  field->log_field_index(ctx());
  // Values are read leniently: "2x" gives 2, an empty text gives 0 and "true" gives 1. The unknown
  // property "other" must leave the checked fields alone.
  for (const auto& [property, value] : std::vector<std::pair<const char*, const char*>>{
           {"name", "host"}, {"suppressTop", "2x"}, {"suppressBottom", ""},
           {"includeBottom", "true"}, {"other", "9"}})
    field->set_property(ctx(), property, value, 0);
  EXPECT_EQ(field->name, "host");
  EXPECT_EQ(field->suppressTop, 2);
  EXPECT_EQ(field->suppressBottom, 0);
  EXPECT_EQ(field->includeBottom, 1);
  EXPECT_NE(field->logFieldIndex, -1);  // kept until the indices are invalidated
  std::unique_ptr<TreeObject> copy(field->clone());
  auto* copied = dynamic_cast<DatabaseFieldInfo*>(copy.get());
  ASSERT_NE(copied, nullptr);
  // A clone takes over the settings but not the cached index, which it has to resolve again for
  // itself.
  EXPECT_EQ(copied->logFieldIndex, -1);
  EXPECT_EQ(copied->suppressTop, 2);
  // A duplicate discards the loaded database.
  profile.init_database();
  // Checked first, so that the 0 below can only come from after_duplicate.
  ASSERT_EQ(profile.globals.field_model->database_initialised, 1);
  copied->after_duplicate(ctx());
  EXPECT_EQ(profile.globals.field_model->database_initialised, 0);
}

// A change_rule result of 1 permits the change and 0 refuses it. The fields are added inside the
// calls, so the visitor field is first present from the second call on.
TEST_F(DatabaseFieldSection, TheVisitorFieldCannotBeChanged) {
  profile.log_fields({{"visitor id", "visitorid"}, {"page", "page"}});
  EXPECT_FALSE(has_visitor_id_database_field(ctx()));
  EXPECT_EQ(database_field_table().change_rule(ctx(), *add("page")), 1);
  EXPECT_EQ(database_field_table().change_rule(ctx(), *add("visitor id")), 0);
  EXPECT_TRUE(has_visitor_id_database_field(ctx()));
}

// View stand-in: the "Pages" view has a "Top pages" element of "field:page".
bool views_show(thread_struct*, const sstring& name, sstring& element, sstring& view) {
  // Any other name counts as unused, and the two output strings are left as they were.
  if (name != "page") return false;
  element = "Top pages";
  view = "Pages";
  return true;
}

// delete_rule returns 1 to permit and 0 to refuse, and a refusal also raises a message naming the
// subview and view. "host" passes because views_show knows only "page".
TEST_F(DatabaseFieldSection, DeleteRule) {
  FieldUseHandlers handlers;
  handlers.view_element_shows_field = views_show;
  install_field_use_handlers(handlers);
  DatabaseFieldInfo* page = add("page");
  EXPECT_EQ(database_field_table().delete_rule(ctx(), *add("host")), 1);
  EXPECT_EQ(database_field_table().delete_rule(ctx(), *page), 0);
  EXPECT_EQ(profile.error(),
            "You cannot delete the \"page\" database field because the\n"
            "\"Top pages\" subview of the \"Pages\" view is using it.\n"
            "Please delete the subview or view first, then delete the database field.");
  // With a second field of the same name the view still has one to show, so deleting the first is
  // now permitted.
  add("page");
  EXPECT_EQ(database_field_table().delete_rule(ctx(), *page), 1);
}

// The reader would take such a name for the end of the list, so the writer raises an error and
// returns an empty text rather than a partial section. A longer name that merely contains the word
// is accepted, as the round trip shows.
TEST_F(DatabaseFieldSection, ANameThatEndsTheListIsNotWritten) {
  add("page");
  add("field_end");
  EXPECT_STREQ(write_database_field_list(ctx(), 0).c_str(), "");
  EXPECT_NE(profile.error().find("A database field cannot be named \"field_end\""),
            std::string::npos);
}

TEST_F(DatabaseFieldSection, ClearingNeedsAFieldModel) {
  FieldModel* own = profile.globals.field_model;
  profile.globals.field_model = nullptr;
  clear_database_fields(ctx());
  // Put back before the fixture is used any further; only the clearing call is meant to meet the
  // null model, which it must report rather than dereference.
  profile.globals.field_model = own;
  EXPECT_NE(profile.error().find("Internal error"), std::string::npos);
}

}  // namespace

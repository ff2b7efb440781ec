// The lfi section in both forms and the older one, hostile texts, and the log
// field's tree-editor rows, properties and delete rules with the database
// layer's handlers installed.
#include "database/log_field_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "admin/tree_editor_rows.h"
#include "config/config_types.h"
#include "config/language_module.h"
#include "config/log_field_info.h"
#include "config/read_config_file.h"
#include "config/section_rows.h"
#include "profile_context.h"

namespace {

// Each test drives the section reader and writer on one profile: add puts fields straight into the
// list, written turns the list into section text, run feeds text back through the configuration
// reader, and names shows what the list then holds.
class LogFieldSection : public ::testing::Test {
 protected:
  // The handlers are registered by section name and not tied to a profile, so the destructor has
  // to take them out again; otherwise they would stay installed after the test's profile is gone.
  LogFieldSection() { install_field_model_sections(); }
  ~LogFieldSection() override {
    install_config_section("lfi", nullptr, nullptr);
    install_config_section("dfi", nullptr, nullptr);
    install_field_use_handlers(FieldUseHandlers());
  }
  thread_struct* ctx() { return profile.ctx(); }
  // Runs text as a profile would be read; the error text, "" when none.
  std::string run(const std::string& text, ConfigMode mode = CONFIG_MODE_PROFILE) {
    // The name "test profile" turns up in the reader's messages, and RejectedTexts matches on it.
    run_config_text(ctx(), sstring(text.c_str()), "test profile", mode);
    return profile.error();
  }
  std::string written(int short_form) { return write_log_field_list(ctx(), short_form).c_str(); }
  // Every field starts with subindex 0, dividers "/?", both hierarchy flags on, and case
  // sensitivity and expansion off. The list holds this very object, so a test can go on editing
  // the returned pointer and the writer sees the change.
  LogFieldInfo* add(const char* name, const char* type, int index = 1) {
    auto* field = new LogFieldInfo(&profile.globals, &profile.config);
    field->init(name, type, index, 0, "/?", 1, 1, 0, 0);
    add_log_field(ctx(), field);
    return field;
  }
  // The names are copied out, so the result stays usable after the list is cleared.
  std::vector<std::string> names() {
    std::vector<std::string> result;
    for (LogFieldInfo* field : *profile.config.log_fields) result.push_back(field->name.c_str());
    return result;
  }

  ProfileContext profile;
};

// Six fields are added and three are written. What is left out depends on the type or on
// derivedFrom, not on the name.
TEST_F(LogFieldSection, ShortAndLongFormsLeaveOutDerivedAndVisitorFields) {
  // The second init overwrites the defaults that add gave the field already in the list, so all
  // four flags are off and the divider is a dot.
  add("host", "host")->init("host", "host", 1, 0, ".", 0, 0, 0, 0);
  LogFieldInfo* page = add("page", "page", 5);
  page->subindex = 2;
  page->expanded = 1;
  // Both spellings of the type, "visitorid" and "visitor id", must be recognised, whatever the
  // field is called.
  add("visitor id", "visitorid");
  add("visitor", "visitor id");
  // derivedFrom is the place of the source field in the list, here 1 for page. That alone makes an
  // otherwise ordinary flat field derived.
  add("file type", "flat")->derivedFrom = 1;
  add("size", "size")->caseSensitive = 1;
  // After name and type come index, subindex, dividers, left-to-right, leading divider, case
  // sensitivity and expansion. Page has index 5 and subindex 2, so its line reads 5 2 "/?" true
  // true false expanded.
  EXPECT_EQ(written(0),
            "log_field_info\n"
            "  standard\n"
            "  \"host\" \"host\" 1 0 \".\" false false false collapsed \n"
            "  \"page\" \"page\" 5 2 \"/?\" true true false expanded \n"
            "  \"size\" \"size\" 1 0 \"/?\" true true true collapsed \n"
            "  field_end");
  // The short form changes only the section word and the booleans; "collapsed", "expanded" and
  // "field_end" stay written out.
  EXPECT_EQ(written(1),
            "lfi\n"
            "  standard\n"
            "  \"host\" \"host\" 1 0 \".\" f f f collapsed \n"
            "  \"page\" \"page\" 5 2 \"/?\" t t f expanded \n"
            "  \"size\" \"size\" 1 0 \"/?\" t t t collapsed \n"
            "  field_end");
}

// The text is compared with a second writing of what was read, which covers every written column
// at once; the single checks after it pin down values that a matching error in reader and writer
// could hide.
TEST_F(LogFieldSection, WritingThenReadingReproducesTheFields) {
  for (int short_form : {0, 1}) {
    SCOPED_TRACE(short_form);
    // The pass before this one left its fields and their derived ones in the list, and they would
    // appear in the new text.
    clear_log_fields(ctx());
    // Left-to-right is off while the other three flags are on, so a reader that mixed up the
    // columns would be noticed.
    add("PATH", "page", 7)->init("PATH", "page", 7, 3, "/?", 0, 1, 1, 1);
    // Empty dividers must survive as a quoted empty word; if the word were dropped, all later
    // columns would shift by one.
    add("agent", "agent", 9)->init("agent", "agent", 9, 0, "", 1, 0, 0, 0);
    add("cs-uri-query", "Generic Hierarchical", 2);
    std::string text = written(short_form);
    // With the list emptied first, anything found afterwards can only have come from the text.
    clear_log_fields(ctx());
    ASSERT_EQ(run(text), "");
    // Derived fields come back from create_derived_log_fields, not from the text.
    EXPECT_EQ(written(short_form), text);
    LogFieldInfo* first = (*profile.config.log_fields)[0];
    EXPECT_EQ(first->name, "page");  // init's name rule, not the reader's
    EXPECT_EQ(first->subindex, 3);
    EXPECT_EQ(first->leftToRightHierarchy, 0);
    EXPECT_EQ(first->caseSensitive, 1);
    EXPECT_EQ(first->expanded, 1);
    // Unlike the name, the type is not rewritten by init: its capitals and its space come back
    // unchanged.
    EXPECT_EQ((*profile.config.log_fields)[2]->type, "Generic Hierarchical");
    EXPECT_GT(profile.config.log_fields->size(), 3u);  // web browser, spider ...
  }
}

TEST_F(LogFieldSection, TheReaderKeepsNamesAsGiven) {
  // The same name passed through init would have become "page", as the round-trip test shows.
  ASSERT_EQ(run("lfi standard PATH page 1 0 / t t f collapsed field_end"), "");
  EXPECT_EQ((*profile.config.log_fields)[0]->name, "PATH");
  // A FIELD_NAME_ text of the language module translates a name.
  set_language_variable(ctx(), "FIELD_NAME_referer", "referrer");
  // An empty last word is accepted in place of "collapsed" and gives expanded 0.
  ASSERT_EQ(run("lfi standard referer url 2 0 / t t f \"\" field_end"), "");
  // The new field is at place 0, where PATH was, so a second section replaces the list and does
  // not append to it.
  EXPECT_EQ((*profile.config.log_fields)[0]->name, "referrer");
  EXPECT_EQ((*profile.config.log_fields)[0]->expanded, 0);
}

// In these three modes a valid section is read without an error but must leave the list alone. If
// it were applied, "keep" would be gone and x would stand there with the derived fields.
TEST_F(LogFieldSection, NotAppliedWhileScanningOrReadingDefaults) {
  add("keep", "flat");
  for (ConfigMode mode : {CONFIG_MODE_LOG_FORMAT_SCAN, CONFIG_MODE_PROFILE_SCAN, CONFIG_MODE_DEFAULTS}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(run("lfi standard x flat 1 0 / t t f collapsed field_end", mode), "");
    EXPECT_EQ(names(), std::vector<std::string>{"keep"});
  }
  // Still checked.
  EXPECT_NE(run("lfi standard x flat -1 0 / t t f collapsed field_end", CONFIG_MODE_DEFAULTS), "");
  EXPECT_EQ(names(), std::vector<std::string>{"keep"});
}

TEST_F(LogFieldSection, AnEmptySectionLeavesOnlyTheDerivedFields) {
  add("keep", "flat");
  // An empty list is still a complete section: "keep" is dropped and the derived fields are made
  // as after any other section.
  ASSERT_EQ(run("lfi standard field_end"), "");
  // The internal visitor id, and the log filename made beside it.
  EXPECT_EQ(names(), (std::vector<std::string>{"visitor id", "log filename"}));
}

// The expected lists show when the old fields are dropped. A wrong layout word or an excessive
// field number is refused while "old" is still there; a bad value inside the list comes too late
// for that, and only the fields completed before it remain. In the fourth text, a is complete and
// stays, while b fails at its index and is not added.
TEST_F(LogFieldSection, RejectedTexts) {
  const struct {
    const char* text;
    const char* message;
    std::vector<std::string> left;  // fields in the list afterwards
  } cases[] = {
      {"lfi nonstandard a flat 1 0 / t t f collapsed field_end",
       "Invalid layout for log field info in test profile\n", {"old"}},
      {"lfi standard a flat -3 0 / t t f collapsed field_end",
       "is less than minimum legal value (0)", {}},
      {"lfi standard a flat 1 0 / maybe t f collapsed field_end", "Boolean value expected", {}},
      {"lfi standard a flat 1 0 / t t f collapsed b flat x", "Integer value expected", {"a"}},
      {"lfi standard a flat 1 0 / t t f collapsed b flat", "found end of configuration instead", {"a"}},
      {"lfi 20000 a flat x 1 0 / t t x x collapsed x", "field number 20000 in test profile", {"old"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    clear_log_fields(ctx());
    // Each case starts with just this one field, so its presence afterwards tells whether the
    // reader had already cleared the list.
    add("old", "flat");
    std::string message = run(c.text);
    // Only a part of the message is matched, because the full text also carries details that
    // differ from case to case.
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    std::vector<std::string> left = names();
    // Names beyond the expected ones are cut off before comparing. The minimum keeps resize from
    // padding a shorter list with empty strings, so a missing field still fails the test.
    left.resize(std::min(left.size(), c.left.size()));
    EXPECT_EQ(left, c.left);
  }
}

// Stand-ins for the steps the interpreter runs after a text in the numbered layout.
void no_step(thread_struct*) {}

// Starts from the hooks now installed and replaces five steps, so the rest of the interpreter
// works as usual. Nothing is installed here: the caller assigns the result and must put the old
// hooks back.
ConfigInterpreterHooks older_layout_stand_ins() {
  ConfigInterpreterHooks hooks = config_interpreter_hooks;
  hooks.create_derived_log_fields = no_step;
  hooks.build_log_field_index_map = no_step;
  hooks.init_profile_database = no_step;
  hooks.map_standard_database_fields = no_step;
  hooks.create_default_views = no_step;
  return hooks;
}

// The number after "lfi" is a place counted from 1, and places may be filled in any order and more
// than once.
TEST_F(LogFieldSection, TheOlderNumberedFormFillsPlaces) {
  // The hooks are global, so a copy is kept to restore them for later tests.
  ConfigInterpreterHooks saved = config_interpreter_hooks;
  config_interpreter_hooks = older_layout_stand_ins();
  std::string error = run(
      "lfi 3 operation flat x 4 1 \"\" true false x x expanded x\n"
      "lfi 1 page page x 5 1 /? t t x x collapsed x\n"
      "lfi 1 PATH page x 6 0 /? t t x x collapsed x\n");
  config_interpreter_hooks = saved;
  ASSERT_EQ(error, "");
  // Place 3 is filled first, which makes places 1 and 2 exist as "untitled". Place 1 is then given
  // twice and the last line wins, so PATH with index 6 replaces page with index 5, and place 2
  // keeps its filler name.
  EXPECT_EQ(names(), (std::vector<std::string>{"PATH", "untitled", "operation"}));
  const std::vector<LogFieldInfo*>& fields = *profile.config.log_fields;
  EXPECT_EQ(fields[0]->index, 6);
  EXPECT_EQ(fields[2]->subindex, 1);  // kept for "operation"
  EXPECT_EQ(fields[2]->caseSensitive, 1);
  EXPECT_EQ(fields[2]->expanded, 1);
  EXPECT_EQ(fields[2]->leadingDivider, 0);
  // For any other name subindex 1 means the whole field.
  config_interpreter_hooks = older_layout_stand_ins();
  // This line gives subindex 1 just as the operation line did, but under another name, so 0 is
  // expected in the field.
  error = run("lfi 1 page page x 5 1 /? t t x x collapsed x");
  config_interpreter_hooks = saved;
  ASSERT_EQ(error, "");
  // The variable refers to the list itself, so this reads whatever field stands in the first place
  // after the second run.
  EXPECT_EQ(fields[0]->subindex, 0);
}

// A profile of the numbered layout was written by a version that counted no
// visitors, and its ApacheExtended format read dates as that version did.
TEST_F(LogFieldSection, TheOlderNumberedFormTakesTheOlderVersionsOptions) {
  ScopedValue<ConfigInterpreterHooks> hooks(config_interpreter_hooks, older_layout_stand_ins());
  const struct {
    const char* format;
    const char* date_format;
    int brackets_as_quotes;
  } cases[] = {
      {"ApacheExtended", "dd/mmm/yyyy:hh:mm:ss", 1},
      {"common", "auto", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    // The options are set ahead of the section so that its effect shows: "cv t" must end up off in
    // both cases, while the two "auto" formats and "tbaq f" change for ApacheExtended only.
    // Setting them each time also undoes what the previous case left.
    ASSERT_EQ(run(std::string("ldf auto ltf auto tbaq f cv t lff ") + c.format +
                  "\nlfi 1 page page x 5 1 /? t t x x collapsed x\n"),
              "");
    EXPECT_EQ(get_bool_option(ctx(), "count_visitors", 0), 0);
    EXPECT_STREQ(get_string_option(ctx(), "log_date_format", 0), c.date_format);
    // For ApacheExtended the time format is expected to be the same string as the date format.
    EXPECT_STREQ(get_string_option(ctx(), "log_time_format", 0),
                 c.brackets_as_quotes ? c.date_format : "auto");
    EXPECT_EQ(get_bool_option(ctx(), "treat_brackets_as_quotes", 0), c.brackets_as_quotes);
    EXPECT_EQ(profile.error(), "");
  }
}

// Names, types and dividers a user may type in the editor: each reads back as
// itself and nothing after it is run as configuration.
TEST_F(LogFieldSection, HostileTextsRoundTripWithoutInjectingConfiguration) {
  const char* hostile[] = {
      "a\"b",
      "x\" 0 0 \"\" t t t expanded\n  field_end\nsecurity_mode browse_only\n#",
      "{PRODUCT_NAME} {empty}",
      "# not a comment",
      "line\nbreak\r\tand tab",
      "100%41 and %2522",
      "&123; &#34;",
      "field_end and more",
      "'single' \"double\"",
      "standard",
  };
  // Gives the option a known value. The second hostile text contains a command for browse_only, so
  // if it ever ran as configuration the last check would see another value.
  ASSERT_EQ(run("sm browse_and_modify"), "");
  for (int short_form : {0, 1}) {
    clear_log_fields(ctx());
    for (const char* text : hostile) {
      LogFieldInfo* field = add(text, "flat");
      // Assigned directly so that the raw text reaches the writer; add was given a valid type only
      // to create the field.
      field->type = text;
      field->hierarchyDividers = text;
    }
    std::string section = written(short_form);
    // Read back as a profile would be, with a command after the section.
    clear_log_fields(ctx());
    // The appended command would switch the mode to browse_and_modify_limited. It must not run
    // either, because the unknown type stops the reading first.
    std::string error = run(section + "\nsm browse_and_modify_limited\n");
    // The types are no known type: reading stops at the derived fields.
    EXPECT_NE(error.find("Unknown log field type"), std::string::npos) << error;
    // Derived fields may already have been appended before the error, so the list can be longer
    // than the table.
    ASSERT_GE(profile.config.log_fields->size(), std::size(hostile));
    for (size_t i = 0; i < std::size(hostile); i++) {
      const LogFieldInfo* field = (*profile.config.log_fields)[i];
      EXPECT_EQ(std::string(field->name.c_str()), hostile[i]);
      EXPECT_EQ(std::string(field->type.c_str()), hostile[i]);
      EXPECT_EQ(std::string(field->hierarchyDividers.c_str()), hostile[i]);
    }
    EXPECT_STREQ(get_string_option(ctx(), "security_mode", 0), "browse_and_modify");
  }
}

// "field_end" as a name would end the list when read: such a list is not
// written at all.
TEST_F(LogFieldSection, ANameThatEndsTheListIsNotWritten) {
  add("page", "page");
  LogFieldInfo* field = add("x", "flat");
  // The name is changed the way the editor changes it, so set_property itself accepts the word and
  // the check takes place on writing.
  field->set_property(ctx(), "name", "field_end", 0);
  EXPECT_STREQ(write_log_field_list(ctx(), 1).c_str(), "");
  EXPECT_EQ(profile.error(),
            "A log field cannot be named \"field_end\": that word ends the list of fields in the "
            "profile.  Rename the field, then save the profile again.");
  // The comparison is case-sensitive: with capitals the word does not end the list, so the section
  // is written again and without an error.
  field->name = "Field_End";
  EXPECT_NE(std::string(write_log_field_list(ctx(), 1).c_str()).find("\"Field_End\""),
            std::string::npos);
  EXPECT_EQ(profile.error(), "");
}

TEST_F(LogFieldSection, EditorRows) {
  // The name contains markup and quotes, so each place that prints it shows how it escapes them.
  LogFieldInfo* field = add("<b>\"x\"", "hierarchical", 4);
  field->subindex = 2;
  field->caseSensitive = 1;
  std::string closed;
  // The 3 is the field's number in the editor and ends each input name, as in
  // treevar_logfield_name_3. A collapsed field has no inputs, only its name in bold; angle
  // brackets are escaped there, but quotes need it only inside the value attribute of the open
  // form.
  append_log_field_editor_rows(ctx(), *field, 3, closed);
  EXPECT_EQ(closed, "</td><td><b>&lt;b&gt;\"x\"</b>\n");
  field->expanded = 1;
  std::string open;
  // A browser sends nothing for an unticked checkbox, so a hidden "false" of the same name
  // precedes each one. Unticked, only false is posted; ticked, true follows it. The order of the
  // two inputs therefore matters.
  append_log_field_editor_rows(ctx(), *field, 3, open);
  EXPECT_EQ(open,
            "</td><td bgcolor=#f0f0f0>\n"
            "<table border=0 cellspacing=0 cellpadding=0>\n"
            "<tr><td>Name:</td><td><input type=text name=treevar_logfield_name_3 "
            "value=\"&lt;b&gt;&quot;x&quot;\">\n</td></tr>\n"
            "<tr><td align=right>Type:</td><td><select name=treevar_logfield_type_3>\n"
            "  <option> page\n  <option> URL\n  <option> date/time\n  <option> date\n"
            "  <option> time\n  <option> host\n  <option> visitor ID\n"
            "  <option> server response\n  <option> agent\n  <option> size\n"
            "  <option> integer\n  <option selected> generic hierarchical\n"
            "  <option> generic non-hierarchical\n"
            "</select></td></tr>\n"
            "<tr><td>Index:</td><td><input type=text size=3 name=treevar_logfield_index_3 "
            "value=4>\n</td></tr>\n"
            "<tr><td>Subindex:</td><td><input type=text size=3 "
            "name=treevar_logfield_subindex_3 value=2>\n</td></tr>\n"
            "<tr><td>Hierarchy Dividers:</td><td><input type=text "
            "name=treevar_logfield_hierarchyDividers_3 value=\"/?\">\n</td></tr>\n"
            "<tr><td></td><td>\n"
            "<input type=hidden name=treevar_logfield_leftToRightHierarchy_3 value=false>\n"
            "<input type=checkbox value=true name=treevar_logfield_leftToRightHierarchy_3 "
            "checked>\nLeft-to-right hierarchy</td></tr>\n"
            "<tr><td></td><td>\n"
            "<input type=hidden name=treevar_logfield_leadingDivider_3 value=false>\n"
            "<input type=checkbox value=true name=treevar_logfield_leadingDivider_3 "
            "checked>\nLeading hierarchy divider</td></tr>\n"
            "<tr><td></td><td>\n"
            "<input type=hidden name=treevar_logfield_caseSensitive_3 value=false>\n"
            "<input type=checkbox value=true name=treevar_logfield_caseSensitive_3 "
            "checked>\nCase sensitive</td></tr>\n"
            "</table>\n");
  // Place 0 is a valid source, so 0 already means derived. The field is still marked expanded, yet
  // it is shown as plain text with no inputs.
  field->derivedFrom = 0;
  std::string derived;
  append_log_field_editor_rows(ctx(), *field, 3, derived);
  EXPECT_EQ(derived, "</td><td>&lt;b&gt;\"x\" (derived)\n");
}

TEST_F(LogFieldSection, PropertiesFromTheEditor) {
  LogFieldInfo* field = add("a", "page");
  // The code is asked for before the edits, so that the change of type below has an earlier result
  // to invalidate.
  ASSERT_EQ(log_field_type_code(field, ctx()), 1);
  const struct {
    const char* property;
    const char* value;
  } posted[] = {{"name", "path"},       {"type", "server response"},
                {"index", "12abc"},     {"subindex", "x"},
                {"hierarchyDividers", ":"}, {"leftToRightHierarchy", "false"},
                {"leadingDivider", "TRUE"}, {"caseSensitive", "true"},
                {"unknown", "1"}};
  // The unknown property comes last, and the values set before it must still stand afterwards.
  for (const auto& p : posted) field->set_property(ctx(), p.property, p.value, 0);
  EXPECT_EQ(field->name, "path");
  EXPECT_EQ(field->typeCode, 0);
  EXPECT_EQ(log_field_type_code(field, ctx()), LOG_FIELD_RESPONSE);
  // Numbers are read up to the first character that is not a digit: "12abc" gives 12, and "x"
  // gives 0.
  EXPECT_EQ(field->index, 12);
  EXPECT_EQ(field->subindex, 0);
  EXPECT_EQ(field->hierarchyDividers, ":");
  EXPECT_EQ(field->leftToRightHierarchy, 0);
  // Only the lower-case word counts as true. The field began with the leading divider on, and
  // "TRUE" switched it off.
  EXPECT_EQ(field->leadingDivider, 0);
  EXPECT_EQ(field->caseSensitive, 1);
  // The copy applies the name rule and forgets the type code.
  std::unique_ptr<TreeObject> copy(field->clone());
  auto* copied = dynamic_cast<LogFieldInfo*>(copy.get());
  ASSERT_NE(copied, nullptr);
  // The original is still called "path"; the copy became "page" because cloning goes through the
  // same name rule as init.
  EXPECT_EQ(copied->name, "page");
  EXPECT_EQ(copied->typeCode, 0);
  EXPECT_EQ(copied->index, 12);
  // The label posted by the editor can be turned back into the type word.
  EXPECT_TRUE(normalize_log_field_type(field, ctx()));
  EXPECT_EQ(field->type, "response");
  EXPECT_FALSE(normalize_log_field_type(field, ctx()));
  field->type = "datetime";
  EXPECT_TRUE(normalize_log_field_type(field, ctx()));
  EXPECT_EQ(field->type, "date/time");
}

// The rule returns 1 when a field may be changed and 0 when not. Both spellings of the visitor
// type are refused, whatever the name.
TEST_F(LogFieldSection, DerivedAndVisitorFieldsCannotBeChanged) {
  EXPECT_EQ(log_field_table().change_rule(ctx(), *add("a", "flat")), 1);
  EXPECT_EQ(log_field_table().change_rule(ctx(), *add("b", "visitorid")), 0);
  EXPECT_EQ(log_field_table().change_rule(ctx(), *add("c", "visitor id")), 0);
  LogFieldInfo* derived = add("d", "flat");
  // Negative marks count too: -2 names no source field in the list, but the field is still treated
  // as derived.
  derived->derivedFrom = -2;
  EXPECT_EQ(log_field_table().change_rule(ctx(), *derived), 0);
  EXPECT_FALSE(has_size_log_field(ctx()));
  add("e", "size");
  EXPECT_TRUE(has_size_log_field(ctx()));
}

// Filter stand-ins: the log filters name "agent", the parsing filters "host".
bool filters_use(thread_struct*, const sstring& field, bool parsing) {
  return field == (parsing ? "host" : "agent");
}

// Each of the first three fields is held by one kind of user, so each refusal has a single
// possible cause; page is held by none and may be deleted.
TEST_F(LogFieldSection, DeleteRules) {
  LogFieldInfo* referrer = add("referrer", "url");
  LogFieldInfo* agent = add("agent", "agent");
  LogFieldInfo* host = add("host", "host");
  LogFieldInfo* page = add("page", "page");
  profile.database_fields({"referrer"});
  FieldUseHandlers handlers;
  handlers.log_filter_uses_field = filters_use;
  install_field_use_handlers(handlers);
  const struct {
    LogFieldInfo* field;
    const char* refusal;  // "" allowed
  } cases[] = {
      {referrer,
       "You cannot delete the referrer log field, because a database field is using it.  "
       "Delete the database field first, and then delete the log field."},
      {agent,
       "You cannot delete the agent log field, because a log filter is using it.  Delete the "
       "log filter first, and then delete the log field."},
      {host,
       "You cannot delete the host log field, because a log parsing filter is using it.  "
       "Delete the log parsing filter first, and then delete the log field."},
      {page, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field->name.c_str());
    // An empty refusal text stands for an allowed deletion, so the expected result is 1 for page
    // and 0 for the others.
    EXPECT_EQ(log_field_table().delete_rule(ctx(), *c.field), *c.refusal ? 0 : 1);
    EXPECT_EQ(profile.error(), c.refusal);
  }
  // A second field of the same name makes the deletion allowed.
  add("referrer", "flat");
  EXPECT_EQ(log_field_table().delete_rule(ctx(), *referrer), 1);
}

}  // namespace

// The classifier of posted form variables: which names are option values and
// what the others record, with the cases where the order of the rows or the
// exact form of a name decides.
#include "admin/form_variables.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Flattens what a record holds into one line, so a test can compare all of these fields at once
// instead of one by one. Texts and numbers keep their label even when empty or at their default,
// while a flag adds its word only when set. A field left out here would change unnoticed by the
// rows that expect nothing recorded.
std::string summary(const FormVariables& f) {
  std::string text = std::string("text=") + f.form_option_text.c_str() + " cat=" +
                     f.requested_category.c_str() + " single=" + f.single_filter_text.c_str() +
                     " checked=" + f.checked_limit_items.c_str() +
                     " expand=" + std::to_string(f.expand_field_limit) +
                     " collapse=" + std::to_string(f.collapse_field_limit) +
                     (f.expand_all_limits ? " expandall" : "") +
                     (f.collapse_all_limits ? " collapseall" : "") + " xref=";
  // The two lists are read in parallel, so xref_second must be at least as long as xref_first;
  // xref3_5 shows as "3/5,".
  for (size_t i = 0; i < f.xref_first.size(); i++)
    text += std::to_string(f.xref_first[i]) + "/" + std::to_string(f.xref_second[i]) + ",";
  text += f.interview_back_pressed ? " back" : "";
  text += f.interview_next_pressed ? " next" : "";
  text += f.interview_jump_pressed ? " jump" : "";
  text += f.interview_finish_pressed ? " finish" : "";
  text += std::string(" target=") + f.interview_jump_target.c_str();
  text += " cancel=" + std::to_string(f.cancel_task);
  return text;
}

// Taken from a fresh record, so the rows that record nothing need not spell out the default
// values.
const std::string NOTHING = summary(FormVariables());

// The rows pair near misses. Of an image button's two coordinates, gotocatloginfo.x records the
// category and .y does not. cancel_id_12x yields 12 from its leading digits, while cancel_id_
// without digits is Handled, not CancelTask. The id 4611686018427387905 is 2^62 + 1, which neither
// a 32-bit integer nor a double can hold exactly. rfcf is the profile path but Rfcf an ordinary
// option, so case counts there.
TEST(FormVariables, EachNameIsClassifiedByTheFirstRowItMatches) {
  const struct {
    const char* name;
    const char* value;
    FormVariableKind kind;
    const char* recorded;  // what summary() shows; null: nothing recorded
  } cases[] = {
      {"createdatabase", "Build", FormVariableKind::Handled, "text=cm createdatabase "},
      {"generatehtml", "x", FormVariableKind::Handled, "text=cm generate_html_files "},
      {"gotocatloginfo.x", "3", FormVariableKind::Handled, "cat=loginfo"},
      {"gotocatloginfo.y", "3", FormVariableKind::Handled, nullptr},
      {"cgionly_newcategory", "filter", FormVariableKind::Handled, "cat=filter"},
      {"cgionly_newcategory", "none", FormVariableKind::Handled, nullptr},
      {"cancel_id_12x", "Cancel", FormVariableKind::CancelTask, "cancel=12"},
      {"cancel_id_4611686018427387905", "Cancel", FormVariableKind::CancelTask,
       "cancel=4611686018427387905"},
      {"cancel_id_", "Cancel", FormVariableKind::Handled, nullptr},
      {"cgionly_checkedlimititem_/a", "on", FormVariableKind::Handled, "checked=*/a;"},
      {"delete this log filter (0).x", "1", FormVariableKind::Handled, nullptr},
      {"expand+every+log+filter.x", "1", FormVariableKind::Handled, nullptr},
      {"expandfieldlimit17.x", "4", FormVariableKind::Handled, "expand=17"},
      {"collapsefieldlimit3.y", "4", FormVariableKind::Handled, "collapse=3"},
      {"expandfieldlimit.x", "4", FormVariableKind::Handled, nullptr},
      {"expandalllimits", "Expand All", FormVariableKind::Handled, "expandall"},
      {"collapsealllimits", "Collapse All", FormVariableKind::Handled, "collapseall"},
      {"xref3_5", "on", FormVariableKind::Handled, "xref=3/5,"},
      {"xref12x4", "on", FormVariableKind::Handled, "xref=12/4,"},
      {"xref12", "on", FormVariableKind::Handled, nullptr},
      {"back", "Back", FormVariableKind::Handled, "back"},
      {"next", "Next", FormVariableKind::Handled, "next"},
      {"finish", "Finish", FormVariableKind::Finish, "finish"},
      {"jumpto", "logformat", FormVariableKind::Handled, "target=logformat"},
      {"kill", "1", FormVariableKind::Handled, nullptr},
      {"applylimit", "Apply Filter", FormVariableKind::Handled, nullptr},
      {"treevar_logfilter_type_0", "x", FormVariableKind::Handled, nullptr},
      {"viewdocs", "x", FormVariableKind::Handled, nullptr},
      {"singlefilter_5", "5", FormVariableKind::Handled, "single=*5"},
      {"rfcf", "sample", FormVariableKind::ProfilePath, nullptr},
      {"Rfcf", "sample", FormVariableKind::OptionValue, nullptr},
      {"sr", "/srv/www", FormVariableKind::OptionValue, nullptr},
      {"sif", "contains:/a", FormVariableKind::OptionValue, nullptr},
  };
  for (const auto& c : cases) {
    // A new record for each row, since the classifier adds to what it is given and an earlier row
    // would show in a later summary.
    FormVariables f;
    EXPECT_EQ(classify_form_variable(f, c.name, c.value), c.kind) << c.name;
    std::string got = summary(f);
    if (!c.recorded) {
      EXPECT_EQ(got, NOTHING) << c.name;
    } else {
      // The search below looks for a piece of the text only; this makes sure that piece cannot
      // come from the labels and defaults of an empty record.
      EXPECT_NE(got, NOTHING) << c.name;
      // The blank ending "text=cm createdatabase " pins the end of the word; summary() itself
      // writes one before "cat=".
      EXPECT_NE(got.find(c.recorded), std::string::npos) << c.name << ": " << got;
    }
  }
}

TEST(FormVariables, RepeatedNamesJoinInMapOrder) {
  const std::map<sstring, sstring> form = {{"cgionly_checkedlimititem_/dir/page.html", "on"},
                                           {"cgionly_checkedlimititem_/a", "on"},
                                           {"singlefilter_2", "y"},
                                           {"singlefilter_1", "x"}};
  FormVariables f;
  // All rows go into one record, so the entries accumulate. A checked item takes its text from the
  // name and ends with a semicolon; a single filter takes its text from the value, with semicolons
  // only between entries.
  for (const auto& [name, value] : form) classify_form_variable(f, name, value);
  EXPECT_STREQ(f.checked_limit_items.c_str(), "*/a;*/dir/page.html;");
  EXPECT_STREQ(f.single_filter_text.c_str(), "*x;*y");
}

TEST(FormVariables, TreeEditorNames) {
  // The same button name must be recognised with blanks, with plus signs and with %20 in place of
  // the blanks.
  for (const char* name : {"treevar_view_name_0", "delete this view (2).x", "lower+this+log+field+(1).x",
                           "collapse every log source.x", "delete%20this%20view%20(2).x"})
    EXPECT_TRUE(is_tree_editor_variable(name)) << name;
  // Sharing a first word with an editor button is not enough: "expand" and "expandfieldlimit3.x"
  // are no tree editor names, nor is an encoded "delete that".
  for (const char* name : {"expand", "expandfieldlimit3.x", "singlefilter_1", "sr", "delete%20that"})
    EXPECT_FALSE(is_tree_editor_variable(name)) << name;
}

}  // namespace

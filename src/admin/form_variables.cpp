// form_variables: see form_variables.h.
#include "admin/form_variables.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// A Prefix row's name carries data after its fixed text, such as a field number or a category; an
// Exact row must match the whole name.
enum class Test { Exact, Prefix };

// What apply does with a matching variable. Several effects only record a press, others parse the
// rest of the name or take the value.
enum class Effect {
  AppendOptionText,  // out.form_option_text += row text
  CategoryButton,    // "gotocat<category>.x"
  CategoryList,      // value, unless "none"
  Cancel,
  CheckedRow,
  ExpandField,
  CollapseField,
  ExpandAll,
  CollapseAll,
  Xref,
  Back,
  Next,
  Finish,
  Jump,
  JumpTarget,
  SingleFilter,
  ProfilePath,
};

// The length of text is also where apply starts reading the data in a name, so text must end
// exactly where that data begins. Rows with AppendOptionText must set option_text, as apply
// appends it unchecked.
struct Row {
  Test test;
  const char* text;
  Effect effect;
  const char* option_text = nullptr;
};

// Tree-edit buttons, applied by the tree editor's own form handler.
const char* const TREE_EDIT_WORDS[] = {
    "delete this ",     "delete+this+",     "lower this ",    "lower+this+",
    "duplicate this ",  "duplicate+this+",  "expand this ",   "expand+this+",
    "collapse this ",   "collapse+this+",   "expand every ",  "expand+every+",
    "collapse every ",  "collapse+every+"};

// Buttons and fields that the dispatcher, the wizard or another page reads
// for itself.
const char* const SELF_READ_NAMES[] = {
    "recompute", "read", "write", "savechanges", "saveas", "save", "writeover", "expand",
    "collapse", "kill", "moreinfo", "usedbdefaults", "applylimit", "applylimits",
    "entered_password_checksum", "password", "password1", "password2", "authpassword",
    "authusername", "entered_config_password", "check_password", "server_directory_url",
    "securitymode", "moveloganalysisinfo", "startup", "loganalysisinfo_directory", "bringfront",
    "server_directory", "showmatches", "scheduling", "searchdocs", "searchdocstext", "lst_menu",
    "createdirname", "quickstart", "viewdocs"};

// Matched as prefixes, and only after HEAD_ROWS, so that the two cgionly_ rows there take effect
// before this general cgionly_ entry swallows the name.
const char* const NEVER_OPTION_PREFIXES[] = {"cgionly_", "browsefo", "viewinfo_", "treevar_",
                                             "toggleviewelement_"};

// The rows before and after the lists above, in the order they are tried.
const Row HEAD_ROWS[] = {
    {Test::Exact, "createdatabase", Effect::AppendOptionText, "cm createdatabase "},
    {Test::Exact, "updatedatabase", Effect::AppendOptionText, "cm updatedatabase "},
    {Test::Exact, "generatehtml", Effect::AppendOptionText, "cm generate_html_files "},
    {Test::Exact, "browselog", Effect::AppendOptionText, "cm browselog "},
    {Test::Prefix, "gotocat", Effect::CategoryButton},
    {Test::Exact, "cgionly_newcategory", Effect::CategoryList},
    {Test::Prefix, "cancel_id_", Effect::Cancel},
    {Test::Prefix, "cgionly_checkedlimititem_", Effect::CheckedRow},
};
const Row LIMIT_ROWS[] = {
    {Test::Prefix, "expandfieldlimit", Effect::ExpandField},
    {Test::Prefix, "collapsefieldlimit", Effect::CollapseField},
    {Test::Prefix, "expandalllimits", Effect::ExpandAll},
    {Test::Prefix, "collapsealllimits", Effect::CollapseAll},
    {Test::Prefix, "xref", Effect::Xref},
    {Test::Exact, "back", Effect::Back},
    {Test::Exact, "next", Effect::Next},
    {Test::Exact, "finish", Effect::Finish},
    {Test::Exact, "jump", Effect::Jump},
    {Test::Exact, "jumpto", Effect::JumpTarget},
};
// Tried last, just before a name is taken for an option.
const Row TAIL_ROWS[] = {
    {Test::Prefix, "singlefilter", Effect::SingleFilter},
    {Test::Exact, "rfcf", Effect::ProfilePath},
};

bool matches(const Row& row, std::string_view name) {
  return row.test == Test::Exact ? name == row.text : name.starts_with(row.text);
}

// The decimal number at the start of text; false when it has no digit.
bool read_number(const char*& text, long& number) {
  // strtol would also accept leading blanks and a sign, so the first character must be a digit:
  // "-5" fails and leaves text and number as they were. On success text points just past the
  // digits, which lets the xref case go on to its separator.
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  number = strtol(text, &end, 10);
  text = end;
  return true;
}

// Returns -1 for no digits or a number above the int range. Characters after the digits are
// ignored, so "expandfieldlimit12.x" gives 12. The name must be null-terminated, since strtol does
// not see the length of the view.
int number_after(std::string_view name, size_t prefix) {
  const char* text = name.data() + prefix;
  long number = -1;
  if (!read_number(text, number) || number > 0x7fffffff) return -1;
  return int(number);
}

// Carries out the row's effect on out. The result is Handled even when the name turns out
// malformed and nothing is stored, so such a name is not mistaken for an option. Only a readable
// task number, Finish and ProfilePath return a kind of their own.
FormVariableKind apply(FormVariables& out, const Row& row, std::string_view name,
                       const sstring& value) {
  size_t prefix = strlen(row.text);
  switch (row.effect) {
    case Effect::AppendOptionText:
      out.form_option_text += row.option_text;
      break;
    case Effect::CategoryButton:
      // Only the ".x" name sets the category; a ".y" one is handled without effect.
      // "gotocatreports.x" has 16 characters, less 7 for the prefix and 2 for the suffix, which
      // leaves the 7 of "reports".
      if (name.ends_with(".x"))
        out.requested_category = sstring(name.data() + prefix, int(name.size() - prefix - 2));
      break;
    case Effect::CategoryList:
      out.requested_category = value;
      break;
    case Effect::Cancel: {
      // Task numbers are random 63-bit numbers: read them whole.
      const char* text = name.data() + prefix;
      long task = -1;
      if (!read_number(text, task)) break;
      out.cancel_task = task;
      return FormVariableKind::CancelTask;
    }
    case Effect::CheckedRow:
      // The item is taken from the name and the value is ignored: a name ending in "_abc" adds
      // "*abc;", and further items follow in the order they arrive.
      out.checked_limit_items += sstring("*") + sstring(name.data() + prefix) + ";";
      break;
    case Effect::ExpandField:
      out.expand_field_limit = number_after(name, prefix);
      break;
    case Effect::CollapseField:
      out.collapse_field_limit = number_after(name, prefix);
      break;
    case Effect::ExpandAll:
      out.expand_all_limits = true;
      break;
    case Effect::CollapseAll:
      out.collapse_all_limits = true;
      break;
    case Effect::Xref: {
      // "xref<a>?<b>": exactly one separator character, whatever it is.
      const char* text = name.data() + prefix;
      long a = 0, b = 0;
      if (!read_number(text, a) || !*text) break;
      text++;
      if (!read_number(text, b)) break;
      // Stored only once both numbers are read, so the two vectors stay equal in length and their
      // entries pair up by index. "xref3?7" adds 3 and 7, while "xref3" or "xref3?" adds nothing.
      out.xref_first.push_back(int(a));
      out.xref_second.push_back(int(b));
      break;
    }
    case Effect::Back:
      out.interview_back_pressed = true;
      break;
    case Effect::Next:
      out.interview_next_pressed = true;
      break;
    case Effect::Finish:
      out.interview_finish_pressed = true;
      return FormVariableKind::Finish;
    case Effect::Jump:
      out.interview_jump_pressed = true;
      break;
    case Effect::JumpTarget:
      out.interview_jump_target = value;
      break;
    case Effect::SingleFilter:
      // The separator goes before every item but the first, so the values a and b give "*a;*b"
      // with no trailing semicolon.
      out.single_filter_text += out.single_filter_text.empty() ? "*" : ";*";
      out.single_filter_text += value;
      break;
    case Effect::ProfilePath:
      // Nothing is stored in out; the returned kind alone tells the caller what the value is.
      return FormVariableKind::ProfilePath;
  }
  return FormVariableKind::Handled;
}

bool in_list(std::string_view name, const char* const* list, size_t count, bool prefix) {
  for (size_t i = 0; i < count; i++)
    if (prefix ? name.starts_with(list[i]) : name == list[i]) return true;
  return false;
}

}  // namespace

bool is_tree_editor_variable(const sstring& name) {
  std::string_view text(name.c_str());
  if (text.starts_with("treevar_") || in_list(text, TREE_EDIT_WORDS, std::size(TREE_EDIT_WORDS), true))
    return true;
  // The tree editor also reads a button whose blanks a client wrote as %20.
  std::string spaced;
  // Turns each "%20" into one blank, so "delete%20this%203" becomes "delete this 3" and matches
  // the list. Near the end substr returns fewer than three characters, which cannot equal "%20".
  for (size_t i = 0; i < text.size(); i++) {
    bool blank = text.substr(i, 3) == "%20";
    spaced += blank ? ' ' : text[i];
    if (blank) i += 2;
  }
  return in_list(spaced, TREE_EDIT_WORDS, std::size(TREE_EDIT_WORDS), true);
}

// The first match decides, and at most one row is applied. The groups overlap, so their order
// matters: specific names come before the general prefixes, and whatever matches nothing is an
// option.
FormVariableKind classify_form_variable(FormVariables& out, const sstring& name,
                                        const sstring& value) {
  // Built from c_str so that the text is null-terminated, which apply and number_after rely on
  // when they read on from the prefix.
  std::string_view text(name.c_str());
  for (const Row& row : HEAD_ROWS) {
    if (!matches(row, text)) continue;
    // The list's "none" is no category: the name falls through and, as a
    // cgionly_ name, is never an option.
    if (row.effect == Effect::CategoryList && value == "none") break;
    return apply(out, row, text, value);
  }
  if (in_list(text, TREE_EDIT_WORDS, std::size(TREE_EDIT_WORDS), true))
    return FormVariableKind::Handled;
  for (const Row& row : LIMIT_ROWS)
    if (matches(row, text)) return apply(out, row, text, value);
  // The self-read names must match whole, so a longer name that merely begins with "read" or
  // "save" can still be an option.
  if (in_list(text, SELF_READ_NAMES, std::size(SELF_READ_NAMES), false) ||
      in_list(text, NEVER_OPTION_PREFIXES, std::size(NEVER_OPTION_PREFIXES), true))
    return FormVariableKind::Handled;
  for (const Row& row : TAIL_ROWS)
    if (matches(row, text)) return apply(out, row, text, value);
  // out is unchanged here.
  return FormVariableKind::OptionValue;
}

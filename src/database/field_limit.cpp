// field_limit: building field limits from item numbers and limit texts, their
// text forms and their broadening. A pattern is expanded once, here, into item
// numbers. Expressions may come from a request: they are compiled and matched
// without a process-wide lock (a compiled expression belongs to this call), and
// a match that passes Boost's effort limit ends the expansion with an error
// instead of holding the thread. Item texts are looked up, never added.
#include "database/field_limit.h"

#include <algorithm>
#include <boost/cregex.hpp>
#include <string>
#include <string_view>
#include <unordered_set>

#include "config/config_types.h"
#include "config/language_module.h"
#include "config/log_field_info.h"
#include "config/text_expander.h"
#include "core/date_convert.h"
#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/string_ops.h"
#include "core/temp_string.h"
#include "database/field_roles.h"
#include "database/item_labels.h"
#include "database/itemnums.h"
#include "database/superitems.h"

namespace {

// "*n" for every item of the field whose text matches expression anywhere,
// joined by ";". Empty with the error pending when it does not compile or a
// match passes the matcher's effort limit.
std::string expand_pattern(thread_struct* ctx, int field, const sstring& expression) {
  if (expression.size() > MAX_LIMIT_REGEXP_LENGTH) {
    RAISE_ERROR_OF(ctx, ErrorKind::Mistake, "{ERROR_REGEXP_TOO_LONG}",
                std::to_string(expression.size()), std::to_string(MAX_LIMIT_REGEXP_LENGTH));
    return std::string();
  }
  boost::regex_tA compiled;
  if (boost::regcompA(&compiled, expression.c_str(), boost::REG_EXTENDED) != 0) {
    RAISE_ERROR_OF(ctx, ErrorKind::Mistake, "{ERROR_COMPILING_REGEXP}", expression);
    return std::string();
  }
  std::string expansion;
  int count = item_count(ctx, field);
  // Each item's text is a temporary copy, given back before the next one: a
  // field with millions of items costs one text of temporary memory.
  TempStringMark mark = temp_string_mark(ctx);
  for (int item = 1; item <= count && !error_is_pending(ctx); item++) {
    const char* text = get_item_text(ctx, field, item);
    if (error_is_pending(ctx)) break;
    int matched = boost::regexecA(&compiled, text, 0, nullptr, 0);
    temp_string_release_to_mark(ctx, mark);
    if (matched == boost::REG_NOMATCH) continue;
    if (matched != 0) {
      RAISE_ERROR_OF(ctx, ErrorKind::Mistake, "{ERROR_REGEXP_TOO_COMPLEX}", expression);
      break;
    }
    if (!expansion.empty()) expansion += ';';
    expansion += '*';
    expansion += std::to_string(item);
  }
  boost::regfreeA(&compiled);
  PROPAGATE(ctx, std::string());
  return expansion;
}

// The item an entry of a limit text names: 0 for a text the field does not
// hold; 0 with the error pending (the filter's mistake) for a "*" that no
// item number follows.
unsigned entry_item(thread_struct* ctx, int field, std::string_view entry) {
  std::string text(entry);
  if (text.empty() || text[0] != '*') {
    int item = find_item_number(ctx, field, text.c_str());
    PROPAGATE(ctx, 0);
    return unsigned(item);
  }
  long number = strtol(text.c_str() + 1, nullptr, 10);
  unsigned item = (unsigned long)number > (unsigned long)item_count(ctx, field) ? 1 : unsigned(number);
  if (item == 0) RAISE_ERROR_OF(ctx, ErrorKind::Mistake, "{ERROR_FILTER_ITEM_NUMBER}", text);
  return item;
}

// item and the items above it up to the field's whole-database root, nearest
// first. Partial with the error pending on failure.
std::vector<unsigned> item_chain(thread_struct* ctx, int field, unsigned item) {
  std::vector<unsigned> chain{item};
  int root = get_root_item(ctx, field, 1);
  PROPAGATE(ctx, chain);
  if (int(item) == root) return chain;
  TempStringMark mark = temp_string_mark(ctx);
  std::string text = get_item_text(ctx, field, int(item));
  temp_string_release_to_mark(ctx, mark);
  PROPAGATE(ctx, chain);
  SuperItems* walk = superitems_for_field(ctx, field, text.c_str(), false, true);
  PROPAGATE(ctx, chain);
  // Levels are looked up, never added: a level the database lacks is skipped.
  for (; walk->level() != -1; walk->next()) {
    int n = walk->level() == 0 ? root : find_item_number(ctx, field, walk->level_text());
    if (error_is_pending(ctx)) break;
    if (n > 0 && unsigned(n) != chain.back()) chain.push_back(unsigned(n));
    if (n == root) break;
  }
  walk->rewind();
  temp_string_release_to_mark(ctx, mark);
  PROPAGATE(ctx, chain);
  if (chain.back() != unsigned(root)) chain.push_back(unsigned(root));
  return chain;
}

// entries without the root (when there are several), repeats and entries
// below another kept entry, in their order.
std::vector<unsigned> without_redundant_items(thread_struct* ctx, int field,
                                              const std::vector<unsigned>& entries) {
  if (entries.size() < 2) return entries;
  std::unordered_set<unsigned> present;
  for (unsigned item : entries)
    if (item != 1) present.insert(item);
  std::vector<unsigned> kept;
  std::unordered_set<unsigned> taken;
  for (unsigned item : entries) {
    if (item == 1 || !taken.insert(item).second) continue;
    std::vector<unsigned> chain = item_chain(ctx, field, item);
    PROPAGATE(ctx, kept);
    bool below_another = std::any_of(chain.begin() + 1, chain.end(),
                                     [&](unsigned above) { return present.count(above) != 0; });
    if (!below_another) kept.push_back(item);
  }
  return kept;
}

// A folder's default page ("/{default}") reads as the tables show it: the
// folder, then the default-page note.
sstring item_label(thread_struct* ctx, int field, unsigned item) {
  TempStringMark mark = temp_string_mark(ctx);
  std::string text = get_item_text(ctx, field, int(item));
  temp_string_release_to_mark(ctx, mark);
  PROPAGATE(ctx, sstring());
  constexpr std::string_view default_mark = "{default}";
  bool default_page = std::string_view(text).ends_with(default_mark);
  if (default_page) text.resize(text.size() - default_mark.size());
  sstring label;
  format_item_label(label, ctx, field, sstring(text.c_str(), int(text.size())));
  PROPAGATE(ctx, sstring());
  if (default_page) {
    sstring note = get_language_text(ctx, "DEFAULT_PAGE");
    PROPAGATE(ctx, sstring());
    label += " ";
    label += note;
  }
  return label;
}

// Sets a language variable to text that shows literally.
void set_literal_variable(thread_struct* ctx, const char* name, const std::string& text) {
  char* literal = protect_from_expansion(ctx, text.c_str());
  PROPAGATE(ctx);
  set_language_variable(ctx, name, literal);
}

// The summary label of the field, expanded.
std::string field_summary_label(thread_struct* ctx, int field) {
  const int* roles = field_roles_of(ctx)->entry_field_indices;
  const char* label = "{FIELD_LIMITS_SUMMARY_GENERIC_LABEL} ";
  if (field == roles[date_time_database_field]) label = "{FIELD_LIMITS_SUMMARY_DATETIME_LABEL} ";
  else if (field == roles[page_database_field]) label = "{FIELD_LIMITS_SUMMARY_PAGE_LABEL} ";
  else if (field == roles[referrer_database_field]) label = "{FIELD_LIMITS_SUMMARY_REFERRER_LABEL} ";
  else if (field == roles[host_database_field]) label = "{FIELD_LIMITS_SUMMARY_HOST_LABEL} ";
  sstring name = database_field_name(ctx, field);
  PROPAGATE(ctx, std::string());
  set_literal_variable(ctx, "FIELDNAME", std::string(name.c_str()));
  PROPAGATE(ctx, std::string());
  const char* expanded = expand_text(ctx, label);
  PROPAGATE(ctx, std::string());
  return expanded;
}

// Date items in date order, written as runs: "first - last" for items that
// follow each other without a gap, runs and single items separated by ",\n ".
std::string date_ranges(thread_struct* ctx, int field, const std::vector<unsigned>& items) {
  struct DateItem {
    int64_t start;
    unsigned period;
    std::string label;
  };
  std::vector<DateItem> dates;
  for (unsigned item : items) {
    TempStringMark mark = temp_string_mark(ctx);
    std::string text = get_item_text(ctx, field, int(item));
    temp_string_release_to_mark(ctx, mark);
    PROPAGATE(ctx, std::string());
    sstring label = item_label(ctx, field, item);
    PROPAGATE(ctx, std::string());
    dates.push_back({date_text_to_time(ctx, text.c_str()), date_item_period(text.c_str()),
                     std::string(label.c_str())});
  }
  std::stable_sort(dates.begin(), dates.end(),
                   [](const DateItem& a, const DateItem& b) { return a.start < b.start; });
  std::string out = dates[0].label;
  bool open_run = false;
  for (size_t i = 1; i < dates.size(); i++) {
    if (dates[i - 1].start + dates[i - 1].period == dates[i].start) {
      open_run = true;
      continue;
    }
    if (open_run) out += " - " + dates[i - 1].label;
    open_run = false;
    out += ",\n " + dates[i].label;
  }
  if (open_run) out += " - " + dates.back().label;
  return out;
}

}  // namespace

FieldLimit* FieldLimit::FieldLimit_item(thread_struct* ctx, int field, unsigned item) {
  FieldLimit* limit = new FieldLimit(ctx, field);
  if (item == 0)
    RAISE_INTERNAL_ERROR(ctx);
  else
    limit->items.push_back(item);
  return limit;
}

FieldLimit* FieldLimit::FieldLimit_pattern(thread_struct* ctx, int field, const char* text) {
  FieldLimit* limit = new FieldLimit(ctx, field);
  std::string limit_text = text;
  bool wildcard = limit_text.starts_with("matches:");
  if (wildcard || limit_text.starts_with("regexp:")) {
    sstring expression;
    if (wildcard) {
      limit->wildcard = text + 8;
      wildcard_to_regexp(expression, limit->wildcard, false, true);
    } else {
      expression = limit->regular_expression = text + 7;
    }
    limit_text = expand_pattern(ctx, field, expression);
    PROPAGATE(ctx, limit);
  }
  if (limit_text.empty()) return limit;
  std::string_view rest = limit_text;
  if (rest.back() == ';') rest.remove_suffix(1);
  std::vector<unsigned> entries;
  size_t named = 0;
  for (;;) {
    size_t end = rest.find(';');
    unsigned item = entry_item(ctx, field, rest.substr(0, end));
    PROPAGATE(ctx, limit);
    named++;
    if (item != 0) entries.push_back(item);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // A text of several entries keeps the root out even when its other entries
  // named nothing the field holds.
  if (named > 1 && entries.size() == 1 && entries[0] == 1) entries.clear();
  limit->items = without_redundant_items(ctx, field, entries);
  if (error_is_pending(ctx)) limit->items.clear();
  PROPAGATE(ctx, limit);
  return limit;
}

bool FieldLimit::is_limited(bool whole) const {
  if (items.size() != 1) return true;
  int root = get_root_item(owner, field, whole ? 1 : 0);
  PROPAGATE(owner, true);
  return items[0] != unsigned(root);
}

sstring FieldLimit::descriptor_text() const {
  if (!wildcard.empty() || !regular_expression.empty()) {
    sstring name = database_field_name(owner, field);
    PROPAGATE(owner, sstring());
    if (!wildcard.empty()) return sstring("matches:") + name + ":" + wildcard;
    return sstring("regexp:") + name + ":" + regular_expression;
  }
  std::string text;
  for (unsigned item : items) {
    if (!text.empty()) text += ';';
    text += '*' + std::to_string(item);
  }
  return sstring(text.c_str(), int(text.size()));
}

sstring FieldLimit::description_text(bool plain) const {
  if (!wildcard.empty()) return sstring("matches ") + wildcard;
  if (!regular_expression.empty()) return sstring("matches regular expression ") + regular_expression;
  if (items.size() != 1) return descriptor_text();
  if (!plain) return item_label(owner, field, items[0]);
  TempStringMark mark = temp_string_mark(owner);
  sstring text = get_item_text(owner, field, int(items[0]));
  temp_string_release_to_mark(owner, mark);
  return text;
}

sstring FieldLimit::summary_text() const {
  thread_struct* ctx = owner;
  if (!wildcard.empty() || !regular_expression.empty()) {
    sstring name = database_field_name(ctx, field);
    PROPAGATE(ctx, sstring());
    set_literal_variable(ctx, "FIELDNAME", std::string(name.c_str()));
    PROPAGATE(ctx, sstring());
    bool matching = !wildcard.empty();
    set_literal_variable(ctx, matching ? "PATTERN" : "REGEXP",
                         std::string(matching ? wildcard.c_str() : regular_expression.c_str()));
    PROPAGATE(ctx, sstring());
    const char* text = expand_text(ctx, matching ? "{FIELD_LIMITS_SUMMARY_MATCHING_LABEL} "
                                                 : "{FIELD_LIMITS_SUMMARY_REGEXP_LABEL} ");
    PROPAGATE(ctx, sstring());
    return text;
  }
  if (items.size() == 1) {
    int apparent_root = get_root_item(ctx, field, 0);
    PROPAGATE(ctx, sstring());
    if (items[0] == unsigned(apparent_root)) return expand_text(ctx, "{NO_FILTER}");
  }
  std::string out = field_summary_label(ctx, field);
  PROPAGATE(ctx, sstring());
  if (items.empty()) return sstring(out.c_str(), int(out.size()));
  if (items.size() > 1 && field == field_roles_of(ctx)->entry_field_indices[date_time_database_field]) {
    out += date_ranges(ctx, field, items);
    PROPAGATE(ctx, sstring());
    return sstring(out.c_str(), int(out.size()));
  }
  for (size_t i = 0; i < items.size(); i++) {
    if (i + 1 == items.size() && i > 0) {
      const char* word = expand_text(ctx, " {LIMITS_OR} ");
      PROPAGATE(ctx, sstring());
      out += word;
    }
    sstring label = item_label(ctx, field, items[i]);
    PROPAGATE(ctx, sstring());
    out += std::string(label.c_str());
    if (i + 1 < items.size()) out += ",\n ";
  }
  return sstring(out.c_str(), int(out.size()));
}

bool FieldLimit::broaden_to_superitems() {
  thread_struct* ctx = owner;
  if (items.empty()) {
    items.assign(1, 1);
    return true;
  }
  std::vector<std::vector<unsigned>> chains;
  for (unsigned item : items) {
    chains.push_back(item_chain(ctx, field, item));
    PROPAGATE(ctx, false);
  }
  if (items.size() == 1) {
    int apparent_root = get_root_item(ctx, field, 0);
    PROPAGATE(ctx, false);
    // A single item broadens to its parent; the root stays itself.
    if (items[0] != unsigned(apparent_root) && chains[0].size() > 1) items.assign(1, chains[0][1]);
    return true;
  }
  // The nearest item of the first chain that is in every other chain.
  for (unsigned candidate : chains[0]) {
    bool common = std::all_of(chains.begin() + 1, chains.end(), [&](const std::vector<unsigned>& chain) {
      return std::find(chain.begin(), chain.end(), candidate) != chain.end();
    });
    if (common) {
      items.assign(1, candidate);
      return true;
    }
  }
  items.assign(1, chains[0].back());
  return true;
}

unsigned FieldLimit::representative_item() const {
  if (items.size() == 1) return items[0];
  FieldLimit broadened(*this);
  broadened.broaden_to_superitems();
  PROPAGATE(owner, 0);
  return broadened.items[0];
}

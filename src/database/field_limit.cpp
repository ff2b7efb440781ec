// field_limit: building field limits from item numbers and limit texts, and
// their text form. A pattern is expanded once, here, into item numbers; every
// regcomp, regexec and regfree holds regex_lock, and item lookups lock in itemnums.
#include "database/field_limit.h"

#include <algorithm>
#include <boost/cregex.hpp>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/globals_struct.h"
#include "database/itemnums.h"
#include "config/language_module.h"
#include "core/errors.h"
#include "core/string_ops.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"

namespace {

// "*n" for every item of the field whose text matches expression anywhere,
// joined by ";". Empty with the error pending when it does not compile.
std::string expand_pattern(thread_struct* ctx, int field, const sstring& expression) {
  if (expression.size() > MAX_LIMIT_REGEXP_LENGTH) {
    RAISE_ERROR(ctx, "{ERROR_REGEXP_TOO_LONG}",
                std::to_string(expression.size()), std::to_string(MAX_LIMIT_REGEXP_LENGTH));
    return std::string();
  }
  boost::regex_tA compiled;
  int status;
  {
    MutexLockHolder hold(ctx, &regex_lock);
    status = boost::regcompA(&compiled, expression.c_str(), boost::REG_EXTENDED);
  }
  if (status != 0) {
    RAISE_ERROR(ctx, "{ERROR_COMPILING_REGEXP}", expression);
    return std::string();
  }
  std::string expansion;
  int count = item_count(ctx, field);
  // Each item's text is a temporary copy, given back before the next one: a
  // field with millions of items costs one text of temporary memory.
  TempStringMark mark = temp_string_mark(ctx);
  for (int item = 1; item <= count && !ctx->error_pending; item++) {
    const char* text = get_item_text(ctx, field, item);
    if (ctx->error_pending) break;
    int matched;
    {
      MutexLockHolder hold(ctx, &regex_lock);
      matched = boost::regexecA(&compiled, text, 0, nullptr, 0);
    }
    temp_string_release_to_mark(ctx, mark);
    if (matched != 0) continue;
    if (!expansion.empty()) expansion += ';';
    expansion += '*';
    expansion += std::to_string(item);
  }
  {
    MutexLockHolder hold(ctx, &regex_lock);
    boost::regfreeA(&compiled);
  }
  PROPAGATE(ctx, std::string());
  return expansion;
}

// The item an entry of a limit text names; 0 with the error pending.
unsigned entry_item(thread_struct* ctx, int field, std::string_view entry) {
  std::string text(entry);
  unsigned item;
  if (!text.empty() && text[0] == '*') {
    long number = strtol(text.c_str() + 1, nullptr, 10);
    item = (unsigned long)number > (unsigned long)item_count(ctx, field) ? 1 : unsigned(number);
  } else {
    item = unsigned(get_item_number(ctx, field, text.c_str()));
    PROPAGATE(ctx, 0);
  }
  if (item == 0) RAISE_INTERNAL_ERROR(ctx);
  return item;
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
      wildcard_to_regexp(expression, limit->wildcard, false);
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
  for (;;) {
    size_t end = rest.find(';');
    entries.push_back(entry_item(ctx, field, rest.substr(0, end)));
    PROPAGATE(ctx, limit);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // Of several entries the root and repeats add nothing.
  for (unsigned item : entries) {
    if (entries.size() > 1 && item == 1) continue;
    if (std::find(limit->items.begin(), limit->items.end(), item) == limit->items.end())
      limit->items.push_back(item);
  }
  return limit;
}

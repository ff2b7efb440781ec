// page_descriptor_text: reading page descriptor texts into the limits of a
// PageDescriptor. The text may come from a request: items reach error messages
// only as literal text, never as templates, and patterns are compiled by
// FieldLimit with its length limit. No lock of its own.
#include "database/page_descriptor_text.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "config/config_struct.h"
#include "core/date_convert.h"
#include "config/text_expander.h"
#include "core/process_record.h"
#include "database/field_limit.h"
#include "database/itemnums.h"
#include "config/language_module.h"
#include "core/errors.h"
#include "database/page_descriptor.h"
#include "core/string_ops.h"
#include "database/field_roles.h"

namespace {

constexpr int SECONDS_PER_DAY = 86400;

// Raises message followed by text (its PARAM1, shown literally): a mistake
// of the descriptor, never of the program.
void raise_with_text(thread_struct* ctx, const char* message, const std::string& text) {
  RAISE_ERROR_OF(ctx, ErrorKind::Mistake, (sstring(message) + "{PARAM1}").c_str(), text);
}

void limit_to_item(thread_struct* ctx, PageDescriptor* page, int field, int item) {
  page->set_field_limit(field, FieldLimit::FieldLimit_item(ctx, field, unsigned(item)));
  PROPAGATE(ctx);
}

void limit_to_root(thread_struct* ctx, PageDescriptor* page, int field, int whole) {
  int root = get_root_item(ctx, field, whole);
  PROPAGATE(ctx);
  limit_to_item(ctx, page, field, root);
}

// An item "prefix" F ":" V: limits the database field F by pattern_prefix + V
// and gives F's index; -1 with the error pending.
int limit_named_field(thread_struct* ctx, PageDescriptor* page, const std::string& item,
                      const char* format_message, const char* pattern_prefix) {
  size_t first = item.find(':');
  size_t second = item.find(':', first + 1);
  if (second == std::string::npos) {
    raise_with_text(ctx, format_message, item);
    return -1;
  }
  std::string name = item.substr(first + 1, second - first - 1);
  int field = find_database_field_index(ctx, sstring(name.c_str()));
  PROPAGATE(ctx, -1);
  if (field == -1 || field >= page->field_count()) {
    raise_with_text(ctx, "Unknown database field name in page descriptor: ", name);
    return -1;
  }
  std::string pattern = pattern_prefix + item.substr(second + 1);
  page->set_field_limit_pattern(field, pattern.c_str());
  PROPAGATE(ctx, -1);
  return field;
}

// The item number in the date/time field of the date item of t (local time),
// with "__" over the day when month is set; 0 when the field lacks it.
int date_item_number(thread_struct* ctx, struct tm t, bool month) {
  int field = field_roles_of(ctx)->entry_field_indices[date_time_database_field];
  char text[64];
  format_date_text(text, sizeof text, t);
  memcpy(text + 12, "__:__:__", 8);
  if (month) text[0] = text[1] = '_';
  int item = find_item_number(ctx, field, text);
  PROPAGATE(ctx, 0);
  return item;
}

int day_item_number(thread_struct* ctx, time_t when) {
  struct tm t = {};
  localtime_r(&when, &t);
  return date_item_number(ctx, t, false);
}

// Days the database does not hold were asked for.
void raise_no_days(thread_struct* ctx, const char* key, long days) {
  RAISE_ERROR_OF(ctx, ErrorKind::Mistake, key, std::to_string(days));
}

void limit_date_field(thread_struct* ctx, PageDescriptor* page, const std::string& limit_text) {
  int field = field_roles_of(ctx)->entry_field_indices[date_time_database_field];
  page->set_field_limit_pattern(field, limit_text.c_str());
  PROPAGATE(ctx);
}

// The limit text "*N" of one date item. Begun with a character: on
// "*" + std::string GCC 12 at -O3 falsely warns of a huge copy
// (-Wstringop-overflow).
std::string item_limit(int item_number) { return '*' + std::to_string(item_number); }

// "recentdays:N": the days of the last N that the database holds.
void limit_to_recent_days(thread_struct* ctx, PageDescriptor* page, const std::string& item) {
  long days = atol(item.c_str() + 11);
  if (days <= 0) {
    RAISE_ERROR_OF(ctx, ErrorKind::Mistake, "{ERROR_RECENTDAYS_INVALID}");
    return;
  }
  std::string limit_text;
  // No day before 1970 can be in the database, which bounds the walk for any N.
  long now = process_clock();
  for (long k = 1; k <= days && now - (k - 1) * SECONDS_PER_DAY >= 0; k++) {
    int item_number = day_item_number(ctx, time_t(now - (k - 1) * SECONDS_PER_DAY));
    PROPAGATE(ctx);
    if (!item_number) continue;
    limit_text += item_limit(item_number);
    if (k < days) limit_text += ";";
  }
  if (limit_text.empty()) {
    raise_no_days(ctx, "{ERROR_RECENTDAYS_NO_MATCHES}", days);
    return;
  }
  limit_date_field(ctx, page, limit_text);
}

void limit_to_yesterday(thread_struct* ctx, PageDescriptor* page) {
  int item_number = day_item_number(ctx, time_t(process_clock() - SECONDS_PER_DAY));
  PROPAGATE(ctx);
  if (!item_number) {
    raise_no_days(ctx, "{ERROR_RECENTDAYS_NO_MATCHES}", 1);
    return;
  }
  limit_date_field(ctx, page, item_limit(item_number));
}

void limit_to_last_month(thread_struct* ctx, PageDescriptor* page) {
  time_t now = process_clock();
  struct tm t = {};
  localtime_r(&now, &t);
  t.tm_mday = 1;
  if (--t.tm_mon < 0) {
    t.tm_mon = 11;
    t.tm_year--;
  }
  int item_number = date_item_number(ctx, t, true);
  PROPAGATE(ctx);
  if (!item_number) {
    raise_no_days(ctx, "{ERROR_LASTMONTH_NO_MATCHES}", 1);
    return;
  }
  limit_date_field(ctx, page, item_limit(item_number));
}

// Applies one item to field h; the field the next item applies to, or -1 with
// the error pending.
int apply_item(thread_struct* ctx, PageDescriptor* page, int h, const std::string& item) {
  int field = -1;
  if (item == "incremental") return h + 1;
  if (item == "root" || item == "nofilter") {
    limit_to_root(ctx, page, h, 1);
  } else if (item.starts_with("singlefilter:") || item.starts_with("singlelimit:")) {
    field = limit_named_field(ctx, page, item, "Incorrect formatting in page descriptor: ", "");
  } else if (item.starts_with("matches:")) {
    field = limit_named_field(ctx, page, item, "Incorrect formatting in filter: ", "matches:");
  } else if (item.starts_with("regexp:")) {
    field =
        limit_named_field(ctx, page, item, "Incorrect formatting in regexp filter: ", "regexp:");
  } else if (item.starts_with("recentdays:")) {
    limit_to_recent_days(ctx, page, item);
  } else if (item == "yesterday") {
    limit_to_yesterday(ctx, page);
  } else if (item == "lastmonth") {
    limit_to_last_month(ctx, page);
  } else if (h == field_roles_of(ctx)->entry_field_indices[visitor_id_database_field] &&
             item != "*1") {
    RAISE_ERROR_OF(ctx, ErrorKind::Mistake, "{ERROR_VISITOR_ID_FILTER}", item.c_str());
  } else {
    page->set_field_limit_pattern(h, item.c_str());
  }
  PROPAGATE(ctx, -1);
  return field == -1 ? h + 1 : field + 1;
}

}  // namespace

void parse_page_descriptor(thread_struct* ctx, PageDescriptor* page, sstring text) {
  text.replace_all(ctx, "((default))", "{default}");
  PROPAGATE(ctx);
  int count = page->field_count();
  if (!text.contains("incremental,") && !text.contains(",incremental")) {
    for (int field = 0; field < count; field++) {
      limit_to_root(ctx, page, field, 1);
      PROPAGATE(ctx);
    }
  }
  if (text == "allroots" || text == "nofilters") {
    for (int field = 0; field < count; field++) {
      limit_to_root(ctx, page, field, 0);
      PROPAGATE(ctx);
    }
    return;
  }
  std::string rest = text.c_str();
  // Fields after the last item keep their limits.
  for (int h = 0; h < count && !rest.empty();) {
    size_t comma = rest.find(',');
    std::string item = rest.substr(0, comma);
    rest.erase(0, comma == std::string::npos ? rest.size() : comma + 1);
    h = apply_item(ctx, page, h, item);
    PROPAGATE(ctx);
  }
}

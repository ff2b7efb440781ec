// row_order: report row orders. Every order is a key per row (a number, a
// date tuple or an upper-cased text) computed once, then a sort of row
// indices by key; ties come out in no fixed order.
#include "reports/row_order.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config_struct.h"
#include "config/date_labels.h"
#include "config/config_types.h"
#include "core/date_convert.h"
#include "core/errors.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"
#include "database/field_roles.h"
#include "database/itemnums.h"
#include "reports/report_element.h"

namespace {

int role_field(thread_struct* ctx, EntryFieldRole role) {
  return field_roles_of(ctx)->entry_field_indices[role];
}

// The text of a row: its item's text in field, or its own label.
const char* row_text(thread_struct* ctx, const ReportRow& row, int field, bool from_item) {
  // A null label becomes an empty text, so the key functions get a readable string. The database
  // lookup can leave an error pending, which sort_rows checks after each call.
  if (from_item && row.item != 0 && field >= 0) return get_item_text(ctx, field, row.item);
  return row.counts.text ? row.counts.text : "";
}

// One row's sort key. Only the member that sort_by_keys reads for the current kind is filled:
// number for 0, date for 1, text for 2.
struct Key {
  double number = 0;
  std::array<int, 6> date{};
  std::string text;
};

template <typename Less>
void sort_by(std::vector<ReportRow>& rows, size_t shown, Less less) {
  if (rows.size() < 2) return;
  // The test also keeps rows.begin() + shown inside the vector, since callers may pass a larger
  // shown.
  if (shown < rows.size())
    std::partial_sort(rows.begin(), rows.begin() + ptrdiff_t(shown), rows.end(), less);
  else
    std::sort(rows.begin(), rows.end(), less);
}

// Sorts rows by keys made once per row; descending reverses the order.
void sort_by_keys(std::vector<ReportRow>& rows, std::vector<Key>& keys, size_t shown,
                  bool descending, int kind) {
  // Indices are sorted, not rows: keys[i] belongs to rows[i], and that pairing would break if rows
  // moved during the sort. The rows are put in place once at the end.
  std::vector<size_t> order(rows.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  auto less = [&](size_t a, size_t b) {
    // Descending swaps the operands instead of negating the result: a negated less-than holds for
    // equal keys, which std::sort does not allow.
    const Key& x = descending ? keys[b] : keys[a];
    const Key& y = descending ? keys[a] : keys[b];
    if (kind == 0) return x.number < y.number;
    if (kind == 1) return x.date < y.date;
    return x.text < y.text;
  };
  if (shown < order.size())
    std::partial_sort(order.begin(), order.begin() + ptrdiff_t(shown), order.end(), less);
  else
    std::sort(order.begin(), order.end(), less);
  std::vector<ReportRow> sorted;
  sorted.reserve(rows.size());
  for (size_t i : order) sorted.push_back(rows[i]);
  rows.swap(sorted);
}

}  // namespace

int weekday_key(thread_struct* ctx, const char* text) {
  int position = 7;
  for (int n = 0; n < 7; n++) {
    const char* name = weekday_name(ctx, n);
    PROPAGATE(ctx, 7);
    size_t length = strlen(name);
    // An empty weekday name would match any text, as strncmp over 0 characters reports equal, so
    // it is passed over.
    if (length && strncmp(text, name, length) == 0) {
      position = n;
      break;
    }
  }
  // Days before the week's first day move behind the others: with first_day_of_week 2, start is 1,
  // Monday keeps 1 and Sunday goes from 0 to 7.
  int start = ctx->config->first_day_of_week - 1;
  if (position < start) position += 7;
  return position;
}

// Reads only the start of the range; midnight and noon are told by their first letter. "11:00 PM -
// midnight" has the digits 11 and a P at index 6, giving 23; "1:00 PM - 2:00 PM" has a colon at
// index 1 and its P at index 5, giving 13.
int hour_key(const char* text) {
  if (text[0] == 'm') return 0;
  if (text[0] == 'n') return 12;
  if (!text[0]) return 0;
  int key = text[1] == ':' ? text[0] - '0' : (text[0] - '0') * 10 + (text[1] - '0');
  size_t length = strlen(text);
  if ((length > 5 && text[5] == 'P') || (length > 6 && text[6] == 'P')) key += 12;
  return key;
}

// For "10k - 100k" the text before the dash is "10k ", and dropping the blank leaves "10k". A text
// without a dash is parsed whole.
uint32_t size_range_key(const char* text) {
  const char* dash = strchr(text, '-');
  if (!dash) return parse_byte_size(text);
  std::string lower(text, size_t(dash - text));
  if (!lower.empty()) lower.pop_back();  // the blank before the dash
  return parse_byte_size(lower.c_str());
}

RowOrderChoice choose_row_order(thread_struct* ctx, const ReportElement* element, int field) {
  RowOrderChoice choice;
  choice.field = field;
  int size_field = role_field(ctx, size_range_database_field);
  if (element->is(TYPE_ENTRY_PAGES) || element->is(TYPE_EXIT_PAGES)) {
    choice.order = RowOrder::visitors;
    return choice;
  }
  // Decided before sort_by is read, so a size-range table keeps its order whatever the element
  // asks for.
  if (size_field >= 0 && element->field_type && element->database_field == size_field) {
    choice.order = RowOrder::size_range;
    choice.field = size_field;
    return choice;
  }
  const sstring& sort = element->sort_by;
  // Rows of time per page keep the average in hits and the total in bytes, so these names share
  // the count orders. A name matched by no branch leaves the order as collected.
  if (sort == "entries" || sort == "average_time_spent") {
    choice.order = RowOrder::hits;
  } else if (sort == "page_views") {
    choice.order = RowOrder::page_views;
  } else if (sort == "bandwidth" || sort == "total_time_spent") {
    choice.order = RowOrder::bytes;
  } else if (sort == "visitors") {
    choice.order = RowOrder::visitors;
  } else if (sort == "alphabetically") {
    choice.order = RowOrder::alphabetical;
  } else if (sort == "duration") {
    choice.order = RowOrder::duration;
    choice.ascending = false;
  } else if (sort == "chronologically" || sort == "chronological" ||
             sort == "reverse_chronologically" || sort == "reverse_chronological") {
    choice.ascending = sort == "chronologically" || sort == "chronological";
    int weekday_field = role_field(ctx, day_of_week_database_field);
    int hour_field = role_field(ctx, hour_of_day_database_field);
    // field alone cannot decide: computed types pass 0, which could equal the index of a real role
    // field, so field_type must be set as well.
    bool own_field = element->field_type;
    if ((own_field && field == weekday_field && field >= 0) ||
        element->is(TYPE_DAYS_OF_WEEK_COMPUTED) || element->is(TYPE_AVERAGE_DAYS_OF_WEEK)) {
      choice.order = RowOrder::weekday;
      // Rows of the database field take their text from the item; computed rows carry it as their
      // label.
      choice.from_database = own_field && field == weekday_field;
    } else if ((own_field && field == hour_field && field >= 0) ||
               element->is(TYPE_HOURS_OF_DAY_COMPUTED) || element->is(TYPE_AVERAGE_HOURS_OF_DAY)) {
      choice.order = RowOrder::hour;
      choice.from_database = own_field && field == hour_field;
    } else if (own_field && field >= 0 &&
               (field == role_field(ctx, week_of_year_database_field) ||
                field == role_field(ctx, day_of_year_database_field))) {
      choice.order = RowOrder::number_text;
    } else if (element->is(TYPE_SESSIONS)) {
      choice.order = RowOrder::start_time;
    } else {
      // The rows' own items are read as dates: rows of a field that holds no
      // dates compare by nothing useful, but never by another field's items.
      choice.order = RowOrder::date_time;
    }
  }
  return choice;
}

void sort_rows_by_date(thread_struct* ctx, std::vector<ReportRow>& rows, int field, bool ascending) {
  RowOrderChoice choice;
  choice.order = RowOrder::date_time;
  choice.ascending = ascending;
  choice.field = field;
  sort_rows(ctx, rows, choice, rows.size());
}

void sort_rows(thread_struct* ctx, std::vector<ReportRow>& rows, const RowOrderChoice& choice,
               size_t shown) {
  if (rows.size() < 2) return;
  switch (choice.order) {
    case RowOrder::collected:
      return;
    case RowOrder::hits:
      return sort_by(rows, shown, [](const ReportRow& a, const ReportRow& b) {
        return a.counts.hits > b.counts.hits;
      });
    case RowOrder::page_views:
      return sort_by(rows, shown, [](const ReportRow& a, const ReportRow& b) {
        return a.counts.page_views > b.counts.page_views;
      });
    case RowOrder::bytes:
      return sort_by(rows, shown, [](const ReportRow& a, const ReportRow& b) {
        return a.counts.bytes > b.counts.bytes;
      });
    case RowOrder::visitors:
      return sort_by(rows, shown, [](const ReportRow& a, const ReportRow& b) {
        // Compared as unsigned, so a count with the top bit set sorts as large and not as
        // negative.
        return unsigned(a.counts.visitors) > unsigned(b.counts.visitors);
      });
    case RowOrder::duration:
      return sort_by(rows, shown, [&](const ReportRow& a, const ReportRow& b) {
        return choice.ascending ? a.counts.duration < b.counts.duration
                                : a.counts.duration > b.counts.duration;
      });
    case RowOrder::start_time:
      return sort_by(rows, shown, [&](const ReportRow& a, const ReportRow& b) {
        return choice.ascending ? a.counts.start_time < b.counts.start_time
                                : a.counts.start_time > b.counts.start_time;
      });
    default:
      break;
  }
  // The orders on texts: one key per row.
  std::vector<Key> keys(rows.size());
  int kind = 0;
  // Weekday and hour rows use the label unless from_database is set; the other orders here read
  // the item's text, and row_text falls back to the label for item 0.
  bool from_item = choice.order != RowOrder::weekday && choice.order != RowOrder::hour;
  if (!from_item) from_item = choice.from_database;
  for (size_t i = 0; i < rows.size(); i++) {
    const char* text = row_text(ctx, rows[i], choice.field, from_item);
    // rows is untouched until sort_by_keys, so leaving on an error here keeps the incoming order.
    PROPAGATE(ctx);
    Key& key = keys[i];
    switch (choice.order) {
      case RowOrder::alphabetical:
        kind = 2;
        key.text = text;
        // A folder's default page sorts as the folder it is shown as.
        if (key.text.ends_with("{default}")) key.text.resize(key.text.size() - 9);
        // "/docs/{default}" has become "/docs/" and now turns into "/DOCS/". Only a to z are
        // folded; other bytes compare as they are.
        for (char& c : key.text)
          if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        break;
      case RowOrder::size_range:
        key.number = size_range_key(text);
        break;
      case RowOrder::date_time: {
        kind = 1;
        auto& d = key.date;
        parse_date_text(ctx, text, d[0], d[1], d[2], d[3], d[4], d[5]);
        PROPAGATE(ctx);
        break;
      }
      case RowOrder::number_text:
        // Compared as numbers, so 9 comes before 10; a text with no leading digits gives 0.
        key.number = double(strtol(text, nullptr, 10));
        break;
      case RowOrder::weekday:
        key.number = weekday_key(ctx, text);
        PROPAGATE(ctx);
        break;
      case RowOrder::hour:
        key.number = hour_key(text);
        break;
      default:
        break;
    }
  }
  // ascending has no effect on names and size ranges, which run upward either way. For the other
  // text orders, ascending false reverses the keys.
  bool descending = !choice.ascending && choice.order != RowOrder::alphabetical &&
                    choice.order != RowOrder::size_range;
  sort_by_keys(rows, keys, shown, descending, kind);
}

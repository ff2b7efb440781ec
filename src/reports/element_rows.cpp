// element_rows: row collection. While every other field of the page is
// limited to one item, the row of item j is exactly one key of the group that
// answers the page (the page's items with j in the table's field), so each
// row costs one lookup of that key (through the thread's read cache) instead
// of a descriptor copy and a full count_hits; pages limited to several items
// of another field take count_hits per row, whose visitor counts are unions.
#include "reports/element_rows.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string_view>

#include "config/config_struct.h"
#include "config/text_expander.h"
#include "core/byte_counts.h"
#include "core/errors.h"
#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "database/hit_queries.h"
#include "database/itemnums.h"
#include "database/limit_items.h"
#include "database/page_descriptor.h"
#include "reports/computed_tables.h"
#include "reports/report_element.h"
#include "reports/report_links.h"
#include "reports/report_page_state.h"
#include "reports/session_views.h"
#include "reports/view.h"
#include "web/progress_bar.h"

namespace {

bool counts_something(const config_struct* config, const RowTotals& row) {
  return (config->count_hits && row.hits) || (config->count_bandwidth && row.bytes != 0) ||
         (config->count_page_views && row.page_views) || (config->count_visitors && row.visitors);
}

RowTotals as_row(const XrefTotals& found) {
  RowTotals row;
  row.hits = found.hits;
  row.page_views = found.page_views;
  row.bytes = found.bytes;
  row.visitors = int(found.visitors);
  return row;
}

void add_to_totals(RowTotals& totals, const RowTotals& row) {
  totals.hits += row.hits;
  totals.page_views += row.page_views;
  totals.bytes = add_bytes(totals.bytes, row.bytes);
  totals.visitors += row.visitors;
}

// The group and key that answer page narrowed to one item of field, when
// every other restricted field of page is one item; false otherwise.
bool single_key_query(thread_struct* ctx, PageDescriptor* page, int field, int& group,
                      std::vector<int>& key, size_t& position) {
  FieldModel* model = field_model_of(ctx);
  std::vector<int> restricted{field};
  for (int f = 0; f < page->field_count(); f++) {
    if (f == field) continue;
    const FieldLimit* limit = page->field_limit(f);
    if (limit->item_count() != 1) return false;
    int root = get_root_item(ctx, f, 1);
    PROPAGATE(ctx, false);
    if (limit->first_item() != unsigned(root)) restricted.push_back(f);
  }
  group = -1;
  for (size_t g = 0; g < model->xref_groups.size() && group < 0; g++) {
    const XrefGroup& candidate = model->xref_groups[g];
    if (candidate.fields.empty()) continue;
    bool covers = std::all_of(restricted.begin(), restricted.end(),
                              [&](int f) { return xref_group_has_field(candidate, f); });
    if (covers) group = int(g);
  }
  if (group < 0) return false;
  const XrefGroup& chosen = model->xref_groups[size_t(group)];
  key.resize(chosen.fields.size());
  for (size_t i = 0; i < chosen.fields.size(); i++) {
    // The table's own field takes each row's item in turn; its limit may be
    // empty (a filter that matched nothing).
    if (chosen.fields[i] == field) {
      position = i;
      continue;
    }
    key[i] = int(page->field_limit(chosen.fields[i])->first_item());
  }
  return true;
}

// With optimize_items a row stands for the deepest item below it reached
// through levels of a single item with data (the same counts), so a chain of
// one-child folders takes one row, and its zoom link, instead of a click each.
int deepest_single_item(thread_struct* ctx, PageDescriptor* page, int field, unsigned item) {
  PageDescriptor narrowed(*page);
  narrowed.set_field_limit(field, FieldLimit::FieldLimit_item(ctx, field, item));
  PROPAGATE(ctx, int(item));
  optimize_item_limit(ctx, &narrowed, field, false);
  PROPAGATE(ctx, int(item));
  return int(narrowed.field_limit(field)->first_item());
}

void collect_field_rows(thread_struct* ctx, PageDescriptor* page, int field, ElementRows& out) {
  const ReportElement* element = report_page_state(ctx).current_element;
  const FieldLimit& limit = *page->field_limit(field);
  bool flattened = is_element_shown(element, "OnlyBottomLevelItems");
  std::vector<unsigned> candidates;
  if (flattened) {
    std::vector<char> mask = limit_leaf_mask(ctx, limit);
    PROPAGATE(ctx);
    for (size_t j = 0; j < mask.size(); j++)
      if (mask[j]) candidates.push_back(unsigned(j));
  } else {
    candidates = expanded_limit_items(ctx, limit);
    PROPAGATE(ctx);
  }
  bool progress = element_shows_progress(ctx);
  if (progress) {
    start_progress(ctx, expand_text(ctx, flattened ? "{COLLECTING_FLATTENED_DATA}" : "{COLLECTING_DATA}"),
                   double(candidates.size()));
    PROPAGATE(ctx);
  }
  std::vector<RowTotals> counts;
  count_field_items(ctx, page, field, candidates, counts);
  PROPAGATE(ctx);
  for (size_t i = 0; i < candidates.size(); i++) {
    if (!counts_something(ctx->config, counts[i])) continue;
    int item = int(candidates[i]);
    if (!flattened && ctx->config->optimize_items) {
      item = deepest_single_item(ctx, page, field, candidates[i]);
      PROPAGATE(ctx);
    }
    bool listed = row_is_listed(ctx, field, item, out.parenthesized);
    PROPAGATE(ctx);
    if (!listed) continue;
    ReportRow row;
    row.item = item;
    row.counts = counts[i];
    out.rows.push_back(row);
    add_to_totals(out.totals, row.counts);
  }
  if (progress) finish_progress(ctx);
  PROPAGATE(ctx);
  // A limit of no items (a filter that matched nothing) has no rows.
  if (!out.rows.empty() || out.parenthesized || limit.item_count() == 0) return;
  // Nothing below the limit: one row stands for the limit itself.
  unsigned item = limit.representative_item();
  PROPAGATE(ctx);
  XrefTotals found = count_hits(ctx, page);
  PROPAGATE(ctx);
  // No data under the page's other filters either: an empty table.
  if (!counts_something(ctx->config, as_row(found))) return;
  bool listed = row_is_listed(ctx, field, int(item), out.parenthesized);
  PROPAGATE(ctx);
  if (!listed) return;
  ReportRow row;
  row.item = int(item);
  row.counts = as_row(found);
  out.rows.push_back(row);
  add_to_totals(out.totals, row.counts);
}

}  // namespace

bool element_shows_progress(thread_struct* ctx) {
  const View* view = report_page_state(ctx).current_view;
  return view && view->elements.size() == 1 &&
         ctx->config->action != ConfigAction::GenerateHtmlFiles;
}

void count_field_items(thread_struct* ctx, PageDescriptor* page, int field,
                       const std::vector<unsigned>& items, std::vector<RowTotals>& counts) {
  counts.assign(items.size(), RowTotals());
  FieldModel* model = field_model_of(ctx);
  if (!model || !model->database_initialised) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  int group = -1;
  size_t position = 0;
  std::vector<int> key;
  bool direct = single_key_query(ctx, page, field, group, key, position);
  PROPAGATE(ctx);
  if (direct) {
    std::shared_lock<std::shared_mutex> hold(
        model->group_locks[group % FieldModel::kGroupLockStripes]);
    for (size_t i = 0; i < items.size(); i++) {
      key[position] = int(items[i]);
      counts[i] = as_row(lookup_hits(ctx, group, key.data()));
      PROPAGATE(ctx);
    }
    return;
  }
  PageDescriptor row_page(*page);
  for (size_t i = 0; i < items.size(); i++) {
    row_page.set_field_limit(field, FieldLimit::FieldLimit_item(ctx, field, items[i]));
    PROPAGATE(ctx);
    counts[i] = as_row(count_hits(ctx, &row_page));
    PROPAGATE(ctx);
  }
}

namespace {

// The file types' "(no type)" is the class of the pages without an extension
// (folders among them), a row like any other type rather than a stand-in.
bool is_no_file_type(thread_struct* ctx, int field, const char* text) {
  int file_type = field_roles_of(ctx)->derived_field_indices[file_type_log_field];
  if (file_type < 0 || log_field_index_of_database_field(ctx, field) != file_type) return false;
  const char* no_type = expand_text(ctx, "{NO_FILE_TYPE}");
  PROPAGATE(ctx, false);
  return strcmp(text, no_type) == 0;
}

}  // namespace

bool row_is_listed(thread_struct* ctx, int field, int item, bool& parenthesized) {
  const char* text = get_item_text(ctx, field, item);
  PROPAGATE(ctx, false);
  const ReportElement* element = report_page_state(ctx).current_element;
  if (!is_element_shown(element, "ParenthesizedItems") &&
      (text[0] == '(' || (text[0] == '/' && text[1] == '('))) {
    bool no_type = is_no_file_type(ctx, field, text);
    PROPAGATE(ctx, false);
    if (no_type) return true;
    parenthesized = true;
    return false;
  }
  if (field == field_roles_of(ctx)->entry_field_indices[date_time_database_field])
    return std::string_view(text).size() == 20;
  return true;
}

void compute_bar_scale(const std::vector<ReportRow>& rows, RowTotals& out) {
  out = RowTotals();
  out.hits = out.page_views = 1;
  out.visitors = 1;
  out.bytes = 0;
  for (const ReportRow& row : rows) {
    out.hits = std::max(out.hits, row.counts.hits);
    out.page_views = std::max(out.page_views, row.counts.page_views);
    out.bytes = std::max(out.bytes, row.counts.bytes);
    out.visitors = std::max(out.visitors, row.counts.visitors);
  }
}

void collect_element_rows(thread_struct* ctx, PageDescriptor* page, int field, ElementRows& out) {
  const ReportElement* element = report_page_state(ctx).current_element;
  if (element->is(TYPE_DAYS_OF_WEEK_COMPUTED) || element->is(TYPE_AVERAGE_DAYS_OF_WEEK) ||
      element->is(TYPE_HOURS_OF_DAY_COMPUTED) || element->is(TYPE_AVERAGE_HOURS_OF_DAY)) {
    bool weekdays = element->is(TYPE_DAYS_OF_WEEK_COMPUTED) || element->is(TYPE_AVERAGE_DAYS_OF_WEEK);
    bool average = element->is(TYPE_AVERAGE_DAYS_OF_WEEK) || element->is(TYPE_AVERAGE_HOURS_OF_DAY);
    generate_weekdays_table(ctx, page, out.rows, out.totals, weekdays, average);
  } else if (element->is(TYPE_SEARCH_TERMS_COMPUTED)) {
    generate_search_terms_table(ctx, page, out.rows, out.totals);
  } else if (element->is(TYPE_ENTRY_PAGES) || element->is(TYPE_EXIT_PAGES)) {
    generate_entry_exit_pages(ctx, page, out.rows, out.totals, element->is(TYPE_ENTRY_PAGES));
  } else if (element->is(TYPE_TIME_PER_PAGE)) {
    generate_time_per_page(ctx, page, out.rows, out.totals);
  } else if (element->is(TYPE_SESSIONS)) {
    generate_sessions_list(ctx, page, out.rows, out.totals);
  } else {
    collect_field_rows(ctx, page, field, out);
  }
  PROPAGATE(ctx);
  compute_bar_scale(out.rows, out.bar_scale);
}

// report_links: see report_links.h. The static export's page lists live in the
// calling unit of work's ReportPageState; no lock.
#include "reports/report_links.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_struct.h"
#include "config/log_field_info.h"
#include "core/errors.h"
#include "core/md5.h"
#include "core/request_values.h"
#include "core/string_ops.h"
#include "core/thread_struct.h"
#include "database/database_field_info.h"
#include "database/field_limit.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "database/hit_queries.h"
#include "database/limit_items.h"
#include "database/page_descriptor.h"
#include "database/superitems.h"
#include "reports/report_element.h"
#include "reports/report_page_state.h"
#include "reports/view.h"
#include "web/html_writer.h"
#include "web/request_record.h"

namespace {

// Turns a target page (a set of field limits) plus a view number into an address, choosing by the
// action in progress: a file name for the static export, otherwise a query to an engine. make_link
// is the centre: it finds the field the view is about, tests whether zooming there leads anywhere,
// then builds the address. make_field_link only picks a view and hands over to it. Static links
// also have a side effect, since static_link adds new pages to the pending list in
// ReportPageState. Failures stay pending on the thread, so results are checked with PROPAGATE
// after the calls that can raise.
bool action_is(thread_struct* ctx, ConfigAction action) { return ctx->config->action == action; }

// The database field a link to view is about: the field of the view's only
// element (the date/time field for a date graph); -1 for none.
int link_field(thread_struct* ctx, int view_number) {
  View* view = view_list_item(ctx->config, view_number);
  if (!view || view->elements.size() != 1) return -1;
  const ReportElement* element = view->elements[0];
  if (element->database_field >= 0) return element->database_field;
  // A date graph is not a "field:" type, so its database_field is -1 and the field has to come
  // from the role table.
  if (element->is(TYPE_DATE_GRAPH))
    return field_roles_of(ctx)->entry_field_indices[date_time_database_field];
  return -1;
}

// Fields whose items have no levels worth zooming into once the page is
// limited on them: their links go to the overview instead.
bool is_flat_kind(const LogFieldInfo* field) {
  // An unknown log field counts as not flat, so the link is still judged by its level and by what
  // lies below it.
  if (!field) return false;
  for (const char* type : {"agent", "visitorid", "integer", "flat"})
    if (field->type == type) return true;
  return false;
}

// Whether a data link on field should show the overview instead of the
// field's view (label set to the target's limit either way).
bool links_to_overview(thread_struct* ctx, const PageDescriptor& target, int field, LinkKind kind,
                       sstring& label) {
  // The label is filled before the kind is tested, because control links carry it too; the tests
  // after that matter only for data links.
  const FieldLimit* limit = target.field_limit(field);
  sstring raw = limit->description_text(true);
  PROPAGATE(ctx, false);
  label = limit->description_text(false);
  PROPAGATE(ctx, false);
  if (kind != LinkKind::Data) return false;
  bool overview = false;
  // A flat field still links to its own view while the page is unlimited on it, as the full list
  // of items is worth showing once.
  if (is_flat_kind(log_field_of_database_field(ctx, field))) {
    overview = limit->is_limited(false);
    PROPAGATE(ctx, false);
  }
  std::unique_ptr<SuperItems> walk = make_superitems(ctx, field, raw.c_str(), false, false);
  PROPAGATE(ctx, false);
  int level = walk->level();
  const DatabaseFieldInfo* info = (*field_model_of(ctx)->database_fields)[size_t(field)];
  // With suppressBottom 3 and includeBottom off, a limit at level 3 or deeper goes to the
  // overview, while level 2 still zooms. zoom_limited is only ever set here, so one such link
  // marks the state until other code resets it.
  if (!info->includeBottom && info->suppressBottom > 0 && level >= info->suppressBottom) {
    overview = true;
    report_page_state(ctx).zoom_limited = 1;
  }
  unsigned below = expanded_limit_count(ctx, *limit);
  PROPAGATE(ctx, false);
  return overview || below == 0;
}

// The same limits in another view are a different page with its own file, so both must match.
bool listed(const std::vector<StaticPageEntry>& pages, const PageDescriptor& target, int view) {
  for (const StaticPageEntry& entry : pages)
    if (entry.view == view && entry.page->equals(target)) return true;
  return false;
}

// The static export's link: the page's file name, the page queued for the
// export when it is new and within the element's click depth.
sstring static_link(thread_struct* ctx, const PageDescriptor& target, int view) {
  ReportPageState& state = report_page_state(ctx);
  bool pending = listed(state.pending_pages, target, view);
  bool generated = listed(state.generated_pages, target, view);
  const ReportElement* element = state.current_element;
  // With max_depth_offline 2, a page at depth 1 may queue a new target at depth 2, and a page at
  // depth 2 queues nothing new. Targets already listed stay linkable at any depth, and so do the
  // current page's own limits in another view, even with a limit of 0.
  bool allowed = (element && state.click_depth < element->max_depth_offline) || pending ||
                 generated || (state.page && state.page->equals(target));
  if (!allowed) return sstring();
  // Testing both lists keeps a page from being queued twice, which also ends the export when pages
  // link back to each other.
  if (!pending && !generated)
    state.pending_pages.push_back(
        {std::make_unique<PageDescriptor>(target), view, state.click_depth + 1});
  return static_page_name(ctx, target, view);
}

// The separator is written raw and the word encoded, so a plus sign inside a word cannot split it.
void append_word(std::string& url, std::string_view word) { append_html(url, html::raw("+"), html::url_part(word)); }

// The words of extra, each percent-encoded: "+" separates them in the query.
void append_extra_words(std::string& url, std::string_view extra) {
  // "gb+t" is appended as "+gb+t". Without a further plus, substr takes the whole rest and the
  // loop stops; a trailing plus adds no empty word.
  while (!extra.empty()) {
    size_t plus = extra.find('+');
    append_word(url, extra.substr(0, plus));
    if (plus == std::string_view::npos) break;
    extra.remove_prefix(plus + 1);
  }
}

}  // namespace

sstring static_page_name(thread_struct* ctx, const PageDescriptor& target, int view) {
  sstring text = target.as_text();
  PROPAGATE(ctx, sstring());
  // The name depends only on the filters text and the view, so a link written before its target
  // exists already matches the file made later.
  text += sstring("/") + long_to_text(ctx, view);
  sstring digest = md5_hex_of_string(text);
  return digest.substr(0, 20) + ".html";
}

ReportLink make_link(thread_struct* ctx, const PageDescriptor& target, int view, const char* extra,
                     const char* anchor, LinkKind kind) {
  ReportLink link;
  config_struct* config = ctx->config;
  bool online = page_is_online(ctx);
  bool overview = false;
  int field = view < 0 ? -1 : link_field(ctx, view);
  if (field >= 0) {
    overview = links_to_overview(ctx, target, field, kind, link.label);
    PROPAGATE(ctx, link);
  }
  // With a cutoff of 5, a target with 4 hits gets no address but keeps its label. Online pages
  // skip this count, which costs a database query per link.
  if (config->page_hits_link_cutoff > 1 && !online && kind == LinkKind::Data) {
    PageDescriptor copy(target);
    XrefTotals totals = count_hits(ctx, &copy);
    PROPAGATE(ctx, link);
    if (totals.hits < unsigned(config->page_hits_link_cutoff)) return link;
  }
  if (action_is(ctx, ConfigAction::GenerateHtmlFiles)) {
    link.url = static_link(ctx, target, view);
    PROPAGATE(ctx, link);
    return link;
  }
  std::string url;
  if (action_is(ctx, ConfigAction::SendViewByEmail)) {
    if (config->running_statistics_url.empty()) return link;
    url = config->running_statistics_url.c_str();
  } else {
    url = script_name(ctx);
  }
  const sstring& planned = request_plan(ctx).profile;
  // Offline pages use the configured name. Online, the planned profile comes first, and the
  // temporary copy's path serves only when the plan names none.
  const sstring& profile = !online             ? config->config_name
                           : !planned.empty() ? planned
                                              : report_page_state(ctx).temp_profile_path;
  url += "?rfcf";
  append_word(url, profile.c_str());
  url += "+cm+vs";
  if (view >= 0) {
    sstring filters = target.as_text();
    PROPAGATE(ctx, link);
    url += "+filters";
    append_word(url, filters.c_str());
    url += "+asv";
    // The filters are sent in either case, so the overview shows the same limited data as the
    // field's view would.
    append_word(url, overview ? "overview" : long_to_text(ctx, view));
  }
  if (extra && *extra) append_extra_words(url, extra);
  // The fragment must come last, since everything after "#" is no longer part of the query.
  if (anchor) append_html(url, html::raw("#"), html::url_part(std::string_view(anchor)));
  link.url = url.c_str();
  return link;
}

ReportLink make_field_link(thread_struct* ctx, const PageDescriptor& target, int field,
                           const char* extra, const char* anchor, LinkKind kind) {
  if (field < 0) return ReportLink();
  std::vector<TreeObject*>& views = view_list(ctx->config);
  for (size_t i = 0; i < views.size(); i++) {
    const View* view = static_cast<const View*>(views[i]);
    // An element that names no field has database_field -1, which cannot match here because
    // negative fields have already returned.
    if (view->elements.size() == 1 && view->elements[0]->database_field == field)
      return make_link(ctx, target, int(i), extra, anchor, kind);
  }
  ReportLink link;
  link.label = target.field_limit(field)->description_text(false);
  return link;
}

void optimize_item_limit(thread_struct* ctx, PageDescriptor* page, int field, bool force) {
  // The date/time limit is never narrowed, even with force.
  if (field == field_roles_of(ctx)->entry_field_indices[date_time_database_field]) return;
  const FieldLimit* limit = page->field_limit(field);
  if (!force) {
    bool limited = limit->is_limited(false);
    PROPAGATE(ctx);
    if (!limited) return;
  }
  std::vector<unsigned> candidates = expanded_limit_items(ctx, *limit);
  PROPAGATE(ctx);
  // Candidates are tried on a copy that keeps the page's other limits, so the page stays unchanged
  // until a single item is known to hold data.
  PageDescriptor probe(*page);
  int with_data = 0;
  unsigned last = 0;
  for (unsigned item : candidates) {
    probe.set_field_limit(field, FieldLimit::FieldLimit_item(ctx, field, item));
    PROPAGATE(ctx);
    XrefTotals totals = count_hits(ctx, &probe);
    PROPAGATE(ctx);
    if (totals.hits == 0 && totals.bytes == 0) continue;
    last = item;
    // A second item with data already rules out narrowing, so the remaining counts are spared.
    if (++with_data > 1) break;
  }
  if (with_data != 1) return;
  page->set_field_limit(field, FieldLimit::FieldLimit_item(ctx, field, last));
  PROPAGATE(ctx);
  // If items 7, 8 and 9 are tried and only 8 has data, the limit becomes 8 and the items below 8
  // are tried next. This ends at the first level where no item or several items hold data.
  optimize_item_limit(ctx, page, field, force);
  PROPAGATE(ctx);
}

bool has_live_links(thread_struct* ctx) {
  return page_is_online(ctx) || (action_is(ctx, ConfigAction::SendViewByEmail) &&
                                 !ctx->config->running_statistics_url.empty());
}

// The words are told apart by position, so an empty session filter still adds its separator and a
// missing view is sent as -1.
std::string filter_editor_url(thread_struct* ctx, const char* word, int view,
                              const sstring& filters) {
  std::string url(script_name(ctx));
  url += "?";
  url += word;
  append_word(url, ctx->config->config_name.c_str());
  append_word(url, std::to_string(view));
  append_word(url, filters.c_str());
  append_word(url, ctx->config->session_information_filters.c_str());
  return url;
}

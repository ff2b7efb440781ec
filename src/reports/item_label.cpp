// item_label: labels of table rows. A referrer or page link is written only
// for an http(s) URL, through the HTML writer, so that nothing from a log can
// become markup or a script link.
#include "reports/item_label.h"

#include <cstring>
#include <string>
#include <string_view>

#include "config/config_struct.h"
#include "config/date_labels.h"
#include "config/language_module.h"
#include "config/text_expander.h"
#include "core/date_convert.h"
#include "core/errors.h"
#include "core/get_hostname.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/field_roles.h"
#include "database/item_labels.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"
#include "import/domain_names.h"
#include "reports/mail_images.h"
#include "reports/report_element.h"
#include "reports/report_help.h"
#include "reports/report_links.h"
#include "reports/report_page_state.h"
#include "reports/view.h"
#include "reports/statistics_fonts.h"
#include "reports/table_sink.h"
#include "web/html_page.h"
#include "web/html_writer.h"
#include "web/response_writer.h"

namespace {

int role(thread_struct* ctx, EntryFieldRole r) {
  return field_roles_of(ctx)->entry_field_indices[r];
}

// The raw text of the row's item (the one item of its limit).
std::string row_item_text(thread_struct* ctx, PageDescriptor* row_page, int field) {
  unsigned item = row_page->field_limit(field)->representative_item();
  PROPAGATE(ctx, std::string());
  const char* text = get_item_text(ctx, field, int(item));
  PROPAGATE(ctx, std::string());
  return text;
}

void write_go_link(thread_struct* ctx, const std::string& url) {
  write_html(ctx, html::raw("<a"), html::attribute("href", url),
             html::raw(" target=\"brindle_go\">"));
  write_item_icon(ctx, "go.gif");
  write_html(ctx, html::raw("</a>"));
}

// The notes after the label: weekday, domain, server response.
void write_label_notes(thread_struct* ctx, PageDescriptor* row_page, int field,
                       const sstring& plain_label) {
  const ReportElement* element = report_page_state(ctx).current_element;
  if (field == role(ctx, date_time_database_field) && is_element_shown(element, "Weekdays") &&
      is_day_date_item(plain_label)) {
    std::string text = row_item_text(ctx, row_page, field);
    PROPAGATE(ctx);
    write_weekday_note(ctx, text.c_str());
    PROPAGATE(ctx);
  }
  if (field == role(ctx, host_database_field) && is_element_shown(element, "DomainDescriptions")) {
    std::string text = row_item_text(ctx, row_page, field);
    PROPAGATE(ctx);
    write_domain_note(ctx, text.c_str());
  }
  const sstring& type = ctx->config->log_data_type;
  if (field == role(ctx, response_database_field) && (type == "http_access" || type == "firewall")) {
    std::string text = row_item_text(ctx, row_page, field);
    PROPAGATE(ctx);
    sstring meaning = server_response_label(ctx, text.c_str());
    PROPAGATE(ctx);
    write_html(ctx, html::raw(" ("), html::text(meaning), html::raw(")"));
  }
}

// The link of a row's label: to the page of the row's item in the view
// being written when it shows one table, else in the view of the field.
ReportLink zoom_link(thread_struct* ctx, PageDescriptor* row_page, int field) {
  ReportPageState& state = report_page_state(ctx);
  state.zoom_limited = 0;
  if (state.current_view && state.current_view->elements.size() == 1)
    return make_link(ctx, *row_page, state.current_view_number, nullptr, nullptr, LinkKind::Data);
  return make_field_link(ctx, *row_page, field, nullptr, nullptr, LinkKind::Data);
}

// The help icons after a label: why a page shows "?(parameters)", why a
// host is an IP number, why the item cannot be zoomed into.
void write_label_help_icons(thread_struct* ctx, const sstring& label) {
  const ReportElement* element = report_page_state(ctx).current_element;
  std::string_view type = element ? element->type.c_str() : "";
  std::string_view text = label.c_str();
  bool looked_up = ctx->config->look_up_ip_numbers;
  sstring ip_text;
  if (!looked_up && (type == "field:host" || type == "field:domain description")) {
    ip_text = get_language_text(ctx, "IP_ADDRESS");
    PROPAGATE(ctx);
  }
  const struct {
    bool shown;
    const char* topic;
  } icons[] = {
      {type == "field:page" && text.ends_with("?(parameters)"), "faq-pageparameters"},
      {!ip_text.empty() && text == ip_text.c_str(), "faq-dnslookup"},
      {report_page_state(ctx).zoom_limited != 0, "faq-zoomfarther"},
      {!looked_up && type == "field:hostname" && is_ip_number(label.c_str()), "faq-dnslookup"},
  };
  for (const auto& icon : icons) {
    if (!icon.shown) continue;
    write_report_help_icon(ctx, icon.topic);
    PROPAGATE(ctx);
  }
}

}  // namespace

void write_weekday_note(thread_struct* ctx, const char* date_text) {
  int year, month, day, hour, minute, second;
  parse_date_text(ctx, date_text, year, month, day, hour, minute, second);
  PROPAGATE(ctx);
  const char* name = weekday_name_of_date(ctx, day, month, year);
  PROPAGATE(ctx);
  write_html(ctx, html::raw(" ("), html::text(name), html::raw(")"));
}

void write_domain_note(thread_struct* ctx, const char* host) {
  std::string description;
  if (describe_host_domain(description, host, false, false, DomainDescriptionTexts()))
    write_html(ctx, html::raw(" ("), html::text(description), html::raw(")"));
}

bool is_web_url(const char* text) {
  size_t scheme = strncmp(text, "http://", 7) == 0 ? 7 : strncmp(text, "https://", 8) == 0 ? 8 : 0;
  // A URL names a host: the bare scheme (the root of the referrers) links nowhere.
  if (scheme == 0 || text[scheme] == '\0' || text[scheme] == '/') return false;
  // Only a URL as a browser sends it: printable ASCII without blanks, so the
  // link goes where the text says.
  for (const char* c = text; *c; c++)
    if (static_cast<unsigned char>(*c) <= ' ' || static_cast<unsigned char>(*c) >= 127) return false;
  return true;
}

void write_item_icon(thread_struct* ctx, const char* name) {
  const ExpanderServices& services = installed_expander_services();
  if (services.image_tag) {
    sstring tag;
    services.image_tag(tag, ctx, name, 14, 12);
    // A picture that cannot be written (a full disk) is missing from the
    // page, which is still read; a mailed view needs its pictures.
    if (!mailing_view(ctx) && drop_write_failure(ctx)) return;
    PROPAGATE(ctx);
    append_to_response(ctx, tag);
    return;
  }
  std::string source = std::string(ctx->globals->image_url.c_str()) + name;
  write_html(ctx, html::raw("<img"), html::attribute("src", source),
             html::raw(" width=\"14\" height=\"12\" border=\"0\" alt=\"\">"));
}

void wrap_item_label(thread_struct* ctx, sstring& text, html::Raw separator, bool& wrapped) {
  long length = ctx->config->max_table_item_length;
  unsigned long rows = unsigned(ctx->config->max_table_item_rows);
  std::string value = text.c_str();
  if (length >= 1 && value.size() > size_t(length)) {
    std::string result;
    size_t at = 0;
    unsigned long pieces = 0;
    while (at < value.size() && pieces < rows) {
      result += value.substr(at, size_t(length));
      result += separator.markup;
      at += size_t(length);
      pieces++;
    }
    if (at < value.size()) result += "...";
    value = result;
    wrapped = true;
  }
  size_t n = separator.markup.size();
  if (n && value.size() >= n && value.compare(value.size() - n, n, separator.markup) == 0)
    value.resize(value.size() - n);
  text = value.c_str();
}

bool drop_default_mark(std::string& text) {
  constexpr std::string_view mark = "{default}";
  if (!std::string_view(text).ends_with(mark)) return false;
  text.resize(text.size() - mark.size());
  return true;
}

sstring server_response_label(thread_struct* ctx, const char* code) {
  sstring key = sstring("SERVER_RESPONSE_") + code;
  if (language_variable_exists(ctx, key)) return get_language_text(ctx, key);
  return get_language_text(ctx, "SERVER_RESPONSE_UNKNOWN");
}

bool item_export_label(thread_struct* ctx, PageDescriptor* row_page, int field, sstring& label) {
  std::string raw = row_item_text(ctx, row_page, field);
  PROPAGATE(ctx, false);
  bool default_page = drop_default_mark(raw);
  format_item_label(label, ctx, field, raw.c_str());
  PROPAGATE(ctx, false);
  if (default_page) {
    // As the page shows it: the folder, then the default-page note.
    sstring note = get_language_text(ctx, "DEFAULT_PAGE");
    PROPAGATE(ctx, false);
    label += " ";
    label += note;
  }
  return true;
}

void write_item_label(thread_struct* ctx, PageDescriptor*, PageDescriptor* row_page, int field) {
  // The label cell's own text type, closed by end_table_cell.
  open_font_tags(ctx, TEXT_TABLE_TEXT);
  PROPAGATE(ctx);
  write_html(
      ctx,
      html::raw(
          "<table border=\"0\" cellpadding=\"0\" cellspacing=\"0\"><tr><td valign=\"top\">\n"));
  std::string raw = row_item_text(ctx, row_page, field);
  PROPAGATE(ctx);
  int page_field = role(ctx, page_database_field);
  if (field == role(ctx, referrer_database_field) && field >= 0) {
    std::string url = raw;
    drop_default_mark(url);
    if (is_web_url(url.c_str()))
      write_go_link(ctx, url);
    else
      write_item_icon(ctx, "blank.gif");
    PROPAGATE(ctx);
  }
  if (field == page_field && field >= 0 && !ctx->config->server_root.empty()) {
    std::string url = std::string(ctx->config->server_root.c_str()) + raw;
    drop_default_mark(url);
    if (is_web_url(url.c_str())) write_go_link(ctx, url);
    PROPAGATE(ctx);
  }
  if (field == page_field && field >= 0) {
    sstring icon;
    item_icon_name(icon, ctx, field, raw.c_str());
    write_item_icon(ctx, icon.c_str());
  } else {
    open_font_tags(ctx, TEXT_TABLE_TEXT);
    PROPAGATE(ctx);
    write_html(ctx, html::raw("&nbsp;"));
    close_font_tags(ctx, TEXT_TABLE_TEXT);
  }
  PROPAGATE(ctx);
  std::string text = raw;
  bool default_page = drop_default_mark(text);
  sstring plain = text.c_str();
  sstring label;
  format_item_label(label, ctx, field, plain);
  PROPAGATE(ctx);
  ReportLink zoom = zoom_link(ctx, row_page, field);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</td><td valign=top>\n"));
  open_font_tags(ctx, TEXT_TABLE_TEXT);
  PROPAGATE(ctx);
  if (!zoom.url.empty()) write_html(ctx, html::raw("<a"), html::attribute("href", zoom.url), html::raw(">"));
  // Wrapped in pieces of the raw label, each piece escaped on its own.
  bool wrapped = false;
  sstring pieces = label;
  wrap_item_label(ctx, pieces, html::raw("\n"), wrapped);
  std::string_view rest = pieces.c_str();
  for (bool first = true; !rest.empty() || first; first = false) {
    size_t end = rest.find('\n');
    if (!first) write_html(ctx, html::raw("<br>\n"));
    write_html(ctx, html::text(rest.substr(0, end)));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  if (!zoom.url.empty()) write_html(ctx, html::raw("</a>"));
  write_label_help_icons(ctx, label);
  PROPAGATE(ctx);
  if (default_page) {
    write_expanded_between(ctx, html::raw(" <font color=#909090>"), "{DEFAULT_PAGE}",
                           html::raw("</font>"));
    PROPAGATE(ctx);
  }
  write_label_notes(ctx, row_page, field, plain);
  PROPAGATE(ctx);
  close_font_tags(ctx, TEXT_TABLE_TEXT);
  PROPAGATE(ctx);
  write_html(ctx, html::raw("</td></tr></table>\n"));
  page_table_sink().end_cell(ctx, false);
}

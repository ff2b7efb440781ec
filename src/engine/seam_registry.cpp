// seam_registry: see seam_registry.h.
#include "engine/seam_registry.h"

#include "admin/admin_seams.h"
#include "config/config_types.h"
#include "config/init.h"
#include "config/keyword_tables.h"
#include "config/locate_log_analysis_info.h"
#include "config/log_field_info.h"
#include "config/read_config_file.h"
#include "config/text_expander.h"
#include "admin/wizard.h"
#include "core/debug_output.h"
#include "core/errors.h"
#include "core/request_values.h"
#include "core/thread_struct.h"
#include "core/write_buffer_figures.h"
#include "database/database_progress.h"
#include "database/database_seams.h"
#include "database/profile_database.h"
#include "engine/engine_records.h"
#include "core/login_sessions.h"
#include "engine/routes.h"
#include "engine/view_mail.h"
#include "filters/filter_lists.h"
#include "import/import_seams.h"
#include "reports/mail_images.h"
#include "reports/report_seams.h"
#include "sources/log_source.h"
#include "sources/log_source_info.h"
#include "web/html_page.h"
#include "web/progress_bar.h"
#include "web/request_record.h"
#include "web/web_seams.h"

namespace {

// The slots of the engine itself.
void install_engine_seams() {
  // This slot is a plain member of a global record and is assigned directly; the two below go
  // through their modules' install functions.
  config_interpreter_hooks.init_profile_database = init_profile_database_once;
  // The five functions are matched to the record's members by position, so their order has to
  // follow the declaration.
  install_database_progress_handlers({start_progress, update_progress, finish_progress, show_waiting, end_waiting});
  install_mail_image_attacher(add_mime_image_part);
}

// Builds one SeamRow: the text from the member's name, the test from a lambda without captures,
// which converts to the plain function pointer the row needs. The slot is read when the test is
// called, so the table can exist before anything is installed. HOOK(parse_rewrite_rule) is named
// "config_interpreter_hooks.parse_rewrite_rule".
#define HOOK(member) \
  { "config_interpreter_hooks." #member, [] { return config_interpreter_hooks.member != nullptr; } }
// The services are fetched anew on each call, so the test sees what is installed at that moment.
#define EXPANDER(member) \
  { "expander services: " #member, [] { return installed_expander_services().member != nullptr; } }
#define SOURCE(member) \
  { "log_source_handlers." #member, [] { return log_source_handlers.member != nullptr; } }
#define PROGRESS(member)                   \
  { "database progress handlers: " #member, \
    [] { return installed_database_progress_handlers().member != nullptr; } }
#define ITEMS(member) \
  { "database item handlers: " #member, [] { return database_item_handlers().member != nullptr; } }
#define FIELD_USE(member) \
  { "field use handlers: " #member, [] { return field_use_handlers().member != nullptr; } }
// The name is joined to the prefix as adjacent string literals, so the argument must be a quoted
// literal: SECTION("lf") becomes "list section lf".
#define SECTION(name) \
  { "list section " name, [] { return config_section_has_reader(name); } }

// A slot is checked only if it has a row here, so a new slot needs one as well as its installer.
// The order of the rows is the order in which empty_seams reports.
const SeamRow SEAMS[] = {
    HOOK(add_scheduled_item),
    HOOK(parse_rewrite_rule),
    HOOK(create_derived_log_fields),
    HOOK(build_log_field_index_map),
    HOOK(init_profile_database),
    HOOK(map_standard_database_fields),
    HOOK(create_default_views),
    HOOK(profile_is_private),
    HOOK(add_search_engine),
    HOOK(add_agent_substring),
    HOOK(write_expired_temp_config_page),
    EXPANDER(log_format_list),
    EXPANDER(image_tag),
    EXPANDER(full_url_link),
    EXPANDER(form_start),
    EXPANDER(help_link),
    SOURCE(apply_filename_date),
    PROGRESS(start),
    PROGRESS(update),
    PROGRESS(finish),
    PROGRESS(waiting),
    ITEMS(field_count),
    ITEMS(field_name),
    ITEMS(log_field_index),
    ITEMS(root_item),
    ITEMS(item_number),
    ITEMS(item_text),
    FIELD_USE(log_filter_uses_field),
    FIELD_USE(view_element_shows_field),
    {"error handlers: expand_message",
     [] { return installed_error_handlers().expand_message != nullptr; }},
    {"debug output handlers: verbose_masks",
     [] { return installed_debug_output_handlers().verbose_masks != nullptr; }},
    {"database field use check", [] { return installed_database_field_use_check() != nullptr; }},
    {"mail image attacher", [] { return installed_mail_image_attacher() != nullptr; }},
    {"write buffer figures", [] { return installed_write_buffer_figures() != nullptr; }},
    {"form value reader", [] { return installed_form_value_reader() != nullptr; }},
    {"admin title bar", [] { return installed_admin_title_bar() != nullptr; }},
    {"info folder wizard", [] { return installed_info_folder_wizard() != nullptr; }},
    SECTION("lf"),
    SECTION("lpf"),
    SECTION("dfi"),
    SECTION("crg"),
    SECTION("lsu"),
    SECTION("lfi"),
    SECTION("vi"),
};

#undef HOOK
#undef EXPANDER
#undef SOURCE
#undef PROGRESS
#undef ITEMS
#undef FIELD_USE
#undef VIEW
#undef SECTION

}  // namespace

void install_seams() {
  // Later steps may build on earlier ones, so a new installer should be placed with care.
  install_engine_records();
  init_keyword_tables();
  // Stand-ins first: the modules that own a list section replace them.
  install_absent_section_readers();
  install_database_seams();
  install_log_source_handlers();
  install_filter_sections();
  install_import_seams();
  install_web_seams();
  install_report_seams();
  install_admin_seams();
  install_wizard_seams();
  install_engine_seams();
}

// The span refers to the static table itself, so it stays valid for the whole run and nothing is
// copied.
std::span<const SeamRow> seam_rows() { return SEAMS; }

// Calls the test of each row at that moment and keeps no result, so a call made before
// install_seams reports slots that are filled later. An empty vector means that every slot in the
// table is filled.
std::vector<std::string> empty_seams() {
  std::vector<std::string> names;
  for (const SeamRow& row : SEAMS)
    if (!row.filled()) names.push_back(row.name);
  return names;
}

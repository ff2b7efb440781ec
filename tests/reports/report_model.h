// A profile for the report-model tests: page, host, date/time, referrer,
// size, visitor-id and server-response log fields with their derived fields,
// database fields for the standard roles, an in-memory database, every
// counting option on, and the vi section installed.
#pragma once

#include <string>

#include "config/language_module.h"
#include "database/post_config_setup.h"
#include "database/xref_group.h"
#include "profile_context.h"
#include "reports/view.h"
#include "reports/view_info.h"

class ReportProfile : public ProfileContext {
 public:
  ReportProfile() {
    install_view_info_section();
    log_fields({{"page", "page"},
                {"hostname", "host"},
                {"date/time", "date/time"},
                {"referrer", "url"},
                {"bytes", "size"},
                {"visitor id", "visitorid"},
                {"server response", "response"}});
    create_derived_log_fields(ctx());
    database_fields({"date/time", "day of week", "hour of day", "week of year", "hostname", "page",
                     "referrer", "server response", "visitor id"});
    map_standard_database_fields(ctx());
    init_database();
    config.count_hits = config.count_page_views = config.count_bandwidth = config.count_visitors = 1;
    config.entry_name = "default";  // as every profile has it by default
    set_language_variable(ctx(), "ENTRY_NAME", "hit");
  }
  ~ReportProfile() { clear_view_list(ctx()); }

  // The views as "name: label [type], label [type]" lines.
  std::string views() {
    std::string out;
    for (TreeObject* item : view_list(&config)) {
      auto* view = static_cast<View*>(item);
      out += std::string(view->name.c_str()) + ":";
      for (size_t i = 0; i < view->elements.size(); i++)
        out += std::string(i ? ", " : " ") + view->elements[i]->label.c_str() + " [" +
               view->elements[i]->type.c_str() + "]";
      out += "\n";
    }
    return out;
  }
  // Runs text as a profile would be read; the error's message, "" when none.
  std::string read(const std::string& text, ConfigMode mode = CONFIG_MODE_PROFILE) {
    run_config_text(ctx(), sstring(text.c_str()), "test profile", mode);
    return error();
  }
  std::string written(int short_form = 0) {
    sstring text = write_view_info(ctx(), short_form);
    return text.c_str();
  }
};

#include "reports/report_seams.h"

#include "config/read_config_file.h"
#include "reports/default_views.h"
#include "reports/statistics_fonts.h"
#include "reports/view_info.h"

void install_report_seams() {
  install_view_info_section();
  install_statistics_font_section();
  config_interpreter_hooks.create_default_views = create_default_views;
}

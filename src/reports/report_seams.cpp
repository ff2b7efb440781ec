#include "reports/report_seams.h"

#include "config/read_config_file.h"
#include "reports/default_views.h"
#include "reports/view_info.h"

void install_report_seams() {
  install_view_info_section();
  config_interpreter_hooks.create_default_views = create_default_views;
}

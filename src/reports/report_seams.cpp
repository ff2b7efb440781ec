/*
 * Hooks report functions into the configuration interpreter and the text expander as plain
 * function pointers, with a small adapter that fits make_image_tag to the expander's signature.
 */
#include "reports/report_seams.h"

#include "config/read_config_file.h"
#include "config/text_expander.h"
#include "reports/default_views.h"
#include "reports/statistics_fonts.h"
#include "reports/instructions.h"
#include "reports/report_page_state.h"
#include "reports/view_info.h"

namespace {

void image_tag_service(sstring& out, thread_struct* ctx, const sstring& file, int width, int height) {
  out = make_image_tag(ctx, file.c_str(), width, height, false);
}

}  // namespace

void install_report_seams() {
  install_view_info_section();
  install_statistics_font_section();
  config_interpreter_hooks.create_default_views = create_default_views;
  // Starts from the installed set, so installing it again replaces image_tag and keeps the other
  // services.
  ExpanderServices services = installed_expander_services();
  services.image_tag = image_tag_service;
  install_expander_services(services);
}

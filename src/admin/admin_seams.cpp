// admin_seams: see admin_seams.h.
#include "admin/admin_seams.h"

#include "admin/main_menu.h"
#include "admin/option_forms.h"
#include "admin/schedule.h"
#include "config/text_expander.h"
#include "web/html_page.h"

// Connects the administrative pages to lower layers; the expander's services are fetched, changed
// in one member and reinstalled, so the others keep their values.
void install_admin_seams() {
  install_admin_title_bar(write_admin_title_bar);
  ExpanderServices services = installed_expander_services();
  services.log_format_list = write_log_format_name_list;
  install_expander_services(services);
  install_schedule_reader();
}

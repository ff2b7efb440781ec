// admin_seams: see admin_seams.h.
#include "admin/admin_seams.h"

#include "admin/option_forms.h"
#include "admin/schedule.h"
#include "config/text_expander.h"

void install_admin_seams() {
  ExpanderServices services = installed_expander_services();
  services.log_format_list = write_log_format_name_list;
  install_expander_services(services);
  install_schedule_reader();
}

// web_seams: see web_seams.h.
#include "web/web_seams.h"

#include "config/read_config_file.h"
#include "config/text_expander.h"
#include "web/engine_url.h"
#include "web/expired_profile_page.h"
#include "web/template_markup.h"

// Sets the configuration reader's hook directly, but changes the text expander's link and form
// makers by reading, editing and reinstalling its whole service set.
void install_web_seams() {
  config_interpreter_hooks.write_expired_temp_config_page = write_expired_temp_config_page;
  // Start from the installed set, so that services not assigned below keep their current values
  // when the record is put back.
  ExpanderServices services = installed_expander_services();
  services.full_url_link = make_full_url_link;
  services.form_start = make_form_start;
  services.help_link = make_help_link;
  install_expander_services(services);
}

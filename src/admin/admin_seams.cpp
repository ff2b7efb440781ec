// admin_seams: see admin_seams.h.
#include "admin/admin_seams.h"

#include "admin/main_menu.h"
#include "web/html_page.h"

void install_admin_seams() { install_admin_title_bar(write_admin_title_bar); }

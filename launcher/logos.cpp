/*
 * Looks up a logo's XPM lines by name in a fixed table.
 */
#include "launcher/logos.h"

#include <cstring>

#include "launcher/logos/brindle_logo.xpm"
#include "launcher/logos/morrowgate_logo.xpm"

namespace {

const char* empty_picture_xpm[] = {"1 1 1 1", "  c None", " "};

struct Logo {
  const char* name;
  const char** lines;
};

const Logo LOGOS[] = {{"brindle_logo", brindle_logo_xpm}, {"morrowgate_logo", morrowgate_logo_xpm}};

}  // namespace

const char** logo_picture(const char* name) {
  for (const Logo& logo : LOGOS)
    if (name && strcmp(logo.name, name) == 0) return logo.lines;
  // Unknown and null names end here, so the caller still gets lines it can draw.
  return empty_picture_xpm;
}

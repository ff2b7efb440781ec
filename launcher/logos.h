// The editions' logos, drawn for the launcher (launcher/logos/*.xpm, 64 by 64).
#pragma once

// The XPM lines of the picture named name ("brindle_logo", "morrowgate_logo");
// an empty picture for any other name.
const char** logo_picture(const char* name);

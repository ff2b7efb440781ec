// admin_seams: the slots the administrative pages fill for the layers below
// them (the page skeleton's title bar, the text expander's list of log
// formats, the configuration interpreter's schedule reader). Installed once at start-up, before any
// thread runs.
#pragma once

void install_admin_seams();

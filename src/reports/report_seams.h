// report_seams: the slots of lower layers that the report model fills: the
// `vi` list section, the views' answer to "does a view show this field", the
// default views the configuration language makes for a new profile, and the
// image tags of the text expander's {IMAGE:...}.
// Start-up only, before any thread runs.
#pragma once

void install_report_seams();

// import_seams: the slots of lower layers that the import fills: the search
// engine and spider entries and the log-field map of the configuration
// language, the list of log formats of the text expander, and the file-name
// date of the log sources. Start-up only, before any thread runs.
#pragma once

void install_import_seams();

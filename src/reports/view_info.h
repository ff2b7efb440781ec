// view_info: the view list as configuration text, the view_info / vi section:
// its writer and reader, and their installation as the section's handlers.
// Works on the view list of the calling context's configuration record; no
// lock. The layout: docs/configuration_files.md ("Views").
#pragma once

#include <string>

#include "config/config_types.h"
#include "core/sstring.h"

struct thread_struct;
class View;

// The section text for ctx's view list: the option name ("vi" in the short
// form), "standard", each view (name, filter, tree state, element lines,
// "subview_end") and "view_end" without a line end. Every text goes through
// the configuration-text encoder, so any name reads back unchanged. Empty with
// {ERROR_VIEW_END_WORD} pending when a view is named "view_end" or an element
// labelled "subview_end" (the reader would end its list there).
sstring write_view_info(thread_struct* ctx, int short_form);
// One view's name, filter and element lines as the section writes them, but
// without the editor's open and closed states: what an edit of the view
// changes.
std::string view_row_text(const View& view);
// Reads the section after its option name. Outside the listing modes (the
// log-format and profile scans) the view list is replaced; in them it is left
// as it is, errors still reported. "(defaults)" as an element's shown list
// gives its type's default list; an element of a "field:" type naming no
// database field is dropped. Errors: {ERROR_INVALID_VI_LAYOUT} (PARAM1 the
// description), the token readers' errors; the views read before an error
// stay in the list.
void read_view_info(thread_struct* ctx, ConfigCommand* command, ConfigTokenPosition& position,
                    const char* source_description, ConfigTokenPosition end, ConfigMode mode);

// Installs the reader and writer of vi and the views' answer to "does a view
// use this field" (start-up, before threads run).
void install_view_info_section();

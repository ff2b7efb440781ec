// page_descriptor_text: the text form of report page limits carried by the
// options filters and apparent_statistics_root, report links and the filter
// editor: comma-separated items that set the FieldLimit of each database field
// of a PageDescriptor. Runs on the thread that owns the descriptor; item
// lookups lock inside itemnums.
#pragma once

#include "core/sstring.h"

struct thread_struct;
class PageDescriptor;

// Sets limits of page from text. Items apply from database field 0 on:
// "incremental" keeps a field's limit, "root" and "nofilter" limit it to its
// root, any other text is the field's limit text; "singlefilter:F:V",
// "singlelimit:F:V", "matches:F:P" and "regexp:F:P" limit the field named F and
// continue after it; "recentdays:N", "yesterday" and "lastmonth" limit the
// date/time field to days of the database before the process clock. Unless
// the text holds "incremental," or ",incremental" every field is first limited
// to its root; the whole texts "allroots" and "nofilters" limit every field to
// its apparent root. The visitor-id field accepts only "*1". Stops at the first
// error; limits set before it stay.
void parse_page_descriptor(thread_struct* ctx, PageDescriptor* page, sstring text);

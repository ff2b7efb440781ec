// computed_tables: the rows of the tables the database has no field for: the
// traffic of each day of the week or hour of the day (plain sums, or the
// average day or hour, leaving out the database's latest one, which may be
// incomplete) and the single words of the search phrases. Calling thread's
// page only; row labels live in the thread's temporary pool.
#pragma once

#include <cstdint>
#include <vector>

#include "reports/report_row.h"

struct thread_struct;
class PageDescriptor;

// Appends 7 weekday rows (Sunday first) or 24 hour rows with the traffic of
// page's days or hours; with average, each row divided by the days (hours)
// that contributed, the label followed by " (N)", and the latest day (hour)
// of the database left out with a note. Errors stay pending.
void generate_weekdays_table(thread_struct* ctx, PageDescriptor* page, std::vector<ReportRow>& rows,
                             RowTotals& totals, bool weekdays, bool average);
// One row per word of page's search phrases, each with the traffic of every
// phrase holding it, in byte order of the words; the note when the profile
// has no search phrase field. Errors stay pending.
void generate_search_terms_table(thread_struct* ctx, PageDescriptor* page,
                                 std::vector<ReportRow>& rows, RowTotals& totals);

// report_table: the table of a report element: headings, the item rows (the
// rows past the element's row limit folded into one remainder row, never
// exactly one), the remainder, averages and totals rows, the filter row of
// the check boxes; and the count of an element's rows with data. Calling
// thread's page only.
#pragma once

#include <vector>

#include "core/sstring.h"
#include "reports/report_row.h"

struct thread_struct;
class PageDescriptor;
class TableSink;

// Writes the table of the current element for field into sink (rows are its
// items, or computed rows). page is the page's descriptor (copied, never
// changed). Leaves the rows shown and folded in the page state. False with
// the error pending.
[[nodiscard]] bool write_report_table(thread_struct* ctx, TableSink& sink, std::vector<ReportRow>& rows,
                        PageDescriptor* page, int field, const RowTotals& bar_scale,
                        const RowTotals& totals, int pie_slices);
// How many item rows the table shows and how many it folds, for n rows.
void fold_rows(thread_struct* ctx, size_t n, size_t& shown, size_t& folded);

// A remainder (folded > 0), averages or totals row.
enum class CutoffKind { remainder, averages, totals };
void write_cutoff_row(thread_struct* ctx, int field, CutoffKind kind, size_t folded,
                      const sstring& first_text, const sstring& last_text, const RowTotals& row,
                      const RowTotals& page_totals, size_t row_count);

// The bottom-level items with data under page's limit on field, down to
// max_depth levels below it (a level with data but no sub-items counts 1).
int count_table_rows(thread_struct* ctx, PageDescriptor* page, int field);
int count_table_rows_to_depth(thread_struct* ctx, PageDescriptor* page, int field, int max_depth,
                              int depth);

// table_sink: where a report table goes. The walk of a table's rows and
// cells (report_table, table_cells) is one; the sink it writes to decides the
// output: PageTableSink writes the page's markup through the HTML writer,
// CsvTableSink the cells' texts as comma-separated lines into a buffer of its
// own (the table export). Calling thread's page only.
#pragma once

#include <memory>

#include "core/page_buffer.h"
#include "reports/report_row.h"

struct thread_struct;
class PageDescriptor;

class TableSink {
 public:
  virtual ~TableSink() = default;

  // Whether the page around the cells is written: the heading's help icons
  // and bars, the remainder, averages, totals and filter rows, the notes
  // below the table. The export holds the rows of cells alone.
  virtual bool shows_page() const = 0;

  // A cell: begun, its texts, ended; then the row's end.
  virtual void begin_cell(thread_struct* ctx, const unsigned char color[3], double shade,
                          bool heading, bool left_aligned, int row_span) = 0;
  // A text that is markup of this program or a number.
  virtual void write_markup(thread_struct* ctx, const char* text) = 0;
  // A text from a log or a profile: HTML-escaped on a page, raw in the export.
  virtual void write_text(thread_struct* ctx, const char* text) = 0;
  // A time or a time's heading, centered on the page (markup: the heading,
  // else an escaped text).
  virtual void write_centered(thread_struct* ctx, const char* text, bool markup) = 0;
  virtual void end_cell(thread_struct* ctx, bool heading) = 0;
  virtual void end_row(thread_struct* ctx) = 0;

  // The cells of an item row before its label (row number, pie colour, check
  // box) and the label's cell, begun and ended, and the row's bars.
  virtual void begin_item_row(thread_struct* ctx, PageDescriptor* row_page, int field,
                              int row_index, int pie_slices) = 0;
  virtual void write_item_label(thread_struct* ctx, PageDescriptor* page,
                                PageDescriptor* row_page, int field) = 0;
  virtual void write_bars(thread_struct* ctx, const RowTotals& row, const RowTotals& bar_scale) = 0;
};

// The page's table, written to the response through the HTML writer.
class PageTableSink final : public TableSink {
 public:
  bool shows_page() const override { return true; }
  void begin_cell(thread_struct* ctx, const unsigned char color[3], double shade, bool heading,
                  bool left_aligned, int row_span) override;
  void write_markup(thread_struct* ctx, const char* text) override;
  void write_text(thread_struct* ctx, const char* text) override;
  void write_centered(thread_struct* ctx, const char* text, bool markup) override;
  void end_cell(thread_struct* ctx, bool heading) override;
  void end_row(thread_struct* ctx) override;
  void begin_item_row(thread_struct* ctx, PageDescriptor* row_page, int field, int row_index,
                      int pie_slices) override;
  void write_item_label(thread_struct* ctx, PageDescriptor* page, PageDescriptor* row_page,
                        int field) override;
  void write_bars(thread_struct* ctx, const RowTotals& row, const RowTotals& bar_scale) override;
};

// The one page sink; it holds no state.
PageTableSink& page_table_sink();

// The table export: every cell quoted (a quote doubled inside), each followed
// by ",", each row ended by CR LF; the markup goes nowhere.
class CsvTableSink final : public TableSink {
 public:
  // A failed allocation leaves the error pending (rows() is then null).
  explicit CsvTableSink(thread_struct* ctx);

  bool shows_page() const override { return false; }
  void begin_cell(thread_struct*, const unsigned char[3], double, bool, bool, int) override {}
  void write_markup(thread_struct* ctx, const char* text) override;
  void write_text(thread_struct* ctx, const char* text) override;
  void write_centered(thread_struct* ctx, const char* text, bool markup) override;
  void end_cell(thread_struct* ctx, bool heading) override;
  void end_row(thread_struct* ctx) override;
  void begin_item_row(thread_struct*, PageDescriptor*, int, int, int) override {}
  void write_item_label(thread_struct* ctx, PageDescriptor* page, PageDescriptor* row_page,
                        int field) override;
  void write_bars(thread_struct*, const RowTotals&, const RowTotals&) override {}

  // The rows written so far; release hands them over.
  PageBuffer* rows() { return rows_.get(); }
  std::unique_ptr<PageBuffer> release_rows() { return std::move(rows_); }

 private:
  void write_cell_text(const char* text);

  std::unique_ptr<PageBuffer> rows_;
  bool cell_open_ = false;  // a quoted cell has begun
};

// The sink of the tables of ctx's page: the table export while one is
// written (ReportPageState::table_export), else the page.
TableSink& table_sink(thread_struct* ctx);

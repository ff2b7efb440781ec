// report_page_state: ReportPageState, what the writers of one report page
// share while they write it: the view and element being written, the page's
// filters text, the temporary profile the page works on, what the last table
// reported about its rows, the page frame of the site and the static pages a
// static export still has to write. Hangs on its globals record (made and
// freed with it by the handlers install_report_page_state installs); one unit
// of work, one thread, no lock.
#pragma once

#include <memory>
#include <vector>

#include "core/sstring.h"

struct globals_struct;
struct thread_struct;
class PageDescriptor;
class ReportElement;
class View;
class CsvTableSink;

// A page of the static export: its descriptor (owned), its view and the click
// depth it was found at.
struct StaticPageEntry {
  std::unique_ptr<PageDescriptor> page;
  int view = 0;
  int depth = 0;
};

struct ReportPageState {
  ReportPageState();
  ~ReportPageState();
  // A fresh record for a new page (tests start pages this way).
  ReportPageState& operator=(ReportPageState&&);

  int current_view_number = 0;            // position in the view list
  View* current_view = nullptr;           // owned by the view list
  ReportElement* current_element = nullptr;
  int element_number = 0;                 // 1-based position of current_element
  sstring page_filters_text;              // the profile's filters text for this page
  sstring status_text;                    // the last progress text of the page
  sstring temp_profile_path;              // the temporary profile the page works on
  sstring asked_profile;                  // the profile the request named
  sstring checked_items_text;             // "*N;" per checked row of a table
  // Set by the element body for the row and cell writers.
  int weekday_hour_element = 0;           // a weekday or hour table
  // Written by the table just drawn: its item rows and the rows folded into
  // its remainder row (0: none).
  int table_row_limit = 0;
  int table_has_more_rows = 0;
  int zoom_limited = 0;                   // the last link stopped at a suppressed level
  // The table export being written (engine/view_output owns it); null: the
  // tables go to the page.
  CsvTableSink* table_export = nullptr;
  std::unique_ptr<PageDescriptor> page;   // the page being written; made on first use

  // The site's page frame: made once per unit of work by the page header.
  bool frame_made = false;
  sstring frame_header, frame_middle, frame_footer;

  // The static export's pages.
  int click_depth = 0;
  // The file name of the exported page being written (its 20 digits), which
  // names its pictures too; empty outside the export.
  sstring static_page_file;
  std::vector<StaticPageEntry> pending_pages, generated_pages;
};

// The record of ctx's unit of work.
ReportPageState& report_page_state(thread_struct* ctx);

// The element being written; null with {ERROR_INTERNAL_MISC} pending when no
// element is.
ReportElement* current_report_element(thread_struct* ctx);

// Whether pages are made for a browser now (not a static export, a mailed
// view or the command line).
bool page_is_online(thread_struct* ctx);

// Installs the record handlers that give every globals record its
// ReportPageState. Start-up only, before the first globals record is made.
void install_report_page_state();

// report_page_state: see report_page_state.h.
#include "reports/report_page_state.h"

#include "core/errors.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "database/page_descriptor.h"
#include "reports/report_element.h"
#include "web/response_record.h"

namespace {

void make_report_page_state(globals_struct* globals) { globals->report_page = new ReportPageState; }

void release_report_page_state(globals_struct* globals) {
  delete globals->report_page;
  // Nulling the pointer makes a repeated release harmless, since deleting null does nothing.
  globals->report_page = nullptr;
}

}  // namespace

// These three are defaulted here, not in the header, because destroying or moving the unique_ptr
// members needs the complete PageDescriptor, which the header only forward-declares.
ReportPageState::ReportPageState() = default;
ReportPageState::~ReportPageState() = default;
ReportPageState& ReportPageState::operator=(ReportPageState&&) = default;

// There is no null check, so call this only after the make handler has run for this globals record
// and before its release.
ReportPageState& report_page_state(thread_struct* ctx) { return *ctx->globals->report_page; }

ReportElement* current_report_element(thread_struct* ctx) {
  ReportElement* element = report_page_state(ctx).current_element;
  if (!element) RAISE_INTERNAL_ERROR(ctx);
  return element;
}

bool page_is_online(thread_struct* ctx) { return response_record(ctx).live_output != 0; }

void install_report_page_state() {
  install_globals_record_handlers({make_report_page_state, release_report_page_state});
}

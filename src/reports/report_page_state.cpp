// report_page_state: one record per thread (see the header).
#include "reports/report_page_state.h"

ReportPageState& report_page_state(thread_struct*) {
  thread_local ReportPageState state;
  return state;
}

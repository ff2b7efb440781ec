// The filters editors' requests without the engine's services (a broken
// start-up): refused with a clear error instead of a call through nothing.
#include "admin/filter_editor_pages.h"

#include <gtest/gtest.h>

#include "configured_context.h"

TEST(FilterEditorPages, MissingEngineServicesRefuseEveryEntry) {
  const FilterEditorServices installed = installed_filter_editor_services();
  install_filter_editor_services({});
  ConfiguredContext unit;
  for (void (*entry)(thread_struct*) :
       {filters_editor_page, session_filters_editor_page,
        +[](thread_struct* ctx) { serve_filters_editor(ctx, 0); },
        +[](thread_struct* ctx) { serve_session_filters_editor(ctx, -1); }}) {
    entry(unit.ctx());
    EXPECT_EQ(take_raised(unit.ctx()), "{ERROR_INTERNAL_MISC}");
  }
  install_filter_editor_services(installed);
}

// view_navigation: the navigation parts of a report page: the view sidebar
// (start over, then one row per view), the view menu (a drop-down list of the
// views) and the filters box (the report filters in force on the page or on
// one element, with the links that edit or remove them). Written for the
// calling unit of work's page (its ReportPageState); no lock.
#pragma once

struct thread_struct;
class PageDescriptor;

// The sidebar table. Errors stay pending.
void write_view_navigation(thread_struct* ctx, PageDescriptor* page);
// The view menu, when the current element shows ViewMenu (never in a mailed
// view). Errors stay pending.
void write_view_menu(thread_struct* ctx, PageDescriptor* page);
// The filters box of the page (for_element false) or of the current element,
// when the current element shows FieldLimits. Errors stay pending.
void write_field_limits_box(thread_struct* ctx, PageDescriptor* page, bool for_element,
                            bool with_edit_links);

// element_menus: the two menus of a report page that act on the element just
// shown: the sort menu (SortMenu) and the options menu that shows or hides
// the element's parts (ShowHideMenus). Each entry's value is the link to the
// same page with one more query word (cgionly_changesort_<key>,
// cgionly_showviewelement_<name>, cgionly_hideviewelement_<name>), which the
// page generator carries out. Writes for the calling unit of work; no lock.
#pragma once

#include <vector>

#include "core/sstring.h"

struct thread_struct;
class PageDescriptor;
class ReportElement;

// The label a sort key is shown with: {SORT_BY_<KEY>} expanded; error
// pending on failure.
sstring sort_label(thread_struct* ctx, const char* key);
// The sort keys the element's sort menu offers, in menu order.
std::vector<const char*> sort_keys_offered(thread_struct* ctx, const ReportElement* element);

// The sort menu of the element (none for an overview). Errors stay pending.
void write_sort_menu(thread_struct* ctx, ReportElement* element, PageDescriptor* page);
// The options menu of the element. Errors stay pending.
void write_show_hide_menu(thread_struct* ctx, ReportElement* element, PageDescriptor* page);

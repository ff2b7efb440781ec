// element_menus: the two menus of a report page that act on the element just
// shown: the sort menu (SortMenu) and the options menu that shows or hides
// the element's parts (ShowHideMenus). Each entry's value is the link to the
// same page with one more query word (cgionly_changesort_<key>,
// cgionly_showviewelement_<name>, cgionly_hideviewelement_<name>), which the
// page generator carries out. A show or hide entry also carries the element's
// whole state (cgionly_viewelementstates_<name>:<1|0>,...), so that presses
// chain whatever the profile the next page is read from remembers. Writes for
// the calling unit of work; no lock.
#pragma once

#include <utility>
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
// The shown (true) or hidden state of each part the element offers, as the
// text of the state word: "<name>:1" or "<name>:0", joined by ",".
sstring element_states_text(const ReportElement* element);
// The states of an element_states_text; entries without ":0" or ":1" are
// left out.
std::vector<std::pair<sstring, bool>> parse_element_states(const sstring& text);

// The options menu of the element. Errors stay pending.
void write_show_hide_menu(thread_struct* ctx, ReportElement* element, PageDescriptor* page);

// Display labels and icons of the items of database fields: date items get
// their language labels, host items theirs, pages that are folders a folder
// icon. The roles come from the globals record's entry_field_indices; no
// shared state, no lock.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// Display label of an item of a database field: date and host items get their
// labels, any other item is itself.
void format_item_label(sstring& out, thread_struct* ctx, int field, const sstring& item);
// Label of a host item: "entire network", "IP numbers" for ".ipnumberonly", else
// the item.
sstring format_host_item_label(const sstring& item);
// out = "dir.gif" for a non-empty item ending in "/" of the page field, else
// "file.gif".
void item_icon_name(sstring& out, thread_struct* ctx, int field, const sstring& item);

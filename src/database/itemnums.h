// itemnums: the item tables of a profile's database fields, kept in its
// FieldModel: each distinct text of a field gets a small positive item number,
// in order of first appearance, and the number turns back into the text. Lookups
// and additions run under the field model's item_table_lock; tables are made and
// freed while no other thread uses the profile's database.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "core/sstring.h"

struct thread_struct;

struct ItemTable {
  std::vector<sstring> texts{sstring()};         // texts[n] is item n; entry 0 unused
  std::unordered_map<std::string, int> numbers;  // key: the text, A-Z folded unless case-sensitive
  int case_sensitive = 0;                        // from the field's log field
};

// Makes an empty table for every database field of ctx's field model, replacing
// any older ones; case sensitivity comes from each field's log field.
void init_item_tables(thread_struct* ctx);
// Highest item number of the field; 0 when it has no table.
int item_count(thread_struct* ctx, int field);
// Whether text is an item of the field; nothing is added.
bool item_exists(thread_struct* ctx, int field, const char* text);
// The item number of text, adding it as item count + 1 when new. 0 with
// {ERROR_INTERNAL_MISC} pending when the field has no table.
int get_item_number(thread_struct* ctx, int field, const char* text);
// The text of an item, in the thread's temporary pool; empty_text with
// {ERROR_INTERNAL_MISC} pending before the database is initialised or for an
// item number the field does not hold.
const char* get_item_text(thread_struct* ctx, int field, int item);
// With whole set, the field's top item in the whole database (its root array
// entry); otherwise the item that the record's apparent_root_page_descriptor
// limits the field to (the whole-database top item while that descriptor is
// absent or limits the field to nothing). 0 with {ERROR_INTERNAL_MISC} pending
// before the database is initialised or for a field it has no root for.
int get_root_item(thread_struct* ctx, int field, int whole);

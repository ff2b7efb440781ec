// item_side_files: the two files beside an item file items_dbfield<N>
// (docs/item_file_format.md). items_dbfield<N>_added holds the items an
// update added after the file's own, so that an update writes what it added
// and leaves the large file as it was; items_dbfield<N>_index holds the
// lookup index of the file's items, which an update maps instead of hashing
// every text again. Both are written to a temporary name and renamed; the
// caller holds the table's lock or is alone with it.
#pragma once

#include <cstdint>

struct thread_struct;
struct ItemTable;

// Bytes of the added-items file of the table's items after base_count.
uint64_t added_items_bytes(const ItemTable* table);
// Writes the table's items after base_count as item_path's added-items file.
bool write_added_items(thread_struct* ctx, const ItemTable* table, const char* item_path,
                       unsigned permissions);
// Adds the items of item_path's added-items file to a table just read from
// item_path. Nothing when there is none, or when the item file holds its
// items already (a whole write killed before it removed the file); a file
// that fits neither is refused with its name.
bool read_added_items(thread_struct* ctx, ItemTable* table, const char* item_path);
// Removes item_path's added-items file, if any.
bool remove_added_items(thread_struct* ctx, const char* item_path);

// Writes the index of the table's items 1..base_count as item_path's index
// file when the table is large enough to be worth one and its lookup index
// is made; otherwise removes any older index file.
bool write_item_index(thread_struct* ctx, const ItemTable* table, const char* item_path,
                      unsigned permissions);
// Maps the index file of the item file the table was read from, when it
// matches that file whole; false (nothing mapped) otherwise. Raises nothing:
// the index is then made from the texts.
bool map_item_index(ItemTable* table);

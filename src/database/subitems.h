// subitems: the sub-item lists of each database field (the items one level
// below each item, an IntegerLists per field held by the FieldModel), their
// hierarchy_dbfield<N> files, removal for expiry, the debug dump and the
// ancestry test. Feeding threads keep the sub-items they meet and add them in
// batches under each field's own lock (the field model's subitem_locks), as
// the writing of a field's file takes it; the rest runs while no thread feeds
// the database (loading, final writing, expiry).
#pragma once

#include <utility>
#include <vector>

struct thread_struct;

// One empty list set per database field of ctx's field model.
void init_subitems(thread_struct* ctx);
// Records child as a sub-item of parent (nothing when they are equal);
// {ERROR_INTERNAL_MISC} for a parent or child of 0 or -1. The calling thread
// keeps it and adds it to the shared lists with a batch of others: at the
// latest when the thread reads or writes any sub-item lists itself, or calls
// add_kept_subitems.
bool add_subitem(thread_struct* ctx, int field, int parent, int child);
// Adds the sub-items the calling thread has kept. A thread that fed the
// database calls it before it ends; the final write calls it for its own.
bool add_kept_subitems(thread_struct* ctx);
bool has_subitems(thread_struct* ctx, int field, int item);
int count_subitems(thread_struct* ctx, int field, int item);
// Flags (max + 2 ints) of item's sub-items, or of the leaves below it.
bool get_subitems(thread_struct* ctx, int field, int item, int* flags, int max, bool recursive,
                  bool clear_first);
bool set_subitems(thread_struct* ctx, int field, int item, const int* flags, int max);
// The sub-items of item in increasing order.
std::vector<int> subitems_of(thread_struct* ctx, int field, int item);
// Makes this thread's flag buffer depth (>= 1) hold size + 2 ints.
int* reserve_temp_subitems_buffers(thread_struct* ctx, int depth, int size);
// Removes child from parent's list; {ERROR_INTERNAL_MISC} (list unchanged)
// when it is not there.
bool remove_subitem(thread_struct* ctx, int field, int parent, int child, int depth);
// Empties the lists of every item below item, then item's own list.
void clear_subitems_recursive(thread_struct* ctx, int field, int item);
// Detaches item and everything below it; the items stay in the item table.
bool remove_from_hierarchy(thread_struct* ctx, int field, int parent, int item, int depth);
// Detaches many (parent, item) pairs at once: the pairs are grouped by parent
// and each parent's list is rebuilt once, so the cost is linear in the lists
// touched. A pair whose item is not in its parent's list raises
// {ERROR_INTERNAL_MISC} and nothing is changed.
bool remove_many_from_hierarchy(thread_struct* ctx, int field,
                                std::vector<std::pair<int, int>> parent_items);
// hierarchy_dbfield<N> in the database folder (temporary file renamed into
// place) and beside it hierarchy_dbfield<N>_changes, the sub-items added since
// the file was written whole; read takes both (falling back to the older
// sub<name>s file). An update reads only the changes with
// read_subitem_changes: the field's lists then stay unread until a reader
// asks for them, and the update's write puts the changes beside the file
// while they stay under an eighth of its size, else writes the file whole.
bool write_subitems_file(thread_struct* ctx, int field);
bool read_subitems_file(thread_struct* ctx, int field);
bool read_subitem_changes(thread_struct* ctx, int field);
// Debug dump of the field's hierarchy on the thread's output.
void dump_subitems_hierarchy(thread_struct* ctx, int field);
// Whether ancestor is item or one of the levels above it.
bool is_superitem_of(thread_struct* ctx, int field, int ancestor, int item);

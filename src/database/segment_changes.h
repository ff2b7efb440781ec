// segment_changes: the changes file of a segment (db<j>_changes beside
// db<j>, docs/segment_file_format.md). An update adds a few new lines to a
// database whose segments are large, and a segment is chosen by the hash of
// the key, so every segment takes some of them: rewriting each one whole
// would make the update cost what the database holds. Instead an update
// writes, for each key it touches, the key's whole new entry (totals and
// visitor list, the segment's old ones included) into the segment's changes
// file, a segment file of its own format; readers take an entry from the
// changes file before the segment. Once the changes pass an eighth of the
// segment file, the next merge folds them into the segment, which is written
// whole again, and the changes file goes.
#pragma once

#include <string>
#include <vector>

class XrefTable;
struct PendingBuffer;
struct thread_struct;

// The changes file of the segment file at segment_path.
std::string segment_changes_path(const std::string& segment_path);
// Whether name is a segment file (db<j>) or a segment's changes file
// (db<j>_changes).
bool is_segment_file_name(const std::string& name);
// Whether the merge of files into segment (not in memory) goes to its changes
// file: only in an update's rebuild, onto a segment file on disk, while the
// changes stay small beside it.
bool merges_into_changes(thread_struct* ctx, const XrefTable& segment, const std::vector<PendingBuffer>& files);
// Merges files into segment's changes file (read, added to, written through a
// temporary name); the segment file stays as it is.
bool merge_into_changes(thread_struct* ctx, XrefTable& segment, const std::vector<PendingBuffer>& files);
// Puts the entries of the changes file of segment (in memory) into it: each
// replaces the segment's entry of its key. Nothing when there is none.
// {ERROR_DATABASE_CORRUPT} for a changed entry below the segment's.
bool fold_segment_changes(thread_struct* ctx, XrefTable& segment);
// Removes the changes file of segment once the segment holds them.
// {ERROR_DELETE_FILE}.
bool remove_segment_changes(thread_struct* ctx, const XrefTable& segment);

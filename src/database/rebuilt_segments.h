// rebuilt_segments: RebuiltSegments, a complete new set of segment tables for
// every cross-reference group of a profile, filled in memory and written as
// hits_xrefgroup<g>/db<j> into a folder of the caller's choice (expiry and
// conversion build the new database beside the old one). An object belongs to
// one thread; no lock. It never touches files outside its target folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "database/xref_table.h"

struct thread_struct;
class IntegerLists;

class RebuiltSegments {
 public:
  RebuiltSegments() = default;
  RebuiltSegments(const RebuiltSegments&) = delete;
  RebuiltSegments& operator=(const RebuiltSegments&) = delete;

  // Empty tables for every group and segment of ctx's field model (segment
  // count num_database_segments), whose files will be in folder (ends in "/").
  // false with the error pending.
  bool open(thread_struct* ctx, const std::string& folder);
  // Adds the totals to key's entry of group (in the key's segment). With
  // visitors counted, visitor (> 0) joins the entry's visitor list, or list
  // other_slot of other is merged into it. false with the error pending.
  bool add(thread_struct* ctx, int group, const int* key, int count, uint32_t hits,
           uint32_t page_views, double bytes, int visitor, const IntegerLists* other,
           uint32_t other_slot);
  // Sets each entry's visitors column to the size of its visitor list, then
  // writes every table (group folders are created) and frees it. progress,
  // when given, is called with progress_base + 1, + 2, ... after each table.
  // false with the error pending.
  bool write(thread_struct* ctx, bool (*progress)(thread_struct* ctx, double value),
             double progress_base);

  int segment_count() const { return segments; }
  int group_count() const { return int(tables.size()); }

 private:
  std::string folder;
  int segments = 1;
  bool count_visitors = false;
  std::vector<std::vector<std::unique_ptr<XrefTable>>> tables;  // [group][segment]
};

// Removes a work folder of expiry or conversion with everything in it,
// hidden temporary files of a killed run included; links are removed, never
// followed. {ERROR_DELETE_DIRECTORY} when something stays (only false
// without report_errors).
bool remove_work_folder(thread_struct* ctx, const std::string& path, bool report_errors = true);

// The folder of group g's segments in a database folder (ends in "/").
std::string rebuilt_group_folder(const std::string& folder, int group);

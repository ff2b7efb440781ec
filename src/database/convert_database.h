// convert_database: conversion of a database of the older layout, kept in the
// profile's database folder name + "-6.1", into the current layout in the
// profile's database folder, and XrefTable618, the read-only reader of the
// older segment files (versions 6 and 4, visitor id as a key column; layout in
// docs/segment_file_format.md). The older folder is only read; the new
// database is built in a sibling folder and moved into place when complete.
// Runs in the dispatcher's thread; a table belongs to one thread; no lock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/sstring.h"

struct thread_struct;

class XrefTable618 {
 public:
  // Totals columns follow the k key columns in this order.
  enum TotalsColumn { BYTES = 0, PAGE_VIEWS = 1, VISITORS = 2, HITS = 3 };

  // A reader of segment file path (segment number segment) of a group of
  // key_fields fields; profile_name is named by the corrupt-database message.
  XrefTable618(int segment, int key_fields, const char* path, const sstring& profile_name);
  XrefTable618(const XrefTable618&) = delete;
  XrefTable618& operator=(const XrefTable618&) = delete;

  // The file the readers use; the caller opens it ("rb") and closes it after
  // the last read.
  void set_file(FILE* opened) { file = opened; }
  // Reads and checks the header once. {ERROR_DATABASE_CORRUPT},
  // {ERROR_DATABASE_VERSION}, {ERROR_HEADER_CORRUPT} or
  // {ERROR_DB_SEGMENT_TOO_SHORT}.
  bool load_header(thread_struct* ctx);
  // Loads the slot table; {ERROR_DB_SEGMENT_TOO_SHORT} when the file ends early.
  bool read_entries(thread_struct* ctx);

  // The key of an entry; the vector is reused by every call.
  const std::vector<int>& decode_key(const unsigned char* entry);
  uint32_t read_record_field(const unsigned char* entry, int column) const;
  // The bytes column (8 bytes wide: a double) as a whole number of bytes.
  uint64_t read_record_field64(const unsigned char* entry, int column) const;

  int key_fields() const { return k; }
  int version() const { return file_version; }
  uint32_t slot_count() const { return slots; }
  int entry_length() const { return entry_bytes; }
  int width(int column) const { return widths[column]; }
  const unsigned char* slot_table() const { return table.data(); }

 private:
  int segment;
  int k;
  int columns;
  sstring path;
  sstring profile_name;
  FILE* file = nullptr;
  bool header_loaded = false;
  int file_version = 6;
  uint32_t slots = 0;
  std::vector<uint8_t> widths;
  std::vector<int> offsets;
  int entry_bytes = 1;
  uint64_t entries_offset = 0;
  std::vector<unsigned char> table;
  std::vector<int> decoded;
};

// The whole conversion for the profile of ctx (option database_directory).
// Refuses with {ERROR_NO_OLDER_DATABASE} when the older folder has no config
// file and with {ERROR_CONVERSION_TARGET_EXISTS} when the database folder
// still holds a database, both before anything is written. Errors by the
// error convention; a failed conversion leaves the database folder as it was.
void convert_database(thread_struct* ctx);

// Whether the date/time field's table still holds compact date items (the
// text of item 1 is not empty and its second byte is "*").
bool holds_compact_date_items(thread_struct* ctx, int field);
// Rebuilds the item table of field, whose texts are compact date items, with
// the date items they stand for; item numbers do not change. The table is
// marked changed. {ERROR_DATABASE_DAMAGED} when two items decode to one text.
bool convert_date_item_table(thread_struct* ctx, int field);

// The older folder of a database folder (without its final "/" + "-6.1/").
std::string older_database_folder(const std::string& database_folder);

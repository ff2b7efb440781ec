// expire_database: expiry of a profile's old data. Every hit whose date/time
// lies at or before a cutoff is removed from every cross-reference group, the
// summary levels of the date hierarchy are rebuilt from the surviving leaf
// entries, items no surviving hit uses leave the hierarchies, and the raw
// session data of expired days is dropped. The new database is built in a
// folder beside the old one and swapped in whole, so the old one stays intact
// until the new one is complete. Runs in the dispatcher's thread under the database lock;
// no lock of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct thread_struct;

struct ExpiryCutoff {
  int64_t seconds = 0;  // since 1 January 1970 UTC; hits at or before it expire
  std::string text;     // DD/Mon/YYYY HH:MM:SS
};

// The cutoff of an expire_database_data value at the time now: a date text
// "DD/Mon/YYYY HH:MM:SS" of a real moment ("DD/Mon/YYYY" alone: its
// midnight), or a number of days N, digits only, giving midnight UTC at the
// start of the day N days before now. Any other value raises
// {ERROR_EXPIRE_DATABASE_DATA} naming it (the cutoff is then 0).
ExpiryCutoff compute_expiry_cutoff(thread_struct* ctx, const char* value, int64_t now);

// The whole expiry action for the connected profile database, using the
// option expire_database_data and the current time. Errors by the error
// convention; on failure the database folder is as it was.
void expire_database_entries(thread_struct* ctx);
// The same with an explicit current time (seconds since 1970).
void expire_database_entries_at(thread_struct* ctx, int64_t now);

// Which items of each database field surviving hits use (one flag per item
// number 0 .. item count).
struct UsedItemFlags {
  void reset(int fields);
  void size_field(int field, int items);
  void set_in_group(int field);
  void mark(int field, int item);
  bool is_used(int field, int item) const;
  bool field_in_group(int field) const {
    return field >= 0 && size_t(field) < in_group.size() && in_group[field];
  }

  std::vector<std::vector<char>> flags;
  std::vector<char> in_group;  // the field belongs to some cross-reference group
};

// Removes from every field's hierarchy each item that neither a surviving hit
// nor any item below it uses, with everything below it; the top item stays.
// Fields in no cross-reference group keep their hierarchy.
void delete_unused_items(thread_struct* ctx, const UsedItemFlags& used);

// The folder expiry builds the new database in, beside the database folder
// (that of a database rebuild).
std::string expiry_work_folder(const std::string& database_folder);

// convert_database: the older database layout and its conversion (see the
// header). The older folder is only read; the converted database is built in
// a sibling work folder and moved over the database folder in one rename, so
// a failure leaves the database folder as it was.
#include "database/convert_database.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "config/config_struct.h"
#include "config/config_types.h"
#include "config/database_settings.h"
#include "config/read_config_file.h"
#include "config/text_expander.h"
#include "core/byte_counts.h"
#include "core/errors.h"
#include "core/make_directory.h"
#include "core/string_ops.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/database_field_info.h"
#include "database/database_progress.h"
#include "database/field_model.h"
#include "database/field_roles.h"
#include "database/hit_queries.h"
#include "database/itemnums.h"
#include "database/post_config.h"
#include "database/database_lock.h"
#include "database/database_writer.h"
#include "database/write_buffers.h"
#include "database/writer_state.h"
#include "database/xref_group.h"
#include "database/xref_table.h"

namespace {

// load_header accepts these two version numbers and no others; version 5, for example, ends in the
// version error, which names kOlderVersion as the expected one. Version 4 differs in its shorter
// header and in having no widths for the last two totals columns.
constexpr int kOlderVersion = 6;
constexpr int kOldestVersion = 4;

// Widening each byte to uint32_t before the shift keeps a first byte of 0x80 or more out of the
// sign bit of an int. Bytes 00 00 01 02 give 258.
uint32_t load_be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Reads a big-endian number of up to 8 bytes. Width 0 reads nothing and gives 0, which is how a
// totals column that takes no room in the entry comes out as zero. Width 2 with bytes 01 2C gives
// 300.
uint64_t get_unsigned(const unsigned char* p, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; i++) value = value << 8 | p[i];
  return value;
}

// Suffixes such as "-converting" are appended to the result, so a slash left at the end would
// place the new folder inside the old one. "/data/db//" becomes "/data/db"; a lone "/" and an
// empty string stay as they are.
std::string without_final_slash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

bool starts_with(const char* name, const char* prefix) {
  return strncmp(name, prefix, strlen(prefix)) == 0;
}

// Whether folder (ends in "/") holds any file of a database.
bool holds_database(thread_struct* ctx, const std::string& folder) {
  DIR* dir = open_directory(folder.c_str());
  // A folder that cannot be opened, such as one not made yet, counts as holding no database, so
  // run can go on to create it.
  if (!dir) return false;
  bool found = false;
  for (char* name = next_directory_entry(ctx, dir, folder.c_str(), false); name && !found;
       name = next_directory_entry(ctx, dir, folder.c_str(), false))
    found = strcmp(name, "config") == 0 || starts_with(name, "items_dbfield") ||
            starts_with(name, "hierarchy_dbfield") || starts_with(name, "hits_xrefgroup") ||
            starts_with(name, "hits_by_");
  close_directory(dir);
  return found;
}

// Removes path with everything in it, hidden files included; links are
// removed, never followed.
bool remove_whole_folder(thread_struct* ctx, const std::string& path, bool report_errors) {
  // The error_code form reports failures without throwing. A path that does not exist is no error,
  // so run can call this before a work folder was ever made.
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error && report_errors) {
    RAISE_ERROR(ctx, "{ERROR_DELETE_DIRECTORY}", path.c_str(), error.message().c_str());
    return false;
  }
  return !error;
}

// One conversion of one profile. run sets the paths and calls the steps in order; a step that
// fails leaves an error pending, and run tests that after the step instead of its return value.
// While it works, the field model shared through ctx points at the older, the work or the final
// folder in turn, and the destructor sets it back to the final one.
class Conversion {
 public:
  explicit Conversion(thread_struct* ctx) : ctx(ctx) {}
  ~Conversion() {
    // An error during the first load in load_configurations leaves this flag at 1, so it is
    // lowered here on every way out.
    if (xref_state) xref_state->converting_older_database = 0;
    if (!model || !restore_folder) return;
    model->database_directory = fresh.c_str();
    // Tables of the work folder, and on failure the hits not written, go.
    discard_unwritten_hits(ctx);
    // After a success the work folder has already been dealt with by move_into_place. After a
    // failure it holds an incomplete copy, and nothing in it is needed because the older folder is
    // still there.
    if (ctx->error_pending) remove_whole_folder(ctx, without_final_slash(work), false);
  }
  void run();

 private:
  bool load_configurations();
  bool convert_group(int group);
  bool convert_segment(int group, int segment, const std::string& path, int visitor_position);
  bool copy_database_files();
  bool copy_session_data();
  bool move_into_place();

  thread_struct* ctx;
  FieldModel* model = nullptr;
  XrefState* xref_state = nullptr;
  // Set once the lock is held and the second check has passed; until then the destructor must not
  // discard hits or remove the work folder.
  bool restore_folder = false;
  std::string older;  // ends in "/"
  std::string fresh;  // ends in "/"
  std::string work;   // ends in "/"
  // Indexed by the same group number as model->xref_groups; load_configurations makes sure both
  // lists have the same length.
  std::vector<XrefGroup> older_groups;
  int segments = 1;
  // The key of the entry being converted, without the visitor id. It is a member so that its
  // storage is reused from entry to entry.
  std::vector<int> key;
};

// Loads the older config file twice, because the conversion needs two views of the same groups:
// with the flag up, the keys as the older segments store them, and with it down, the keys the new
// tables use.
bool Conversion::load_configurations() {
  sstring config_path = (older + "config").c_str();
  model->database_directory = older.c_str();
  xref_state->converting_older_database = 1;
  load_config_file(ctx, config_path, CONFIG_MODE_PROFILE);
  PROPAGATE(ctx, false);
  // The older groups, with the visitor-id field as a key field, stay aside.
  older_groups = std::move(model->xref_groups);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly before the second
  // load fills it.
  model->xref_groups.clear();
  reset_xref_groups(ctx);
  PROPAGATE(ctx, false);
  // The flag has to be lowered before the second load; otherwise both lists would describe the
  // older keys.
  xref_state->converting_older_database = 0;
  load_config_file(ctx, config_path, CONFIG_MODE_PROFILE);
  PROPAGATE(ctx, false);
  rebuild_xref_groups_if_needed(ctx);
  PROPAGATE(ctx, false);
  setup_log_date_time_formats(ctx);
  PROPAGATE(ctx, false);
  // Only the number of groups is compared here. convert_group compares the fields of each pair
  // before it reads a segment.
  if (older_groups.size() != model->xref_groups.size()) {
    RAISE_ERROR(ctx, "{ERROR_DATABASE_CORRUPT}", ctx->config->config_name.c_str(),
                config_path.c_str());
    return false;
  }
  return true;
}

// Loads one older segment into memory and passes its used slots to the thread's hit buffers under
// the current group's key. The keys' item numbers go through unchanged, so the older item tables
// remain valid for the new database.
bool Conversion::convert_segment(int group, int segment, const std::string& path,
                                 int visitor_position) {
  const XrefGroup& older_group = older_groups[group];
  XrefTable618 table(segment, int(older_group.fields.size()), path.c_str(),
                     ctx->config->config_name);
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) {
    RAISE_ERROR(ctx, "{ERROR_READ_DB_FILE}", path.c_str());
    return false;
  }
  table.set_file(file);
  bool ok = table.load_header(ctx) && table.read_entries(ctx);
  // The file is closed before the result is tested, so a failed read does not leak it. The loop
  // below works on the copy held in table.
  fclose(file);
  table.set_file(nullptr);
  if (!ok) PROPAGATE(ctx, false);
  int k = table.key_fields();
  for (uint32_t s = 0; s < table.slot_count(); s++) {
    // The cast makes the product a size_t: 300 million slots of 20 bytes are 6,000,000,000 bytes,
    // which would wrap in 32 bits.
    const unsigned char* entry = table.slot_table() + size_t(s) * table.entry_length();
    // The first byte of an entry tells whether the slot is in use; the columns start at offset 1.
    if (!entry[0]) continue;
    const std::vector<int>& older_key = table.decode_key(entry);
    // With visitor_position 1, an older key {7, 42, 3} becomes key {7, 3} and visitor 42. With a
    // negative position nothing is dropped and the visitor is 0.
    key.clear();
    for (int i = 0; i < k; i++)
      if (i != visitor_position) key.push_back(older_key[i]);
    int visitor = visitor_position >= 0 ? older_key[visitor_position] : 0;
    // The visitor-id field's top item stands for all visitors: a summary.
    if (visitor == 1) continue;
    // Totals columns come after the k key columns, so with k = 3 bytes is column 3, page views 4
    // and hits 6. The stored visitors column is not used: the visitor id itself goes to the
    // buffer.
    uint32_t hits = table.read_record_field(entry, k + XrefTable618::HITS);
    uint32_t page_views = table.read_record_field(entry, k + XrefTable618::PAGE_VIEWS);
    uint64_t bytes = table.read_record_field64(entry, k + XrefTable618::BYTES);
    add_hit_to_thread_buffer(ctx, group, key.data(), hits, page_views, bytes, visitor, nullptr, 0);
    PROPAGATE(ctx, false);
  }
  return true;
}

bool Conversion::convert_group(int group) {
  std::string field0;
  if (!model->database_fields->empty()) field0 = (*model->database_fields)[0]->name.c_str();
  std::string store = choose_xref_group_path(older, field0, group);
  const XrefGroup& older_group = older_groups[group];
  // Negative when the group has no visitor-id field. The check below also keeps this position
  // inside the key: with k = 4 and v = 2 the current group must have 3 fields, with v = -1 it must
  // have 4.
  int v = older_group.visitorIdFieldPos;
  int k = int(older_group.fields.size());
  int current_fields = int(model->xref_groups[group].fields.size());
  // The older key is the current one plus, where it has one, the visitor id.
  if (v >= k || current_fields != k - (v >= 0 ? 1 : 0) || current_fields < 1) {
    RAISE_ERROR(ctx, "{ERROR_DATABASE_CORRUPT}", ctx->config->config_name.c_str(),
                (older + "config").c_str());
    return false;
  }
  for (int segment = 0; segment < segments; segment++) {
    // Progress counts segment files over all groups: with 4 segments, segment 1 of group 2 is step
    // 2 * 4 + 1 + 1 = 10. The last step equals the total that run passed to
    // database_progress_start.
    database_progress_update(ctx, double(group) * segments + segment + 1);
    PROPAGATE(ctx, false);
    convert_segment(group, segment, store + "/db" + std::to_string(segment), v);
    PROPAGATE(ctx, false);
  }
  return true;
}

// Item and hierarchy files can be copied whole because convert_segment keeps the item numbers that
// the keys refer to.
bool Conversion::copy_database_files() {
  for (const char* name : {"config", "info", "seendata"}) {
    copy_file(ctx, sstring((older + name).c_str()), sstring((work + name).c_str()), true);
    PROPAGATE(ctx, false);
  }
  copy_file(ctx, sstring((older + "lastoperation").c_str()),
            sstring((work + "lastoperation").c_str()), false);
  PROPAGATE(ctx, false);
  for (int field = 0; field < database_field_count(ctx->globals); field++) {
    std::string number = std::to_string(field);
    copy_file_with_stream(ctx, sstring((older + "hierarchy_dbfield" + number).c_str()),
                          sstring((work + "hierarchy_dbfield" + number).c_str()));
    PROPAGATE(ctx, false);
    copy_file(ctx, sstring((older + "items_dbfield" + number).c_str()),
              sstring((work + "items_dbfield" + number).c_str()), true);
    PROPAGATE(ctx, false);
  }
  return true;
}

bool Conversion::copy_session_data() {
  std::string target = work + "RawSessionData";
  make_directory(ctx, target.c_str(), true, ctx->config->database_directory_permissions);
  PROPAGATE(ctx, false);
  std::string source = older + "RawSessionData";
  DIR* dir = open_directory(source.c_str());
  if (!dir) return true;
  for (char* name = next_directory_entry(ctx, dir, source.c_str(), false); name;
       name = next_directory_entry(ctx, dir, source.c_str(), false)) {
    std::string from = source + "/" + name;
    struct stat info;
    // lstat looks at the entry itself, so symbolic links are skipped, as are folders, including
    // "." and "..".
    if (lstat(from.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    copy_file(ctx, sstring(from.c_str()), sstring((target + "/" + name).c_str()), false);
    // Leaves the loop rather than the method, so that the directory is closed before the error is
    // passed on.
    if (ctx->error_pending) break;
  }
  close_directory(dir);
  PROPAGATE(ctx, false);
  // A negative index means that the profile has no date/time field, so there is no table to
  // rewrite.
  int date_field = field_roles_of(ctx)->entry_field_indices[date_time_database_field];
  if (date_field < 0) return true;
  // Reading converts compact date items; the table is then written in the
  // current form.
  read_item_table(ctx, date_field);
  PROPAGATE(ctx, false);
  // Set by hand, so that the write does not depend on whether reading the table altered it. The
  // model still points at the work folder here, so the older folder's file is left alone.
  model->item_tables[date_field]->changed = 1;
  write_item_table(ctx, date_field);
  PROPAGATE(ctx, false);
  return true;
}

// After the swap, fresh names the converted database and work names what used to be in the
// database folder.
bool Conversion::move_into_place() {
  // The lock held on the database folder's lock file passes to the new one.
  swap_database_folder(ctx, sstring(fresh.c_str()), sstring(work.c_str()));
  PROPAGATE(ctx, false);
  // The folder held no database; whatever else it held moves into the new one.
  std::string target = without_final_slash(fresh);
  std::string built = without_final_slash(work);
  DIR* dir = open_directory(built.c_str());
  if (dir) {
    for (char* name = next_directory_entry(ctx, dir, built.c_str(), false); name;
         name = next_directory_entry(ctx, dir, built.c_str(), false)) {
      std::string moved = target + "/" + name;
      struct stat info;
      // A name that the new folder already has wins; the earlier entry stays behind and is removed
      // with the folder below. lstat makes a dangling link count as existing too.
      if (lstat(moved.c_str(), &info) == 0) continue;
      rename((built + "/" + name).c_str(), moved.c_str());
    }
    close_directory(dir);
  }
  // Errors are not reported here: the converted database is already in place, and a leftover
  // folder should not turn the conversion into a failure.
  remove_whole_folder(ctx, built, false);
  return true;
}

// The order matters throughout: checks, lock, configurations, an empty work folder, the groups,
// the remaining files, and the move last. Until the move, the database folder receives no
// converted files, so stopping at an earlier step loses nothing but the work folder.
void Conversion::run() {
  config_struct* config = ctx->config;
  model = field_model_of(ctx);
  xref_state = xref_state_of(ctx);
  if (!model || !xref_state) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  std::string folder = without_final_slash(config->database_directory.c_str());
  if (folder.empty()) {
    RAISE_ERROR_OF(ctx, ErrorKind::Conflict, "{ERROR_ACTION_NEEDS_PROFILE}",
                   config->configuration_mode.c_str());
    return;
  }
  older = older_database_folder(folder);
  fresh = folder + "/";
  work = folder + "-converting/";
  // Both checks come before anything is written.
  std::string older_config = older + "config";
  struct stat info;
  // stat follows links, so a config file reached through a symbolic link is accepted, while a
  // folder of that name is not.
  if (stat(older_config.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    RAISE_ERROR_OF(ctx, ErrorKind::Conflict, "{ERROR_NO_OLDER_DATABASE}", older_config.c_str(),
                   older.c_str());
    return;
  }
  if (holds_database(ctx, fresh)) {
    RAISE_ERROR_OF(ctx, ErrorKind::Conflict, "{ERROR_CONVERSION_TARGET_EXISTS}", fresh.c_str());
    return;
  }
  // The database folder's lock keeps builds and updates of the profile out
  // until the converted database is in place.
  make_directory(ctx, folder.c_str(), true, config->database_directory_permissions);
  PROPAGATE(ctx);
  model->database_directory = fresh.c_str();
  lock_database(ctx);
  PROPAGATE(ctx);
  // Checked again under the lock, because another process could have built a database here between
  // the first check and the lock.
  if (holds_database(ctx, fresh)) {
    RAISE_ERROR_OF(ctx, ErrorKind::Conflict, "{ERROR_CONVERSION_TARGET_EXISTS}", fresh.c_str());
    return;
  }
  restore_folder = true;
  if (!model->database_initialised && config_interpreter_hooks.init_profile_database) {
    config_interpreter_hooks.init_profile_database(ctx);
    PROPAGATE(ctx);
  }
  load_configurations();
  PROPAGATE(ctx);
  // A conversion stopped part-way left only an incomplete copy here.
  remove_whole_folder(ctx, without_final_slash(work), true);
  PROPAGATE(ctx);
  make_directory(ctx, without_final_slash(work).c_str(), true,
                 config->database_directory_permissions);
  PROPAGATE(ctx);
  // The segment tables, buffer files and index files go to the new folder.
  model->database_directory = work.c_str();
  reset_database_segments(ctx);
  PROPAGATE(ctx);
  // The paths come from xref_group_path after the model was pointed at the work folder, so these
  // are the new groups' folders, made before hits are added.
  for (size_t group = 0; group < model->xref_groups.size(); group++) {
    make_directory(ctx, xref_group_path(ctx, int(group)), true,
                   config->database_directory_permissions);
    PROPAGATE(ctx);
  }
  // Read after load_configurations, so the count is that of the older database. Missing settings,
  // 0 and 1 all mean one segment file, "db0".
  const DatabaseSettings* settings = database_settings_of(ctx);
  segments = settings && settings->num_database_segments > 1 ? settings->num_database_segments : 1;

  const char* label = expand_text(ctx, "{CONVERTING_DATABASE}");
  PROPAGATE(ctx);
  int groups = int(model->xref_groups.size());
  double tables = double(groups) * segments;
  database_progress_start(ctx, label, tables);
  for (int group = 0; group < groups; group++) {
    convert_group(group);
    PROPAGATE(ctx);
  }
  database_progress_finish(ctx);
  // Must come after the last group, since hits from any of them may still be waiting in the
  // buffers, and before the move, since the files belong in the work folder.
  write_database_files(ctx, 1);
  PROPAGATE(ctx);
  copy_database_files();
  PROPAGATE(ctx);
  copy_session_data();
  PROPAGATE(ctx);
  move_into_place();
  PROPAGATE(ctx);
  note_segments_changed(ctx);
}

}  // namespace

// k is at least 1, so there is always a key column, and the 4 extra columns are the totals.
// columns is computed from k, which works because k is declared before it in the class.
XrefTable618::XrefTable618(int segment_number, int key_fields, const char* file_path,
                           const sstring& profile)
    : segment(segment_number),
      k(key_fields > 0 ? key_fields : 1),
      columns(k + 4),
      path(file_path),
      profile_name(profile) {
  widths.assign(size_t(columns), 0);
  offsets.assign(size_t(columns), 1);
  decoded.assign(size_t(k), 0);
}

// The file starts with one byte giving the header's length, then the header: version at 0, number
// of key fields at 1, slot count at 8 to 11, column widths from 12 on. With k = 3 there are 7
// columns, so a version-6 header has 19 bytes and the entries start at byte 20.
bool XrefTable618::load_header(thread_struct* ctx) {
  if (header_loaded) return true;
  if (!file) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  std::string segment_text = std::to_string(segment);
  int m = columns;
  unsigned char length_byte;
  if (fseeko(file, 0, SEEK_SET) != 0 || fread(&length_byte, 1, 1, file) != 1) {
    RAISE_ERROR(ctx, "{ERROR_DB_SEGMENT_TOO_SHORT}", segment_text, "1", "0", path.c_str());
    return false;
  }
  int length = length_byte;
  // Keeps the read below inside the header buffer, which holds m + 12 bytes.
  if (length > m + 12) {
    RAISE_ERROR(ctx, "{ERROR_DATABASE_CORRUPT}", profile_name.c_str(), path.c_str());
    return false;
  }
  // Sized for the longest header and filled with zeros, so the fixed positions read below exist
  // even when the file's header is shorter.
  std::vector<unsigned char> header(size_t(m + 12), 0);
  size_t got = fread(header.data(), 1, size_t(length), file);
  if (got < size_t(length)) {
    RAISE_ERROR(ctx, "{ERROR_DB_SEGMENT_TOO_SHORT}", segment_text, std::to_string(length),
                std::to_string(got), path.c_str());
    return false;
  }
  int version = length > 0 ? header[0] : 0;
  if (version == kOlderVersion) {
    if (length != m + 12) {
      RAISE_ERROR(ctx, "{ERROR_DATABASE_CORRUPT}", profile_name.c_str(), path.c_str());
      return false;
    }
  } else if (version == kOldestVersion) {
    // The header must reach the last width it holds.
    if (length < m + 10) {
      RAISE_ERROR(ctx, "{ERROR_DATABASE_CORRUPT}", profile_name.c_str(), path.c_str());
      return false;
    }
  } else {
    RAISE_ERROR(ctx, "{ERROR_DATABASE_VERSION}", path.c_str(), std::to_string(kOlderVersion),
                std::to_string(version));
    return false;
  }
  // A different number of key fields would make the key and totals columns be read at the wrong
  // places.
  if (header[1] != k) {
    RAISE_ERROR(ctx, "{ERROR_DATABASE_CORRUPT}", profile_name.c_str(), path.c_str());
    return false;
  }
  // Version 4 has widths for the keys, bytes and page views only. With k = 3 that is 5 widths, the
  // last at header[16], hence the minimum length of 17, which is m + 10.
  int present = version == kOldestVersion ? m - 2 : m;
  // Columns are packed without gaps after the in-use byte. Widths 2, 1, 4 for the keys and 8, 4,
  // 4, 4 for the totals give offsets 1, 3, 4, 8, 16, 20, 24 and an entry of 28 bytes.
  int offset = 1;
  for (int c = 0; c < columns; c++) {
    // A version-4 header has no widths for the visitors and hits columns.
    int w = c < present ? header[12 + c] : 0;
    if (version == kOldestVersion && c >= k + VISITORS) w = 0;
    // A key column must have a width, while a totals column may have 0 and then reads as zero.
    // Only the bytes column may be 8 wide, because that width means a double.
    bool valid = c < k ? (w == 1 || w == 2 || w == 4)
                       : (w == 0 || w == 1 || w == 2 || w == 4 || (w == 8 && c == k + BYTES));
    if (!valid) {
      RAISE_ERROR(ctx, "{ERROR_HEADER_CORRUPT}", segment_text, path.c_str());
      return false;
    }
    widths[c] = uint8_t(w);
    offsets[c] = offset;
    offset += w;
  }
  entry_bytes = offset;
  slots = load_be32(&header[8]);
  file_version = version;
  entries_offset = version == kOldestVersion ? uint64_t(m + 11) : uint64_t(m + 13);
  // Set last, so a header that failed a check is not taken as loaded by a later call.
  header_loaded = true;
  return true;
}

bool XrefTable618::read_entries(thread_struct* ctx) {
  load_header(ctx);
  PROPAGATE(ctx, false);
  std::string segment_text = std::to_string(segment);
  // Both factors are widened first, so a large slot count from the file cannot wrap the product to
  // a small size that would pass the check below.
  uint64_t wanted = uint64_t(slots) * uint64_t(entry_bytes);
  // The file's size bounds the allocation: a damaged slot count cannot ask
  // for more memory than the file holds.
  struct stat info;
  uint64_t available = 0;
  if (fstat(fileno(file), &info) == 0 && uint64_t(info.st_size) > entries_offset)
    available = uint64_t(info.st_size) - entries_offset;
  if (available < wanted) {
    RAISE_ERROR(ctx, "{ERROR_DB_SEGMENT_TOO_SHORT}", segment_text, std::to_string(wanted),
                std::to_string(available), path.c_str());
    return false;
  }
  table.assign(size_t(wanted), 0);
  // Stays 0 when the seek fails, so that case is reported as a short file too. A table with no
  // slots wants 0 bytes and succeeds.
  size_t got = 0;
  if (fseeko(file, off_t(entries_offset), SEEK_SET) == 0)
    got = fread(table.data(), 1, size_t(wanted), file);
  if (got < wanted) {
    table.clear();
    RAISE_ERROR(ctx, "{ERROR_DB_SEGMENT_TOO_SHORT}", segment_text, std::to_string(wanted),
                std::to_string(got), path.c_str());
    return false;
  }
  return true;
}

// Key columns are at most 4 bytes wide, so the limit that read_record_field puts on 8-byte columns
// never applies here.
const std::vector<int>& XrefTable618::decode_key(const unsigned char* entry) {
  for (int i = 0; i < k; i++) decoded[i] = int(read_record_field(entry, i));
  return decoded;
}

uint32_t XrefTable618::read_record_field(const unsigned char* entry, int column) const {
  int w = widths[column];
  if (w == 8) {
    uint64_t value = read_record_field64(entry, column);
    // A value too large for 32 bits becomes the largest one instead of losing its high bits:
    // 5,000,000,000 gives 4,294,967,295. Callers that need exact bytes use read_record_field64.
    return value >= 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(value);
  }
  return uint32_t(get_unsigned(entry + offsets[column], w));
}

uint64_t XrefTable618::read_record_field64(const unsigned char* entry, int column) const {
  int w = widths[column];
  if (w != 8) return get_unsigned(entry + offsets[column], w);
  // The double is stored big-endian, so its bits are assembled as an integer first and then copied
  // into a double; memcpy does this without breaking the aliasing rules. Bits 40F86A0000000000 are
  // 100000.0.
  uint64_t bits = get_unsigned(entry + offsets[column], 8);
  double value;
  memcpy(&value, &bits, sizeof value);
  // A damaged double must not poison the totals.
  return bytes_from_double(value);
}

bool holds_compact_date_items(thread_struct* ctx, int field) {
  FieldModel* model = field_model_of(ctx);
  if (!model || field < 0 || size_t(field) >= model->item_tables.size()) return false;
  const ItemTable* table = model->item_tables[field].get();
  if (!table || table->count < 1 || table->offsets.size() < 2 ||
      table->offsets[1] + 2 > table->pool_used)
    return false;
  const char* text = table->pool.get() + table->offsets[1];
  // The test of the first byte matters for an empty text, whose second byte would lie beyond its
  // end. The check above has made sure that both bytes are within the used pool.
  return text[0] && text[1] == '*';
}

bool convert_date_item_table(thread_struct* ctx, int field) {
  FieldModel* model = field_model_of(ctx);
  if (!model || field < 0 || size_t(field) >= model->item_tables.size() ||
      !model->item_tables[field]) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  ItemTable* table = model->item_tables[field].get();
  // All texts are decoded into copies first, because the table they are read from is emptied
  // before it is refilled.
  std::vector<std::string> texts;
  texts.reserve(table->count);
  TempStringMark mark = temp_string_mark(ctx);
  for (uint32_t item = 1; item <= table->count; item++) {
    // An item without an offset, or with one beyond the used pool, is treated as an empty text, so
    // reading stays within the pool.
    uint32_t offset = item < table->offsets.size() ? table->offsets[item] : table->pool_used;
    const char* text = offset < table->pool_used ? table->pool.get() + offset : "";
    texts.push_back(decode_compact_date_item(ctx, text));
    // The decoded text has been copied into texts by now, so temporary memory can be released
    // after each item and does not grow with the table.
    temp_string_release_to_mark(ctx, mark);
    PROPAGATE(ctx, false);
  }
  int expansion = ctx->config ? ctx->config->hash_table_expansion_factor : 2;
  std::string path = std::string(model->database_directory.c_str()) + "items_dbfield" +
                     std::to_string(field);
  item_table_reset(ctx, table, table->case_sensitive, table->packed);
  PROPAGATE(ctx, false);
  // Items go back in their old order, so new texts get the numbers 1, 2, 3 and so on again. If
  // items 3 and 5 decode to the same text, adding the fifth returns 3, and the mismatch stops the
  // conversion.
  for (uint32_t item = 1; item <= texts.size(); item++) {
    uint32_t got = item_table_number(ctx, table, texts[item - 1].c_str(), expansion);
    PROPAGATE(ctx, false);
    // The segments name these numbers: a text met twice would shift them all.
    if (got != item) {
      RAISE_ERROR(ctx, "{ERROR_DATABASE_DAMAGED}", path.c_str(), "date items");
      return false;
    }
  }
  table->changed = 1;
  return true;
}

// "/data/db" and "/data/db/" both give "/data/db-6.1/", a sibling of the database folder. The
// final slash lets callers append file names directly.
std::string older_database_folder(const std::string& database_folder) {
  return without_final_slash(database_folder) + "-6.1/";
}

// Errors stay pending in ctx for the caller. The Conversion object is destroyed on return, and its
// destructor reads that pending error to decide whether the work folder goes.
void convert_database(thread_struct* ctx) {
  Conversion conversion(ctx);
  conversion.run();
  PROPAGATE(ctx);
}

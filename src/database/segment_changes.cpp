// segment_changes: a segment's changes file. See segment_changes.h.
#include "database/segment_changes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include "config/config_action.h"
#include "config/config_struct.h"
#include "core/errors.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/field_model.h"
#include "database/hit_queries.h"
#include "database/integer_lists.h"
#include "database/visitor_list_file.h"
#include "database/write_buffers.h"
#include "database/writer_state.h"
#include "database/xref_table.h"

namespace {

// The changes are kept while they (with what is merged into them) stay within
// this share of the segment file's size.
constexpr uint64_t CHANGES_SHARE = 8;

const char* const CHANGES_SUFFIX = "_changes";

// Slots read at a time by the lookups in the segment file.
constexpr uint32_t LOOKUP_CHUNK_SLOTS = 64;

// The size of the file at path; 0 when there is none.
uint64_t file_size(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? uint64_t(info.st_size) : 0;
}

struct EntryTotals {
  uint32_t hits = 0;
  uint32_t page_views = 0;
  uint64_t bytes = 0;
  uint32_t visitors = 0;
  uint32_t list = 0;
};

EntryTotals totals_of(const XrefTable& table, const unsigned char* entry) {
  int k = table.key_fields();
  EntryTotals t;
  t.hits = table.read_record_field(entry, k + XrefTable::HITS);
  t.page_views = table.read_record_field(entry, k + XrefTable::PAGE_VIEWS);
  t.bytes = table.read_record_field64(entry, k + XrefTable::BYTES);
  t.visitors = table.read_record_field(entry, k + XrefTable::VISITORS);
  t.list = table.read_record_field(entry, k + XrefTable::VISITOR_LIST);
  return t;
}

// The segment file as it is on disk, for lookups of the keys an update
// touches: each reads the few slots around the key's place. Reading the slot
// table whole would cost what the database holds (fresh memory for all of it
// is slower here than thousands of small reads).
struct SegmentOnDisk {
  std::unique_ptr<XrefTable> table;
  std::unique_ptr<VisitorListFile> lists;

  bool open(thread_struct* ctx, const XrefTable& segment) {
    XrefTableSettings settings;
    xref_table_settings(ctx, segment.group_number(), settings);
    PROPAGATE(ctx, false);
    settings.on_disk = true;
    settings.chunk_size = LOOKUP_CHUNK_SLOTS;
    settings.chunk_cache = 8;
    const char* path = segment.file_path().c_str();
    table = std::make_unique<XrefTable>(ctx, segment.segment_number(), segment.group_number(), path, false,
                                        false, settings);
    PROPAGATE(ctx, false);
    table->load_header(ctx);
    PROPAGATE(ctx, false);
    if (settings.visitor_lists) {
      lists = std::make_unique<VisitorListFile>();
      lists->open_file(ctx, path, table->slot_count(), table->entry_length());
      PROPAGATE(ctx, false);
    }
    return true;
  }

  // The key's entry in the file, null when absent.
  const unsigned char* find(thread_struct* ctx, const std::vector<int>& key) {
    unsigned char* probe = table->encode_key(ctx, key.data(), int(key.size()));
    PROPAGATE(ctx, nullptr);
    if (!probe) return nullptr;  // a key wider than the file's columns is not in it
    const unsigned char* entry = table->lookup_or_insert(ctx, probe, false);
    PROPAGATE(ctx, nullptr);
    return entry && entry[0] ? entry : nullptr;
  }
};

}  // namespace

std::string segment_changes_path(const std::string& segment_path) { return segment_path + CHANGES_SUFFIX; }

bool is_segment_file_name(const std::string& name) {
  if (name.size() < 3 || name.compare(0, 2, "db") != 0) return false;
  size_t digits_end = name.find_first_not_of("0123456789", 2);
  if (digits_end == 2) return false;
  return digits_end == std::string::npos || name.compare(digits_end, std::string::npos, CHANGES_SUFFIX) == 0;
}

bool merges_into_changes(thread_struct* ctx, const XrefTable& segment, const std::vector<PendingBuffer>& files) {
  if (segment.in_memory()) return false;
  FieldModel* model = ctx->globals ? field_model_of(ctx) : nullptr;
  DatabaseWriterState* state = model ? model->writer.load() : nullptr;
  if (!state || !state->rebuilding || !state->carried_live) return false;
  if (ctx->config && ctx->config->action == ConfigAction::ExpireDatabase) return false;
  std::string path = segment.file_path().c_str();
  uint64_t whole = file_size(path);
  if (whole == 0) return false;
  double added = double(file_size(segment_changes_path(path)));
  for (const PendingBuffer& file : files) added += file.bytes;
  return added * double(CHANGES_SHARE) <= double(whole);
}

bool merge_into_changes(thread_struct* ctx, XrefTable& segment, const std::vector<PendingBuffer>& files) {
  SegmentOnDisk on_disk;
  on_disk.open(ctx, segment);
  PROPAGATE(ctx, false);
  std::string path = segment_changes_path(segment.file_path().c_str());
  XrefTable changes(ctx, segment.segment_number(), segment.group_number(), path.c_str(), false, false);
  PROPAGATE(ctx, false);
  if (file_size(path) > 0) changes.read_entries(ctx);
  else changes.create_empty(ctx);
  PROPAGATE(ctx, false);
  // A key new to the changes starts from the segment's entry of it: the
  // changes hold whole entries, which replace the segment's.
  IntegerLists scratch(ctx, 0);
  PROPAGATE(ctx, false);
  std::vector<int> key;
  std::vector<int32_t> list;
  MergeSeed seed = [&](thread_struct* ctx, XrefTable& target, const unsigned char* probe) {
    const unsigned char* present = target.lookup_or_insert(ctx, probe, false);
    PROPAGATE(ctx, false);
    if (present && present[0]) return true;
    key = target.decode_key(probe);
    const unsigned char* old = on_disk.find(ctx, key);
    PROPAGATE(ctx, false);
    if (!old) return true;
    EntryTotals t = totals_of(*on_disk.table, old);
    unsigned char* entry = target.lookup_or_insert(ctx, probe, true);
    PROPAGATE(ctx, false);
    target.add_totals(ctx, entry, t.hits, t.page_views, t.bytes, t.visitors);
    PROPAGATE(ctx, false);
    if (t.list && on_disk.lists) {
      on_disk.lists->read_list(ctx, t.list, list);
      PROPAGATE(ctx, false);
      if (list.empty()) return true;
      scratch.set_list(ctx, 1, list);
      PROPAGATE(ctx, false);
      target.merge_visitor_list(ctx, entry, scratch, 1);
      PROPAGATE(ctx, false);
    }
    return true;
  };
  merge_pending_buffers(ctx, changes, files, &seed);
  PROPAGATE(ctx, false);
  GroupWriteLock replacing(field_model_of(ctx), segment.group_number());
  changes.purge_segment(ctx, true, true);
  PROPAGATE(ctx, false);
  return true;
}

bool fold_segment_changes(thread_struct* ctx, XrefTable& segment) {
  std::string path = segment_changes_path(segment.file_path().c_str());
  if (file_size(path) == 0) return true;
  XrefTable changes(ctx, segment.segment_number(), segment.group_number(), path.c_str(), false, false);
  PROPAGATE(ctx, false);
  changes.read_entries(ctx);
  PROPAGATE(ctx, false);
  int k = segment.key_fields();
  std::vector<int> key;
  for (uint32_t s = 0; s < changes.slot_count(); s++) {
    const unsigned char* changed = changes.slot_at(s);
    if (!changed[0]) continue;
    key = changes.decode_key(changed);
    EntryTotals now = totals_of(changes, changed);
    unsigned char* probe = segment.encode_key(ctx, key.data(), k);
    PROPAGATE(ctx, false);
    if (!probe) {
      RAISE_INTERNAL_ERROR(ctx);
      return false;
    }
    unsigned char* entry = segment.lookup_or_insert(ctx, probe, true);
    PROPAGATE(ctx, false);
    EntryTotals was = totals_of(segment, entry);
    if (now.hits < was.hits || now.page_views < was.page_views || now.visitors < was.visitors ||
        now.bytes < was.bytes) {
      RAISE_ERROR(ctx, "{ERROR_DATABASE_CORRUPT}", ctx->config ? ctx->config->config_name.c_str() : "",
                  path.c_str());
      return false;
    }
    segment.add_totals(ctx, entry, now.hits - was.hits, now.page_views - was.page_views, now.bytes - was.bytes,
                       now.visitors - was.visitors);
    PROPAGATE(ctx, false);
    // The changed list holds the segment's own: the union is the changed one.
    if (now.list) {
      segment.merge_visitor_list(ctx, entry, changes.visitor_list_table(), now.list);
      PROPAGATE(ctx, false);
    }
  }
  return true;
}

bool remove_segment_changes(thread_struct* ctx, const XrefTable& segment) {
  std::string path = segment_changes_path(segment.file_path().c_str());
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    RAISE_ERROR(ctx, "{ERROR_DELETE_FILE}", path, errno_text(errno));
    return false;
  }
  return true;
}

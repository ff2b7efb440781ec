// write_buffers: per-thread buffer tables, buffer files and consolidation. See
// write_buffers.h; the buffer file layout is docs/buffer_file_format.md.
#include "database/write_buffers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "config/config_struct.h"
#include "config/config_action.h"
#include "config/database_settings.h"
#include "core/kill_points.h"
#include "core/errors.h"
#include "core/parallel_tasks.h"
#include "core/pithreads.h"
#include "core/process_record.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/add_hits.h"
#include "database/database_writer.h"
#include "database/field_model.h"
#include "database/hit_queries.h"
#include "database/raw_session_data.h"
#include "database/segment_changes.h"
#include "database/writer_state.h"

namespace {

constexpr double DEFAULT_WRITE_BUFFER_BYTES = 10.0 * 1024 * 1024;
constexpr uint64_t MINIMUM_VISITOR_MEMORY = 10240;
constexpr double MINIMUM_THREAD_SHARE = 4.0 * 1024 * 1024;

struct ThreadBuffersCache {
  DatabaseWriterState* state = nullptr;
  uint64_t serial = 0;  // the state's: a new state may reuse a freed one's address
  thread_struct* owner = nullptr;
  uint64_t generation = 0;
  ThreadBuffers* buffers = nullptr;
};
thread_local ThreadBuffersCache cached_buffers;

// The data a buffer table holds: its used entries and visitor lists (an
// emptied table holds none, however large its slot table stays).
double table_bytes(const XrefTable& table) {
  return double(table.entry_count()) * double(table.entry_length()) +
         double(table.visitor_list_table().memory_bytes());
}

int segment_count(thread_struct* ctx) {
  const DatabaseSettings* settings = ctx->globals ? database_settings_of(ctx) : nullptr;
  return settings && settings->num_database_segments > 0 ? settings->num_database_segments : 1;
}

int group_count(thread_struct* ctx) {
  return ctx->globals && field_model_of(ctx) ? int(field_model_of(ctx)->xref_groups.size())
                                                   : 0;
}

bool counting_visitors(thread_struct* ctx) { return ctx->config && ctx->config->count_visitors; }

// The thread's share of database_write_buffer_size: an equal part for each
// feeding thread, but never below MINIMUM_THREAD_SHARE (or the whole size when
// that is less): with a smaller share a thread flushes so often that rolling
// its totals up again at every flush costs more than the feeding.
double buffer_share(thread_struct* ctx) {
  const DatabaseSettings* settings = ctx->globals ? database_settings_of(ctx) : nullptr;
  double total = settings && settings->database_write_buffer_size > 0 ? settings->database_write_buffer_size
                                                                       : DEFAULT_WRITE_BUFFER_BYTES;
  config_struct* config = ctx->config;
  if (config && config->multithread_log_reading && config->database_feeding_threads > 1)
    return std::max(total / config->database_feeding_threads, std::min(total, MINIMUM_THREAD_SHARE));
  return total;
}

std::string buffer_file_path(thread_struct* ctx, int group, int segment, int thread_number) {
  std::string path = xref_group_path(ctx, group);
  return path + "/db" + std::to_string(segment) + "_buf_thrd" + std::to_string(thread_number);
}

// After a flush: the emptied table gets the share of the thread's budget its
// own entries represent (at least 100 slots, changed only when off by more
// than a factor of two), and its visitor lists the same share of
// maximum_visitor_memory_usage.
bool resize_buffer_table(thread_struct* ctx, ThreadBuffers& buffers, XrefTable& table, size_t index) {
  if (table.entry_count() != 0) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  if (buffers.created_entries < 1000) return true;
  double share = double(buffers.table_created[index]) / double(buffers.created_entries);
  uint64_t target = uint64_t(buffers.budget * share) / uint64_t(table.entry_length());
  if (target < 100) target = 100;
  if (target > 0x7FFFFFFF) target = 0x7FFFFFFF;
  if (2 * target < table.slot_count() || target > 2 * uint64_t(table.slot_count())) {
    double before = table_bytes(table);
    table.expand_entries(ctx, 0, uint32_t(target));
    PROPAGATE(ctx, false);
    buffers.buffered_bytes += table_bytes(table) - before;
  }
  double visitor_memory = ctx->config ? ctx->config->maximum_visitor_memory_usage : 0;
  uint64_t limit = uint64_t(visitor_memory * share);
  table.visitor_lists().memory_limit = limit < MINIMUM_VISITOR_MEMORY ? MINIMUM_VISITOR_MEMORY : limit;
  return true;
}

bool write_buffer_image(thread_struct* ctx, XrefTable& table, FILE* file, const char* path) {
  table.write_header(ctx, file, true);
  PROPAGATE(ctx, false);
  if (counting_visitors(ctx)) {
    table.visitor_lists().write(ctx, file, path);
    PROPAGATE(ctx, false);
  }
  int length = table.entry_length();
  for (uint32_t s = table.slot_count(); s-- > 0;) {
    unsigned char* entry = table.slot_at(s);
    if (!entry[0]) continue;
    if (fwrite(entry, 1, size_t(length), file) != size_t(length)) {
      RAISE_ERROR(ctx, "{ERROR_WRITE_SHORT}", path, std::to_string(length), errno_text(errno));
      return false;
    }
  }
  std::vector<unsigned char> terminator(size_t(length), 0);
  if (fwrite(terminator.data(), 1, terminator.size(), file) != terminator.size()) {
    RAISE_ERROR(ctx, "{ERROR_WRITE_SHORT}", path, std::to_string(length), errno_text(errno));
    return false;
  }
  return true;
}

}  // namespace

ThreadBuffers::ThreadBuffers() = default;
ThreadBuffers::~ThreadBuffers() {
  delete raw_sessions;
  free_feed_state(feed);
}

namespace {

// thread_buffers when the cache does not answer: found or made under the
// state's lock, then cached. Out of line, so that the cached answer's check
// keeps a small frame.
[[gnu::noinline]] ThreadBuffers* find_thread_buffers(thread_struct* ctx) {
  ThreadBuffersCache& cache = cached_buffers;
  DatabaseWriterState* state = writer_state(ctx);
  PROPAGATE(ctx, nullptr);
  uint64_t generation = state->buffers_generation.load();
  std::lock_guard<std::mutex> hold(state->mutex);
  ThreadBuffers* found = nullptr;
  for (auto& buffers : state->threads)
    if (buffers->owner == ctx && buffers->generation == generation) found = buffers.get();
  if (!found) {
    state->threads.push_back(std::make_unique<ThreadBuffers>());
    found = state->threads.back().get();
    found->owner = ctx;
    found->number = state->next_thread_number++;
    found->generation = generation;
    found->last_full_flush = process_clock();
    found->budget = buffer_share(ctx);
    found->limit = 0.5 * found->budget;
  }
  cache = {state, state->serial, ctx, generation, found};
  return found;
}

}  // namespace

ThreadBuffers* thread_buffers(thread_struct* ctx) {
  const ThreadBuffersCache& cache = cached_buffers;
  // The feed asks on every entry: a cached answer is checked against the
  // model's state as it stands, without writer_state's checks and call.
  if (cache.owner == ctx && ctx->globals && field_model_of(ctx)) {
    DatabaseWriterState* held = field_model_of(ctx)->writer.load(std::memory_order_acquire);
    if (held && held == cache.state && cache.serial == held->serial &&
        cache.generation == held->buffers_generation.load())
      return cache.buffers;
  }
  return find_thread_buffers(ctx);
}

bool open_buffer_tables(thread_struct* ctx, ThreadBuffers& owned) {
  ThreadBuffers* buffers = &owned;
  if (buffers->tables.empty()) {
    int groups = group_count(ctx);
    int segments = segment_count(ctx);
    buffers->segments = segments;
    buffers->tables.resize(size_t(groups));
    buffers->table_created.assign(size_t(groups) * size_t(segments), 0);
    for (int g = 0; g < groups; g++) {
      for (int j = 0; j < segments; j++) {
        std::string path = buffer_file_path(ctx, g, j, buffers->number);
        auto table = std::make_unique<XrefTable>(ctx, j, g, path.c_str(), false, true);
        PROPAGATE(ctx, false);
        buffers->buffered_bytes += table_bytes(*table);
        buffers->tables[size_t(g)].push_back(std::move(table));
      }
    }
    buffers->last_full_flush = process_clock();
  }
  return true;
}

bool append_to_buffer(thread_struct* ctx, XrefTable& table, int thread_number) {
  if (!table.is_buffer()) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  if (table.entry_count() == 0) return true;
  const char* path = table.file_path().c_str();
  unsigned permissions = ctx->config ? unsigned(ctx->config->database_file_permissions) : 0644;
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, permissions & 0666);
  FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!file) {
    int error = errno;
    if (fd >= 0) close(fd);
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", path, errno_text(error));
    return false;
  }
  bool ok = write_buffer_image(ctx, table, file, path);
  if (fflush(file) != 0 && ok) {
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", path, errno_text(errno));
    ok = false;
  }
  long long size = ok ? ftello(file) : 0;
  fclose(file);
  if (!ok) {
    unlink(path);
    PROPAGATE(ctx, false);
    return false;
  }
  DatabaseWriterState* state = writer_state(ctx);
  PROPAGATE(ctx, false);
  uint64_t number = ++state->completed_files;
  std::string completed = std::string(path) + "_cmplt_" + std::to_string(number);
  if (rename(path, completed.c_str()) != 0) {
    int error = errno;
    unlink(path);
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", completed, errno_text(error));
    return false;
  }
  (void)thread_number;
  // The entries are on disk: the table starts again, empty.
  table.clear_for_reuse();
  register_buffer_file(ctx, table.group_number(), table.segment_number(), completed, double(size));
  return true;
}

namespace {

void put_be(std::string& out, uint64_t value, int width) {
  for (int i = width - 1; i >= 0; i--) out.push_back(char(uint8_t(value >> (8 * i))));
}

int key_width(uint32_t largest) { return largest <= 255 ? 1 : largest <= 65534 ? 2 : 4; }
int count_width(uint64_t largest) { return largest == 0 ? 0 : largest < 65535 ? 2 : 4; }

// A buffer file being written under its working name by one thread.
struct BufferFileWriter {
  std::string path;
  int fd = -1;
  uint64_t size = 0;
};

bool open_buffer_file(thread_struct* ctx, BufferFileWriter& out, const std::string& path) {
  unsigned permissions = ctx->config ? unsigned(ctx->config->database_file_permissions) : 0644;
  out.path = path;
  out.size = 0;
  out.fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, permissions & 0666);
  if (out.fd < 0) {
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", path, errno_text(errno));
    return false;
  }
  return true;
}

void abandon_buffer_file(BufferFileWriter& out) {
  if (out.fd >= 0) close(out.fd);
  out.fd = -1;
  unlink(out.path.c_str());
}

bool append_buffer_bytes(thread_struct* ctx, BufferFileWriter& out, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t wrote = write(out.fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      int error = errno;
      abandon_buffer_file(out);
      RAISE_ERROR(ctx, "{ERROR_WRITE_SHORT}", out.path, std::to_string(bytes.size() - done), errno_text(error));
      return false;
    }
    done += size_t(wrote);
  }
  out.size += bytes.size();
  return true;
}

// Closes the file and gives it its completed name, which is returned ("" with
// the error pending on failure; the file is then gone).
std::string complete_buffer_file(thread_struct* ctx, BufferFileWriter& out) {
  int fd = out.fd;
  out.fd = -1;
  if (close(fd) != 0) {
    int error = errno;
    unlink(out.path.c_str());
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", out.path, errno_text(error));
    return "";
  }
  DatabaseWriterState* state = writer_state(ctx);
  if (!state) {
    unlink(out.path.c_str());
    return "";
  }
  std::string completed = out.path + "_cmplt_" + std::to_string(++state->completed_files);
  kill_point();
  if (rename(out.path.c_str(), completed.c_str()) != 0) {
    int error = errno;
    unlink(out.path.c_str());
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}", completed, errno_text(error));
    return "";
  }
  return completed;
}

}  // namespace

bool write_totals_to_buffer_files(thread_struct* ctx, ThreadBuffers& buffers, int group,
                                  const TotalsRecords& combinations, const IntegerLists* lists) {
  int k = combinations.k;
  size_t count = combinations.count;
  auto keys = [&](size_t n) { return combinations.key(n); };
  auto totals = [&](size_t n) -> const BufferTotals& { return combinations.totals(n); };
  if (k < 1 || k + 17 > 255) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  int segments = buffers.segments > 0 ? buffers.segments : segment_count(ctx);
  bool visitors = counting_visitors(ctx) && lists;
  // Counts above a column's largest value go in several records.
  constexpr uint64_t MOST = 0xFFFFFFFFull;
  // The combinations of each segment, in order, and what sizes its file part
  // (its columns' largest values, its records and lists): gathered in one
  // pass through the combinations in their order, so that a large table is
  // read in order once, then once more by segment to be written.
  struct Segment {
    std::vector<uint32_t> members;
    std::vector<uint32_t> largest_key;
    uint64_t hits = 0, page_views = 0, bytes = 0;
    uint32_t records = 0, list_count = 0;
  };
  std::vector<Segment> of_segment(static_cast<size_t>(segments));
  for (Segment& segment : of_segment) segment.largest_key.assign(size_t(k), 0);
  std::vector<int> key(static_cast<size_t>(k));
  for (size_t n = 0; n < count; n++) {
    const uint32_t* words = keys(n);
    for (int i = 0; i < k; i++) key[size_t(i)] = int(words[i]);
    Segment& segment = of_segment[size_t(segment_of_key(key.data(), k, segments))];
    segment.members.push_back(uint32_t(n));
    for (int i = 0; i < k; i++) segment.largest_key[size_t(i)] = std::max(segment.largest_key[size_t(i)], words[i]);
    const BufferTotals& t = totals(n);
    segment.hits = std::max(segment.hits, std::min(t.hits, MOST));
    segment.page_views = std::max(segment.page_views, std::min(t.page_views, MOST));
    segment.bytes = std::max(segment.bytes, t.bytes);
    uint64_t parts = std::max<uint64_t>(1, std::max((t.hits + MOST - 1) / MOST, (t.page_views + MOST - 1) / MOST));
    segment.records += uint32_t(parts);
    if (visitors && t.visitor_list) segment.list_count++;
  }
  // One file for the group: a file per segment would cost the file system a
  // new file for every segment of every group at every flush.
  BufferFileWriter out;
  open_buffer_file(ctx, out, std::string(xref_group_path(ctx, group)) + "/all_buf_thrd" + std::to_string(buffers.number));
  PROPAGATE(ctx, false);
  struct Part {
    int segment;
    uint64_t offset, length;
  };
  std::vector<Part> parts;
  std::string image;
  auto fail = [&]() {
    abandon_buffer_file(out);
    return false;
  };
  for (int j = 0; j < segments; j++) {
    const Segment& segment = of_segment[size_t(j)];
    const std::vector<uint32_t>& members = segment.members;
    if (members.empty()) continue;
    const std::vector<uint32_t>& largest_key = segment.largest_key;
    uint64_t hits = segment.hits, page_views = segment.page_views, bytes = segment.bytes;
    uint32_t records = segment.records, list_count = segment.list_count;
    IntegerLists written(ctx, 0);
    if (visitors) {
      written.grow_slots(ctx, list_count + 1);
      if (ctx->error_pending) return fail();
    }
    std::vector<uint8_t> widths(size_t(k + 5), 0);
    for (int i = 0; i < k; i++) widths[size_t(i)] = uint8_t(key_width(largest_key[size_t(i)]));
    widths[size_t(k + XrefTable::BYTES)] =
        uint8_t(bytes == 0 ? 0 : bytes < 65535 ? 2 : bytes <= MOST ? 4 : 8);
    widths[size_t(k + XrefTable::PAGE_VIEWS)] = uint8_t(count_width(page_views));
    widths[size_t(k + XrefTable::HITS)] = uint8_t(count_width(hits));
    widths[size_t(k + XrefTable::VISITOR_LIST)] = uint8_t(count_width(list_count));
    int length = 1;
    for (uint8_t w : widths) length += w;
    image.clear();
    image.push_back(char(k + 17));
    image.push_back(char(XrefTable::FILE_VERSION));
    image.push_back(char(k));
    image.push_back(0);
    image.push_back(0);
    put_be(image, records, 4);
    put_be(image, records, 4);
    for (uint8_t w : widths) image.push_back(char(w));
    // The records are written in place: their number and length are known.
    std::string body(size_t(records) * size_t(length), '\0');
    char* at = body.data();
    auto put = [&at](uint64_t value, int width) {
      for (int i = width - 1; i >= 0; i--) *at++ = char(uint8_t(value >> (8 * i)));
    };
    uint32_t next_list = 0;
    // The members lie scattered over the table: each record is loaded a few
    // members ahead of its writing.
    constexpr size_t AHEAD = 8;
    for (size_t m = 0; m < members.size(); m++) {
      if (m + AHEAD < members.size()) {
        // Both lines of a record that straddles two.
        const BufferTotals& ahead = totals(members[m + AHEAD]);
        __builtin_prefetch(keys(members[m + AHEAD]));
        __builtin_prefetch(&ahead.visitor_list);
      }
      uint32_t n = members[m];
      BufferTotals t = totals(n);
      uint32_t list = 0;
      if (visitors && t.visitor_list) {
        list = ++next_list;
        written.merge_list(ctx, list, *lists, t.visitor_list);
        if (ctx->error_pending) return fail();
      }
      do {
        uint64_t h = std::min(t.hits, MOST), p = std::min(t.page_views, MOST);
        *at++ = 1;
        for (int i = 0; i < k; i++) put(keys(n)[i], widths[size_t(i)]);
        put(t.bytes, widths[size_t(k + XrefTable::BYTES)]);
        put(p, widths[size_t(k + XrefTable::PAGE_VIEWS)]);
        put(0, widths[size_t(k + XrefTable::VISITORS)]);
        put(list, widths[size_t(k + XrefTable::VISITOR_LIST)]);
        put(h, widths[size_t(k + XrefTable::HITS)]);
        t.hits -= h;
        t.page_views -= p;
        t.bytes = 0;
        list = 0;
      } while (t.hits || t.page_views);
    }
    if (visitors) {
      // The lists go between the header and the entries.
      char* memory = nullptr;
      size_t size = 0;
      FILE* stream = open_memstream(&memory, &size);
      if (!stream) {
        RAISE_ERROR(ctx, "{ERROR_OUT_OF_MEMORY2}", "0", "buffer file lists");
        return fail();
      }
      bool ok = written.write(ctx, stream, "buffer lists");
      fclose(stream);
      if (ok) image.append(memory, size);
      free(memory);
      if (ctx->error_pending) return fail();
    }
    if (at != body.data() + body.size()) {
      RAISE_INTERNAL_ERROR(ctx);
      return fail();
    }
    body.append(size_t(length), '\0');
    uint64_t offset = out.size;
    if (!append_buffer_bytes(ctx, out, image) || !append_buffer_bytes(ctx, out, body)) return false;
    parts.push_back({j, offset, out.size - offset});
  }
  if (parts.empty()) {
    abandon_buffer_file(out);
    return true;
  }
  std::string completed = complete_buffer_file(ctx, out);
  PROPAGATE(ctx, false);
  if (completed.empty()) return false;
  // Hand every part over at once, so that no consolidation can remove the
  // file before the last part is on its segment's list.
  DatabaseWriterState* state = writer_state(ctx);
  PROPAGATE(ctx, false);
  auto shared = std::make_shared<SharedBufferFile>(int(parts.size()));
  bool wake;
  {
    std::lock_guard<std::mutex> hold(state->mutex);
    for (const Part& part : parts) {
      if (size_t(group) >= state->segments.size() || size_t(part.segment) >= state->segments[size_t(group)].size()) {
        // No such segment (cannot happen while the segments match the group
        // list): the part is dropped so that the file is still removed.
        shared->parts_left--;
        continue;
      }
      SegmentSlot& slot = state->segments[size_t(group)][size_t(part.segment)];
      slot.pending.push_back({completed, part.offset, part.length, double(part.length), shared});
      slot.pending_bytes += double(part.length);
      state->unconsolidated_bytes.fetch_add(double(part.length));
    }
    wake = writer_has_work(ctx, *state);
  }
  if (shared->parts_left == 0) unlink(completed.c_str());
  if (wake) state->wake.notify_all();
  return true;
}

void register_buffer_file(thread_struct* ctx, int group, int segment, const std::string& path,
                          double bytes) {
  DatabaseWriterState* state = writer_state(ctx);
  if (!state) return;
  bool wake;
  {
    std::lock_guard<std::mutex> hold(state->mutex);
    if (size_t(group) < state->segments.size() && size_t(segment) < state->segments[size_t(group)].size()) {
      SegmentSlot& slot = state->segments[size_t(group)][size_t(segment)];
      slot.pending.push_back({path, 0, UINT64_MAX, bytes, nullptr});
      slot.pending_bytes += bytes;
    }
    state->unconsolidated_bytes.fetch_add(bytes);
    wake = writer_has_work(ctx, *state);
  }
  if (wake) state->wake.notify_all();
}

// Flushes one buffer table and resizes it after the flush.
static bool flush_table(thread_struct* ctx, ThreadBuffers& buffers, int group, int segment) {
  XrefTable& table = *buffers.tables[size_t(group)][size_t(segment)];
  double before = table_bytes(table);
  append_to_buffer(ctx, table, buffers.number);
  PROPAGATE(ctx, false);
  buffers.buffered_bytes += table_bytes(table) - before;
  resize_buffer_table(ctx, buffers, table, size_t(group) * size_t(buffers.segments) + size_t(segment));
  PROPAGATE(ctx, false);
  publish_buffered_bytes(buffers);
  return true;
}

static bool flush_all_tables(thread_struct* ctx, ThreadBuffers& buffers) {
  for (size_t g = 0; g < buffers.tables.size(); g++)
    for (size_t j = 0; j < buffers.tables[g].size(); j++) {
      flush_table(ctx, buffers, int(g), int(j));
      PROPAGATE(ctx, false);
    }
  buffers.last_full_flush = process_clock();
  return true;
}

bool add_hit_to_thread_buffer(thread_struct* ctx, int group, const int* key, uint32_t hits,
                              uint32_t page_views, uint64_t bytes, int visitor,
                              const IntegerLists* other_lists, uint32_t other_slot) {
  ThreadBuffers* buffers = thread_buffers(ctx);
  PROPAGATE(ctx, false);
  return add_to_buffers(ctx, *buffers, group, key, hits, page_views, bytes, visitor, other_lists,
                        other_slot);
}

bool add_to_buffers(thread_struct* ctx, ThreadBuffers& owned, int group, const int* key,
                    uint32_t hits, uint32_t page_views, uint64_t bytes, int visitor,
                    const IntegerLists* other_lists, uint32_t other_slot) {
  ThreadBuffers* buffers = &owned;
  if (buffers->tables.empty()) {
    open_buffer_tables(ctx, *buffers);
    PROPAGATE(ctx, false);
  }
  if (group < 0 || size_t(group) >= buffers->tables.size()) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  XrefTable& first = *buffers->tables[size_t(group)][0];
  int segment = segment_of_key(key, first.key_fields(), buffers->segments);
  XrefTable& table = *buffers->tables[size_t(group)][size_t(segment)];
  // A buffer table is never grown by an insert: it is written out instead.
  if (table.entry_count() > table.growth_threshold()) {
    flush_table(ctx, *buffers, group, segment);
    PROPAGATE(ctx, false);
  }
  double before = table_bytes(table);
  unsigned char* probe = table.encode_key(ctx, key, table.key_fields());
  PROPAGATE(ctx, false);
  if (!probe) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  uint32_t entries_before = table.entry_count();
  unsigned char* entry = table.lookup_or_insert(ctx, probe, true);
  PROPAGATE(ctx, false);
  if (table.entry_count() != entries_before) {
    buffers->created_entries++;
    buffers->table_created[size_t(group) * size_t(buffers->segments) + size_t(segment)]++;
  }
  table.add_totals(ctx, entry, hits, page_views, bytes, 0);
  PROPAGATE(ctx, false);
  if (counting_visitors(ctx)) {
    if (visitor > 0) {
      table.add_visitor(ctx, entry, visitor);
      PROPAGATE(ctx, false);
    } else if (other_lists && other_slot) {
      table.merge_visitor_list(ctx, entry, *other_lists, other_slot);
      PROPAGATE(ctx, false);
    }
  }
  buffers->buffered_bytes += table_bytes(table) - before;
  const IntegerLists& lists = table.visitor_list_table();
  if (lists.memory_bytes() > lists.memory_limit) {
    flush_table(ctx, *buffers, group, segment);
    PROPAGATE(ctx, false);
  }
  int freshness = ctx->config ? ctx->config->database_freshness : 0;
  if ((freshness && process_clock() - buffers->last_full_flush > freshness) ||
      buffers->buffered_bytes > 2 * buffers->limit) {
    flush_all_tables(ctx, *buffers);
    PROPAGATE(ctx, false);
  }
  publish_buffered_bytes(*buffers);
  return true;
}

bool flush_thread_buffers(thread_struct* ctx) {
  ThreadBuffers* buffers = thread_buffers(ctx);
  PROPAGATE(ctx, false);
  flush_leaf_aggregations(ctx, *buffers);
  PROPAGATE(ctx, false);
  flush_all_tables(ctx, *buffers);
  PROPAGATE(ctx, false);
  append_raw_session_data(ctx, true);
  PROPAGATE(ctx, false);
  return true;
}

int final_write_helpers(thread_struct* ctx) {
  return ctx->config && ctx->config->database_consolidating_threads > 1 ? ctx->config->database_consolidating_threads
                                                                        : 3;
}

bool prepare_to_consolidate(thread_struct* ctx) {
  DatabaseWriterState* state = writer_state(ctx);
  PROPAGATE(ctx, false);
  std::vector<std::unique_ptr<ThreadBuffers>> taken;
  {
    std::lock_guard<std::mutex> hold(state->mutex);
    taken.swap(state->threads);
    state->buffers_generation++;
  }
  // Each thread's buffers are flushed in its name: its number names the files.
  for (auto& buffers : taken) {
    wait_for_leaf_flush(ctx, *buffers);
    PROPAGATE(ctx, false);
  }
  // The roll-ups of the final flush: (thread buffers, group) tasks, each group
  // with its own slots, taken in turn by a few threads, the longest first so
  // that the threads finish together (the largest group's roll-ups are most
  // of the work: taken in thread order, two of them could fall to one thread).
  std::vector<std::pair<ThreadBuffers*, size_t>> roll_ups;
  for (auto& buffers : taken)
    for (size_t g = 0; g < leaf_group_count(*buffers); g++) roll_ups.push_back({buffers.get(), g});
  std::stable_sort(roll_ups.begin(), roll_ups.end(), [](const auto& a, const auto& b) {
    return leaf_group_work(*a.first, a.second) > leaf_group_work(*b.first, b.second);
  });
  run_parallel_tasks(ctx, roll_ups.size(), final_write_helpers(ctx), [&roll_ups](thread_struct* own, size_t n) {
    roll_up_leaf_group(own, *roll_ups[n].first, roll_ups[n].second);
  });
  PROPAGATE(ctx, false);
  for (auto& buffers : taken) {
    finish_leaf_flush(*buffers);
    flush_all_tables(ctx, *buffers);
    PROPAGATE(ctx, false);
    write_raw_session_records(ctx, *buffers);
    PROPAGATE(ctx, false);
  }
  {
    std::lock_guard<std::mutex> hold(state->mutex);
    state->all_flushed = true;
  }
  state->wake.notify_all();
  return true;
}

double total_database_buffer_bytes(thread_struct* ctx) {
  DatabaseWriterState* state = writer_state(ctx);
  PROPAGATE(ctx, 0);
  std::lock_guard<std::mutex> hold(state->mutex);
  double total = 0;
  for (auto& buffers : state->threads) total += buffers->shown_bytes.load(std::memory_order_relaxed);
  return total;
}

// ---- Consolidation.

bool set_visitor_counts(thread_struct* ctx, XrefTable& table) {
  if (!table.in_memory()) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  int k = table.key_fields();
  const IntegerLists& lists = table.visitor_list_table();
  for (uint32_t s = 0; s < table.slot_count(); s++) {
    unsigned char* entry = table.slot_at(s);
    if (!entry[0]) continue;
    uint32_t list = table.read_record_field(entry, k + XrefTable::VISITOR_LIST);
    int64_t n = list ? lists.count_values(list) : 0;
    uint32_t old = table.read_record_field(entry, k + XrefTable::VISITORS);
    if (uint64_t(n) > old) {
      // Widening rebuilds the table slot for slot: the entry keeps its slot.
      table.add_to_record_field(ctx, entry, k + XrefTable::VISITORS, uint32_t(n - old));
      PROPAGATE(ctx, false);
    } else if (uint64_t(n) < old) {
      table.write_record_field(entry, k + XrefTable::VISITORS, uint32_t(n));
    }
  }
  return true;
}

namespace {

// A pending buffer part opened for merging: its bytes [offset, end) of fd.
struct OpenPart {
  int fd = -1;
  uint64_t end = 0;
};

struct OpenParts {
  std::vector<OpenPart> parts;
  std::vector<uint8_t> widths;  // the widest of each column in their first tables
  uint64_t records = 0;         // the entries of their first tables
  ~OpenParts() {
    for (OpenPart& part : parts)
      if (part.fd >= 0) close(part.fd);
  }
};

// pread until n bytes or the end of the file; false on a read error.
bool read_fully(int fd, unsigned char* buffer, uint64_t n, uint64_t offset, uint64_t& got) {
  got = 0;
  while (got < n) {
    ssize_t r = pread(fd, buffer + got, n - got, off_t(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) break;
    got += uint64_t(r);
  }
  return true;
}

// Opens every part and reads the header of its first flushed table (a part
// normally holds just one) for its column widths.
bool open_parts(thread_struct* ctx, XrefTable& reader, const std::vector<PendingBuffer>& files,
                OpenParts& open_files) {
  for (const PendingBuffer& file : files) {
    open_files.parts.emplace_back();
    OpenPart& part = open_files.parts.back();
    part.fd = open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (part.fd < 0 || fstat(part.fd, &info) != 0) {
      RAISE_ERROR(ctx, "{ERROR_READ_DB_FILE}", file.path);
      return false;
    }
    uint64_t size = uint64_t(info.st_size);
    part.end = file.length == UINT64_MAX || file.offset + file.length > size ? size : file.offset + file.length;
    uint64_t header_bytes;
    bool at_end;
    if (file.offset < part.end) {
      reader.read_header(ctx, part.fd, file.offset, header_bytes, at_end);
      PROPAGATE(ctx, false);
      if (!at_end) {
        open_files.records += reader.entry_count();
        int columns = reader.key_fields() + 5;
        open_files.widths.resize(size_t(columns), 0);
        for (int c = 0; c < columns; c++)
          open_files.widths[size_t(c)] = std::max(open_files.widths[size_t(c)], uint8_t(reader.width(c)));
      }
    }
  }
  return true;
}

// Grows segment before a flushed table of records is merged into it, when its
// entries and the records pass the growth threshold: to factor times what
// keeps them below it.
bool make_room(thread_struct* ctx, XrefTable& segment, uint64_t records) {
  uint64_t total = uint64_t(segment.entry_count()) + records;
  if (total <= segment.growth_threshold()) return true;
  uint64_t wanted = segment.grown_slots(total);
  if (wanted > segment.slot_count() && wanted < 0xFFFFFFFFull) {
    segment.expand_entries(ctx, 0, uint32_t(wanted));
    PROPAGATE(ctx, false);
  }
  return true;
}

// Merges the flushed tables of one buffer part, read into memory at once,
// into segment.
bool merge_buffer_part(thread_struct* ctx, XrefTable& segment, XrefTable& reader, IntegerLists& lists,
                       const PendingBuffer& file, const OpenPart& part, std::vector<unsigned char>& data,
                       const MergeSeed* seed) {
  const std::string& path = file.path;
  uint64_t size = part.end > file.offset ? part.end - file.offset : 0;
  data.resize(size_t(size));
  uint64_t got;
  if (!read_fully(part.fd, data.data(), size, file.offset, got) || got != size) {
    RAISE_ERROR(ctx, "{ERROR_READ_DB_FILE}", path);
    return false;
  }
  bool visitors = counting_visitors(ctx);
  int k = segment.key_fields();
  uint64_t at = 0;
  FILE* lists_file = nullptr;  // the visitor lists are read through a stream
  auto fail = [&]() {
    if (lists_file) fclose(lists_file);
    add_error_traceback(ctx, __FILE__, __LINE__);
    return false;
  };
  while (at < size) {
    uint64_t header_bytes;
    bool at_end;
    reader.parse_header(ctx, data.data() + at, size - at, header_bytes, at_end);
    if (ctx->error_pending) return fail();
    if (at_end) break;
    at += header_bytes;
    make_room(ctx, segment, reader.entry_count());
    if (ctx->error_pending) return fail();
    if (visitors) {
      if (!lists_file) lists_file = fopen(path.c_str(), "rb");
      if (!lists_file || fseeko(lists_file, off_t(file.offset + at), SEEK_SET) != 0) {
        RAISE_ERROR(ctx, "{ERROR_READ_DB_FILE}", path);
        return fail();
      }
      lists.read(ctx, lists_file, path.c_str());
      if (ctx->error_pending) return fail();
      long long position = ftello(lists_file);
      if (position < 0 || uint64_t(position) < file.offset + at || uint64_t(position) > part.end) {
        RAISE_ERROR(ctx, "{ERROR_BUFFER_FILE_CORRUPT}", path);
        return fail();
      }
      at = uint64_t(position) - file.offset;
    }
    size_t length = size_t(reader.entry_length());
    // With the segment's key widths the record's own key bytes are the probe.
    auto same_key_widths = [&]() {
      for (int i = 0; i < k; i++)
        if (reader.width(i) != segment.width(i)) return false;
      return true;
    };
    bool direct = same_key_widths();
    bool ended = false;
    for (;;) {
      if (at == size) {
        ended = true;  // the file ends without a terminator: nothing more
        break;
      }
      if (size - at < length) {
        RAISE_ERROR(ctx, "{ERROR_BUFFER_FILE_CORRUPT}", path);
        return fail();
      }
      unsigned char* record = data.data() + at;
      at += length;
      if (record[0] == 0) break;
      reader.convert_double_bytes(record, 1);
      uint32_t hits = reader.read_record_field(record, k + XrefTable::HITS);
      uint32_t page_views = reader.read_record_field(record, k + XrefTable::PAGE_VIEWS);
      uint64_t bytes = reader.read_record_field64(record, k + XrefTable::BYTES);
      uint32_t list = reader.read_record_field(record, k + XrefTable::VISITOR_LIST);
      const unsigned char* probe = record;
      if (!direct) {
        const std::vector<int>& key = reader.decode_key(record);
        probe = segment.encode_key(ctx, key.data(), k);
        if (!probe && !ctx->error_pending) RAISE_INTERNAL_ERROR(ctx);
        if (ctx->error_pending) return fail();
        direct = same_key_widths();  // encoding may have widened the segment's keys
      }
      if (seed && !(*seed)(ctx, segment, probe)) return fail();
      unsigned char* entry = segment.lookup_or_insert(ctx, probe, true);
      if (entry) segment.add_totals(ctx, entry, hits, page_views, bytes, 0);
      if (!ctx->error_pending && visitors && list) segment.merge_visitor_list(ctx, entry, lists, list);
      if (ctx->error_pending) return fail();
    }
    if (ended) break;
  }
  if (lists_file) fclose(lists_file);
  return true;
}

}  // namespace

bool merge_pending_buffers(thread_struct* ctx, XrefTable& target, const std::vector<PendingBuffer>& files,
                           const MergeSeed* seed, const MergeLoad* load) {
  XrefTable reader(ctx, target.segment_number(), target.group_number(), nullptr, false, false);
  PROPAGATE(ctx, false);
  OpenParts parts;
  open_parts(ctx, reader, files, parts);
  PROPAGATE(ctx, false);
  if (load && !(*load)(ctx, parts.records)) return false;
  // The target's columns are widened at once as far as the parts' values
  // require, while the table is small and widening cheap, instead of as the
  // values arrive: the merged values are at least as large, so the layout is
  // the one the merge would reach anyway.
  int k = target.key_fields();
  for (size_t c = 0; c < parts.widths.size(); c++) {
    int column = int(c);
    if (column == k + XrefTable::VISITORS) continue;  // set from the lists, not merged
    if (column == k + XrefTable::VISITOR_LIST && !counting_visitors(ctx)) continue;
    int width = parts.widths[c];
    // A value that takes this width.
    uint64_t value = width == 8 ? 8589934590ull : width == 4 ? 65535 : width == 2 ? 256 : 0;
    if (value == 0 || width <= target.width(column)) continue;
    target.widen_field(ctx, column, value);
    PROPAGATE(ctx, false);
  }
  IntegerLists lists(ctx, 0);
  std::vector<unsigned char> data;
  for (size_t n = 0; n < files.size(); n++) {
    merge_buffer_part(ctx, target, reader, lists, files[n], parts.parts[n], data, seed);
    PROPAGATE(ctx, false);
  }
  if (counting_visitors(ctx)) {
    set_visitor_counts(ctx, target);
    PROPAGATE(ctx, false);
  }
  return true;
}

bool consolidate_buffers(thread_struct* ctx, XrefTable& segment, const std::vector<PendingBuffer>& files,
                         bool rehash) {
  bool into_changes = merges_into_changes(ctx, segment, files);
  PROPAGATE(ctx, false);
  if (into_changes) {
    merge_into_changes(ctx, segment, files);
    PROPAGATE(ctx, false);
  } else {
    // The segment is loaded once the parts are open: sized for what they
    // bring, it grows (if at all) while it is read, not during the merge.
    MergeLoad load = [&segment](thread_struct* ctx, uint64_t incoming) {
      struct stat info;
      if (segment.in_memory()) return true;
      if (stat(segment.file_path().c_str(), &info) != 0) return segment.create_empty(ctx);
      return segment.read_entries(ctx, incoming) && fold_segment_changes(ctx, segment);
    };
    merge_pending_buffers(ctx, segment, files, nullptr, &load);
    PROPAGATE(ctx, false);
    if (rehash && segment.entry_count() > 0) {
      segment.expand_entries(ctx, 1, 0);
      PROPAGATE(ctx, false);
    }
    if (ctx->config && ctx->config->action == ConfigAction::ExpireDatabase) {
      int surplus = ctx->config->hash_table_surplus_factor;
      if (surplus < 0 || surplus > 9) surplus = 1;
      uint64_t wanted = (uint64_t(segment.entry_count()) * 10 + 10) / uint64_t(10 - surplus);
      segment.expand_entries(ctx, 0, uint32_t(wanted));
      PROPAGATE(ctx, false);
    }
    {
      // Queries of the group finish before the new file replaces the old one,
      // and drop their readers of it afterwards.
      GroupWriteLock replacing(field_model_of(ctx), segment.group_number());
      segment.purge_segment(ctx, true, true);
      // The segment holds its changes now (the rename came first).
      if (!ctx->error_pending) remove_segment_changes(ctx, segment);
    }
    PROPAGATE(ctx, false);
  }
  // The segment is in place: only now may its sources go.
  DatabaseWriterState* state = writer_state(ctx);
  PROPAGATE(ctx, false);
  for (const PendingBuffer& file : files) {
    state->unconsolidated_bytes.fetch_sub(file.bytes);
    // A shared file goes with the merge of its last part.
    if (file.shared && --file.shared->parts_left > 0) continue;
    if (unlink(file.path.c_str()) != 0 && errno != ENOENT) {
      RAISE_ERROR(ctx, "{ERROR_DELETE_FILE}", file.path, errno_text(errno));
      return false;
    }
    state->consolidated_files++;
  }
  return true;
}

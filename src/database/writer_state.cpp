// writer_state: the life of the database writer's shared state. See writer_state.h.
#include "database/writer_state.h"

#include <atomic>

#include "core/errors.h"
#include "core/thread_struct.h"
#include "database/field_model.h"
#include "database/raw_session_data.h"
#include "database/write_buffers.h"

namespace {
std::atomic<uint64_t> next_serial{1};
}

DatabaseWriterState::DatabaseWriterState() : serial(next_serial.fetch_add(1)) {}
DatabaseWriterState::~DatabaseWriterState() { free_raw_session_files(raw_files); }

namespace {
std::mutex make_mutex;  // the first use may come from several feeding threads
}

DatabaseWriterState* writer_state(thread_struct* ctx) {
  FieldModel* model = ctx && ctx->globals ? field_model_of(ctx) : nullptr;
  if (!model) {
    if (ctx) RAISE_INTERNAL_ERROR(ctx);
    return nullptr;
  }
  if (DatabaseWriterState* state = model->writer.load(std::memory_order_acquire)) return state;
  std::lock_guard<std::mutex> hold(make_mutex);
  if (!model->writer.load()) model->writer.store(new DatabaseWriterState, std::memory_order_release);
  return model->writer.load();
}

void free_writer_state(thread_struct* ctx) {
  FieldModel* model = ctx && ctx->globals ? field_model_of(ctx) : nullptr;
  if (!model) return;
  std::lock_guard<std::mutex> hold(make_mutex);
  delete model->writer.exchange(nullptr);
}

void discard_unwritten_hits(thread_struct* ctx) {
  FieldModel* model = ctx && ctx->globals ? field_model_of(ctx) : nullptr;
  DatabaseWriterState* state = model ? model->writer.load() : nullptr;
  if (!state) return;
  std::lock_guard<std::mutex> hold(state->mutex);
  state->segments.clear();
  state->groups_made = 0;
  state->threads.clear();
  // Threads holding a cached pointer to their buffers look them up again.
  state->buffers_generation.fetch_add(1);
}

void task_write_buffer_figures(globals_struct* task, double* memory, double* disk) {
  *memory = 0;
  *disk = 0;
  FieldModel* model = task ? field_model_of(task) : nullptr;
  if (!model) return;
  // Held while the state is read: the task may free it meanwhile.
  std::lock_guard<std::mutex> made(make_mutex);
  DatabaseWriterState* state = model->writer.load(std::memory_order_acquire);
  if (!state) return;
  *disk = state->unconsolidated_bytes.load();
  std::lock_guard<std::mutex> hold(state->mutex);
  for (auto& buffers : state->threads)
    *memory += buffers->shown_bytes.load(std::memory_order_relaxed);
}

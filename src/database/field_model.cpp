// The field model's life: made with its globals record, freed with it when that
// record owns it. No lock: a model is made and freed by its owner's thread.
#include "database/field_model.h"

#include "core/globals_struct.h"
#include "core/smalloc.h"
#include "core/thread_struct.h"
#include "database/field_roles.h"
#include "database/superitems.h"
#include "database/database_field_info.h"
#include "database/writer_state.h"
#include "database/xref_group.h"

// Each globals record gets its model, cross-reference state and field roles from one handler, and
// a second handler releases them in the opposite order. The model notes the record that made it,
// and whatever frees its memory checks that owner first, so a borrowing record just drops its
// pointer. Both counters here are shared by the process, so two models never get the same serial
// or list version.
static std::atomic<uint64_t> next_model_serial{1};
static std::atomic<uint64_t> last_database_fields_version{0};

FieldModel::FieldModel(globals_struct* o) : owner(o), serial(next_model_serial++) {
  work = new WorkRecord{new unsigned char[16](), 3};
  database_fields_changed();
}

void FieldModel::database_fields_changed() {
  // fetch_add returns the old value, hence the + 1: the first call stores 1 and the next, for
  // whichever model, stores 2. The counter can be relaxed because it only has to give unique
  // numbers. The release store is what makes the finished list visible to a thread that loads the
  // new version with acquire, so call this after the change.
  database_fields_version.store(
      last_database_fields_version.fetch_add(1, std::memory_order_relaxed) + 1,
      std::memory_order_release);
}

FieldModel::~FieldModel() {
  invalidate_superitems();
  SFREE(root_array);
  delete writer.load();
  delete[] work->block;
  delete work;
  // The vector holds raw pointers, so its fields must go before it does. It is null until loaded,
  // which the loop cannot take.
  if (database_fields)
    for (DatabaseFieldInfo* field : *database_fields) delete field;
  delete database_fields;
}

int database_field_count(globals_struct* globals) {
  if (!field_model_of(globals) || !field_model_of(globals)->database_fields) return 0;
  return int(field_model_of(globals)->database_fields->size());
}

void free_run_buffers(globals_struct* globals) {
  FieldModel* model = field_model_of(globals);
  if (model && model->owner == globals) {
    SFREE(model->root_array);
    // The destructor also hands root_array to SFREE, so the freed pointer must not stay set.
    model->root_array = nullptr;
  }
  // A null first word is taken to mean that no words are held, so a repeated call ends here.
  if (!globals->command_line_words[0]) return;
  for (char*& word : globals->command_line_words) {
    SFREE(word);
    word = nullptr;
  }
}

static void make_field_model(globals_struct* globals) {
  globals->field_model = new FieldModel(globals);
  globals->xref_state = new XrefState;
  globals->field_roles = new FieldRoles;
}

static void release_field_model(globals_struct* globals) {
  delete field_roles_of(globals);
  globals->field_roles = nullptr;
  delete xref_state_of(globals);
  globals->xref_state = nullptr;
  if (field_model_of(globals) && field_model_of(globals)->owner == globals) delete field_model_of(globals);
  globals->field_model = nullptr;
}

void install_field_model() {
  install_globals_record_handlers({make_field_model, release_field_model});
}

FieldModel* field_model_of(thread_struct* ctx) { return ctx->globals->field_model; }
FieldModel* field_model_of(globals_struct* globals) { return globals->field_model; }

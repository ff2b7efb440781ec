// The role indices of a globals record: every role unassigned (-1) at first.
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "database/field_roles.h"

namespace {
// Keeps the role tables at -1 until they are set and stamps each state of the derived roles with a
// process-wide version. Construction runs both resets, and the derived one ends by taking a
// version, so even a fresh record has a nonzero one.
std::atomic<uint64_t> last_derived_roles_version{0};
}  // namespace

FieldRoles::FieldRoles() {
  reset_entry_field_indices();
  // The reset below stops before index 28, so this loop gives entries 28 and 29 their first -1.
  for (int& index : derived_field_indices) index = -1;
  reset_derived_field_indices();
}

void FieldRoles::reset_entry_field_indices() {
  for (int& index : entry_field_indices) index = -1;
}

void FieldRoles::reset_derived_field_indices() {
  for (int i = 0; i < DERIVED_FIELD_INDICES_RESET; i++) derived_field_indices[i] = -1;
  derived_counters[0] = derived_counters[1] = 0;
  derived_roles_changed();
}

void FieldRoles::derived_roles_changed() {
  derived_roles_version.store(last_derived_roles_version.fetch_add(1, std::memory_order_relaxed) + 1,
                              std::memory_order_release);
}

FieldRoles* field_roles_of(thread_struct* ctx) { return ctx->globals->field_roles; }
FieldRoles* field_roles_of(globals_struct* globals) { return globals->field_roles; }

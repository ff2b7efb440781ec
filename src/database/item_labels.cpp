// Item labels and icons by the role of the database field.
#include "database/item_labels.h"

#include "config/date_labels.h"
#include "core/globals_struct.h"
#include "core/errors.h"
#include "database/field_roles.h"

// Picks labels and icons by comparing a field number with entry_field_indices. The field >= 0 test
// comes first in both functions, so a negative field matches no role, even one whose own index is
// negative; such an item keeps its text as label and gets the plain file icon.
void format_item_label(sstring& out, thread_struct* ctx, int field, const sstring& item) {
  const int* roles = field_roles_of(ctx)->entry_field_indices;
  if (field >= 0 && field == roles[date_time_database_field]) {
    out = format_date_item_label(ctx, item);
    PROPAGATE(ctx);
  } else if (field >= 0 && field == roles[host_database_field]) {
    out = format_host_item_label(item);
  } else {
    out = item;
  }
}

void item_icon_name(sstring& out, thread_struct* ctx, int field, const sstring& item) {
  bool directory = field >= 0 && field == field_roles_of(ctx)->entry_field_indices[page_database_field] &&
                   item.ends_with('/');
  out = directory ? "dir.gif" : "file.gif";
}

sstring format_host_item_label(const sstring& item) {
  if (item.empty()) return sstring("entire network");
  if (item == ".ipnumberonly") return sstring("IP numbers");
  return item;
}

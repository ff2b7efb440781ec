// page_descriptor: construction, copies, comparison and text form of page
// descriptors. A descriptor owns its limits and is used by one thread at a
// time, so nothing here locks.
#include "database/page_descriptor.h"

#include <string>

#include "core/errors.h"
#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/field_model.h"

// Keeps one heap-allocated limit per database field, indexed by field number, in a vector whose
// length is fixed at construction. The constructors that take a context first limit each field to
// item 1, and two of them then swap in their own limits through set_field_limit, which frees the
// limit it replaces. Copying and assigning duplicate the limits, so that each destructor can
// delete its own.
PageDescriptor::PageDescriptor(thread_struct* ctx) : owner(ctx) {
  int count = database_field_count(ctx->globals);
  for (int field = 0; field < count; field++)
    limits.push_back(FieldLimit::FieldLimit_item(ctx, field, 1));
}

PageDescriptor::PageDescriptor(thread_struct* ctx, const int* items) : PageDescriptor(ctx) {
  for (int field = 0; field < field_count(); field++)
    set_field_limit(field, FieldLimit::FieldLimit_item(ctx, field, unsigned(items[field])));
}

// With n = 2 and four fields on both sides, fields 0 and 1 get copies of other's limits and fields
// 2 and 3 stay at item 1. The three bounds keep the loop inside both vectors when the field counts
// differ.
PageDescriptor::PageDescriptor(thread_struct* ctx, int n, const PageDescriptor& other)
    : PageDescriptor(ctx) {
  for (int field = 0; field < n && field < field_count() && field < other.field_count(); field++)
    set_field_limit(field, other.limits[field]->copy());
}

PageDescriptor::PageDescriptor(const PageDescriptor& other) : owner(other.owner) {
  for (const FieldLimit* limit : other.limits) limits.push_back(limit->copy());
}

PageDescriptor::~PageDescriptor() {
  for (FieldLimit* limit : limits) delete limit;
}

// The old limit is deleted first, so limit must not be the one this field already holds.
void PageDescriptor::set_field_limit(int field, FieldLimit* limit) {
  delete limits[field];
  limits[field] = limit;
}

void PageDescriptor::set_field_limit_pattern(int field, const char* text) {
  set_field_limit(field, FieldLimit::FieldLimit_pattern(owner, field, text));
  PROPAGATE(owner);
}

void PageDescriptor::assign(const PageDescriptor& other) {
  if (&other == this) return;
  for (int field = 0; field < field_count() && field < other.field_count(); field++)
    set_field_limit(field, other.limits[field]->copy());
}

bool PageDescriptor::equals(const PageDescriptor& other) const {
  if (field_count() != other.field_count()) return false;
  for (int field = 0; field < field_count(); field++)
    if (!limits[field]->equals(*other.limits[field])) return false;
  return true;
}

sstring PageDescriptor::as_text() const {
  std::string text;
  for (const FieldLimit* limit : limits) {
    sstring part = limit->descriptor_text();
    PROPAGATE(owner, sstring());
    text += part.c_str();
    // The last limit gets a comma too; parse_page_descriptor copes, because it stops once the rest
    // of the text is empty.
    text += ',';
  }
  return sstring(text.c_str(), int(text.size()));
}

void PageDescriptor::trace(DebugCategory category) const {
  // Summaries are built just for a category that has a stream, so tracing a hidden one costs
  // little and cannot raise an error from summary_text.
  if (!debug_stream(owner, category)) return;
  std::string text = "[";
  for (size_t i = 0; i < limits.size(); i++) {
    if (i) text += ", ";
    sstring summary = limits[i]->summary_text();
    PROPAGATE(owner);
    text += summary.c_str();
  }
  text += "]\n";
  write_debug_line(owner, category, text.c_str());
}

PageDescriptorOwner make_page_descriptor(thread_struct* ctx) {
  return PageDescriptorOwner(new PageDescriptor(ctx), [](PageDescriptor* page) { delete page; });
}

// page_descriptor: construction and limit replacement of page descriptors. A
// descriptor owns its limits and is used by one thread at a time, so nothing
// here locks.
#include "database/page_descriptor.h"

#include "database/field_limit.h"
#include "core/globals_struct.h"
#include "core/errors.h"
#include "core/thread_struct.h"
#include "database/field_model.h"

PageDescriptor::PageDescriptor(thread_struct* ctx) : owner(ctx) {
  int count = database_field_count(ctx->globals);
  for (int field = 0; field < count; field++)
    limits.push_back(FieldLimit::FieldLimit_item(ctx, field, 1));
}

PageDescriptor::~PageDescriptor() {
  for (FieldLimit* limit : limits) delete limit;
}

void PageDescriptor::set_field_limit(int field, FieldLimit* limit) {
  delete limits[field];
  limits[field] = limit;
}

void PageDescriptor::set_field_limit_pattern(int field, const char* text) {
  set_field_limit(field, FieldLimit::FieldLimit_pattern(owner, field, text));
  PROPAGATE(owner);
}

PageDescriptorOwner make_page_descriptor(thread_struct* ctx) {
  return PageDescriptorOwner(new PageDescriptor(ctx), [](PageDescriptor* page) { delete page; });
}

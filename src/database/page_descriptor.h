// page_descriptor: PageDescriptor, the state of one report page: one FieldLimit
// per database field, owned by the descriptor. A descriptor belongs to the
// thread context that made it (or to the configuration record it is stored in,
// used by that record's thread); no lock.
#pragma once

#include <vector>

#include "config/config_struct.h"
#include "core/sstring.h"

struct thread_struct;
class FieldLimit;

class PageDescriptor {
 public:
  // Every database field of ctx's field model limited to its root, item 1.
  explicit PageDescriptor(thread_struct* ctx);
  ~PageDescriptor();
  PageDescriptor(const PageDescriptor&) = delete;
  PageDescriptor& operator=(const PageDescriptor&) = delete;

  int field_count() const { return int(limits.size()); }
  // The field's limit, still owned by the descriptor.
  FieldLimit* field_limit(int field) { return limits[field]; }
  // Replaces the field's limit by limit, which the descriptor takes, and
  // destroys the old one.
  void set_field_limit(int field, FieldLimit* limit);
  // Replaces the field's limit by one built from limit text
  // (FieldLimit::FieldLimit_pattern); the new limit is stored even when its
  // construction left an error pending.
  void set_field_limit_pattern(int field, const char* text);

  thread_struct* owner;

 private:
  std::vector<FieldLimit*> limits;
};

// A new unlimited descriptor of ctx's database fields, held the way the
// configuration record keeps its descriptors.
PageDescriptorOwner make_page_descriptor(thread_struct* ctx);

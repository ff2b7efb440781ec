// page_descriptor: PageDescriptor, the state of one report page: one FieldLimit
// per database field, owned by the descriptor; its text form and its
// comparison. A descriptor belongs to the thread context that made it (or to
// the configuration record it is stored in, used by that record's thread); no
// lock.
#pragma once

#include <vector>

#include "config/config_struct.h"
#include "core/debug_output.h"
#include "core/sstring.h"

struct thread_struct;
class FieldLimit;

class PageDescriptor {
 public:
  // Every database field of ctx's field model limited to its root, item 1.
  explicit PageDescriptor(thread_struct* ctx);
  // Field i limited to items[i]; items holds one number per database field.
  // An item 0 leaves that field's limit empty with {ERROR_INTERNAL_MISC}
  // pending.
  PageDescriptor(thread_struct* ctx, const int* items);
  // Unlimited, then the limits of other's first n fields copied.
  PageDescriptor(thread_struct* ctx, int n, const PageDescriptor& other);
  // A deep copy, owned by other's thread.
  PageDescriptor(const PageDescriptor& other);
  ~PageDescriptor();
  PageDescriptor& operator=(const PageDescriptor&) = delete;

  int field_count() const { return int(limits.size()); }
  // The field's limit, still owned by the descriptor.
  FieldLimit* field_limit(int field) { return limits[field]; }
  const FieldLimit* field_limit(int field) const { return limits[field]; }
  // Replaces the field's limit by limit, which the descriptor takes, and
  // destroys the old one.
  void set_field_limit(int field, FieldLimit* limit);
  // Replaces the field's limit by one built from limit text
  // (FieldLimit::FieldLimit_pattern); the new limit is stored even when its
  // construction left an error pending.
  void set_field_limit_pattern(int field, const char* text);
  // Every limit replaced by a copy of other's limit of the same field (both
  // describe the same fields).
  void assign(const PageDescriptor& other);
  // Same number of fields and every limit equal (FieldLimit::equals).
  bool equals(const PageDescriptor& other) const;
  // Each limit's descriptor text followed by ",": "*1,*5;*7,*1," for three
  // fields, the second limited to items 5 and 7. Empty with the error pending
  // on failure.
  sstring as_text() const;
  // "[" + each limit's summary, separated by ", ", + "]" on the debug stream of
  // category, when that category is shown.
  void trace(DebugCategory category) const;

  thread_struct* owner;

 private:
  std::vector<FieldLimit*> limits;
};

// A new unlimited descriptor of ctx's database fields, held the way the
// configuration record keeps its descriptors.
PageDescriptorOwner make_page_descriptor(thread_struct* ctx);

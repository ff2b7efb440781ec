// requester_record: see requester_record.h.
#include "core/requester_record.h"

#include "core/thread_struct.h"

// Both overloads follow ctx->requester, which must be set before either is called.
RequesterRecord& requester_record(thread_struct* ctx) { return *ctx->requester; }
const RequesterRecord& requester_record(const thread_struct* ctx) { return *ctx->requester; }

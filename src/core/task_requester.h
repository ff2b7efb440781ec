// Who a unit of work runs for, and the key of a background task's status page.
#pragma once

#include "core/sstring.h"

// A background task's status page is keyed by its globals_struct's task_id: a
// random number, so that requests can neither guess a task nor learn an address.
using TaskId = unsigned long;

// Who a unit of work runs for, as authentication decided it: an administrator
// (administrator login, trusted host), or the login session named by the MD5
// digest of its token. A browser request with neither is nobody's.
struct TaskRequester {
  int administrator = 0;
  sstring session;  // MD5 hex of the login session's token; empty without one
};
// The engine's own access to a page it has just stored.
inline TaskRequester engine_requester() { return TaskRequester{1, sstring()}; }
// Whether requester may see the status of, or cancel, the task started by
// owner: an administrator always, otherwise only the same login session.
bool requester_may_reach(const TaskRequester& requester, const TaskRequester& owner);

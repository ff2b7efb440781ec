// task_requester: see task_requester.h.
#include "core/task_requester.h"

// Administrators pass; otherwise sessions must match and be non-empty, since two empty ones
// compare equal.
bool requester_may_reach(const TaskRequester& requester, const TaskRequester& owner) {
  if (requester.administrator) return true;
  return !requester.session.empty() && requester.session == owner.session;
}

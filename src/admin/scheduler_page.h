// scheduler_page: the administrator's page of scheduled actions, its form and
// the editor rows of one ScheduledItem. The page edits a working copy of the
// schedule that the tree editor borrows for the request; the copy replaces
// the schedule and the file `schedule` only when a form posted with the
// login's anti-forgery token changed it. Reading, applying and writing happen
// under scheduler_lock and the schedule's lock file (LogAnalysisInfo/
// ScheduleLock), so neither the periodic pass nor another process (a CGI run,
// a -scheduler run) rewrites the list meanwhile.
#pragma once

#include <vector>

class TreeObject;
struct thread_struct;

// The working copy of the schedule (ScheduledItems) that the tree editor
// edits during this thread's request of the scheduler page; null outside one.
std::vector<TreeObject*>* scheduled_actions_being_edited();
// The scheduled action's own part of its editor row; error pending on failure.
void write_scheduled_action_row(thread_struct* ctx, TreeObject& element, int index);

// The scheduler page: the administrator only (others get the login page).
// Applies the posted editor form (a POST with the anti-forgery token), saves
// the schedule when it changed, then writes the page, or the main menu for
// "cgionly_schedmainmenu". Ends the run with NO_ERROR_EXIT, or the error of
// a failed step ({ERROR_FORM_TOKEN} for an editor form without the token).
void write_scheduler_page(thread_struct* ctx);

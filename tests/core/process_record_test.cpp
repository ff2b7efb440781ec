// The process record's status-page store: pages replaced and copied, and who
// may reach them.
#include "core/process_record.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/page_buffer.h"
#include "core/thread_struct.h"
#include "test_context.h"

namespace {

// A task id of the store's own, whose page goes with the test that stored it.
struct StoredTask {
  // Drawn anew for each object, so that cases in a loop do not share an entry.
  TaskId id = random_record_id();
  ~StoredTask() {
    ProcessRecord& process = process_record();
    // Held from the lookup to the erase, so that the iterator and the page stay valid against
    // other users of the same lock.
    MutexLockHolder hold(test_context(), &process.status_lock);
    auto entry = process.status_pages.find(id);
    // Nothing to clean up if the test ended before it stored a page.
    if (entry == process.status_pages.end()) return;
    // The map holds a plain pointer: erasing the entry alone would leak the page.
    delete entry->second.page;
    process.status_pages.erase(entry);
  }
};

TEST(StatusPageStore, PagesAreReplacedAndCopied) {
  thread_struct* ctx = test_context();
  StoredTask task;
  sstring content_type = "unchanged";
  // An unknown id gives null and leaves the caller's content type as it was.
  EXPECT_EQ(copy_status_page(ctx, task.id, content_type, engine_requester()), nullptr);
  EXPECT_EQ(content_type, "unchanged");

  PageBuffer* first = new PageBuffer(ctx, 100);
  first->append("old page");
  // The store owns the page from here on, so the test neither deletes it nor uses it after the
  // next store under the same id.
  store_status_page(ctx, task.id, first, TaskRequester());
  PageBuffer* second = new PageBuffer(ctx, 100);
  second->append("a,b\n");
  second->content_type = "text/csv";
  store_status_page(ctx, task.id, second, TaskRequester());  // the first is destroyed (checked by ASan)

  char* copy = copy_status_page(ctx, task.id, content_type, engine_requester());
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "a,b\n");
  EXPECT_EQ(content_type, "text/csv");
  // The copy belongs to the caller and comes from malloc, so it is released with free, not delete.
  free(copy);
}

TEST(StatusPageStore, PageReachesOnlyItsStarterOrAnAdministrator) {
  thread_struct* ctx = test_context();
  // The first member is nonzero for an administrator, the second is the session.
  const TaskRequester starter{0, "5f2b51ca2fdc5baa31ec02e002f69aec"};
  // Two requesters without a session look alike, yet the table expects no match between them: a
  // page without an owner is for administrators only.
  const TaskRequester nobody;
  const struct {
    const char* label;
    TaskRequester owner, requester;
    bool reaches;
  } cases[] = {
      {"the starting session", starter, starter, true},
      {"another session", starter, {0, "0cc175b9c0f1b6a831c399e269772661"}, false},
      {"an administrator", starter, {1, "92eb5ffee6ae2fec3ad71c777531578f"}, true},
      {"no session", starter, nobody, false},
      {"a task of nobody, asked by nobody", nobody, nobody, false},
      {"a task of nobody, asked by an administrator", nobody, engine_requester(), true},
      {"an administrator's task, asked by a viewer session", {1, starter.session}, {0, "x"}, false},
  };
  for (const auto& c : cases) {
    // Inside the loop, so each case's page is removed before the next case starts.
    StoredTask task;
    PageBuffer* page = new PageBuffer(ctx, 100);
    page->append("page");
    store_status_page(ctx, task.id, page, c.owner);
    sstring content_type = "unchanged";
    char* copy = copy_status_page(ctx, task.id, content_type, c.requester);
    EXPECT_EQ(copy != nullptr, c.reaches) << c.label;
    // Refused looks exactly like an unknown id.
    if (!c.reaches) {
      EXPECT_EQ(content_type, "unchanged") << c.label;
    }
    // A refused copy is null, which free accepts.
    free(copy);
    // The bare rule is checked against the same table, so the store and requester_may_reach cannot
    // drift apart unnoticed.
    EXPECT_EQ(requester_may_reach(c.requester, c.owner), c.reaches) << c.label;
  }
}

}  // namespace

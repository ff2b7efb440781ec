// calendar_page: the body of a "calendar" element: the months of the
// database, each day with data linked to the page of that day. Calling unit
// of work only.
#pragma once

struct thread_struct;
class PageDescriptor;

// Errors stay pending.
void generate_calendar(thread_struct* ctx, PageDescriptor* page);

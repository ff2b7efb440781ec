// session_views: the bodies of the "sessions_summary" and "session_paths"
// elements, written from the session information of the page. Calling unit of
// work only.
#pragma once

struct thread_struct;
class PageDescriptor;

// Errors stay pending.
void generate_sessions_summary(thread_struct* ctx, PageDescriptor* page);
void generate_session_paths(thread_struct* ctx, PageDescriptor* page);

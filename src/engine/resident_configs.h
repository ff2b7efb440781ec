// resident_configs: in the built-in web server, requests for the same profile
// that run at the same time share one loaded field model instead of loading
// it again. The list and every entry's count of users are guarded by this
// module's resident_lock (records are destroyed after it is released).
// A shared field model stays alive until its owner and every request that
// adopted it have ended.
#pragma once

#include "core/sstring.h"

struct thread_struct;
struct globals_struct;

// For a request whose profile has been read: adopts the field model of a
// resident entry of the same profile that is still valid (no forced reload,
// the profile file and the database's config file unchanged, an action that
// leaves the database alone), or makes this request's own records the entry
// of its profile. Nothing for a request without a profile, a status-page
// request, or when max_resident_configurations is 0 (the request is only
// pinned). Errors follow the error convention.
void open_resident_configuration(thread_struct* ctx);

// At the end of a command request: gives back an adopted field model and
// destroys the request's globals and configuration records, now or, when
// other requests still use the field model they own, when the last of those
// ends. ctx itself stays; the caller deletes it.
void release_resident_configuration(thread_struct* ctx);

// The owner's globals record of profile's listed entry, or null.
globals_struct* find_resident_configuration(thread_struct* ctx, const sstring& profile);
// Requests now using the entry of profile besides its owner (-1: no entry).
int resident_configuration_users(const sstring& profile);

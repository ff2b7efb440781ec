// database_info_page: what a profile's database holds and how large it is,
// for the administrator: the profile's name and database fields, whether the
// database is built, its earliest and latest day, when the log data last
// changed, the sizes of the database's parts, of what is held in memory and
// of its folder on disk, and the direct address of the profile's reports.
// Reads the loaded profile and its database (shared lock, released at the end
// of the run); writes nothing.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;

// The bytes a folder takes on disk, as du counts them: the blocks of the
// folder and of everything below it, each file once however many links it
// has, links not followed. 0 for a folder that cannot be read.
int64_t folder_disk_usage(const sstring& folder);

// The page of the loaded profile (config_name): the administrator only
// (others get the login page). Its scan button (cgionly_scanlogsource,
// posted with the login's anti-forgery token) first reads the whole log
// source as a build would, adding nothing anywhere, and the page then starts
// with what the scan found: the files the source matches (size, last
// change), the entries read and accepted, each database field's deepest
// level. Ends the run with NO_ERROR_EXIT, or the error of a failed step
// ({ERROR_PROFILE_NAME} without a valid profile, an error of the scan).
void generate_database_info_page(thread_struct* ctx);

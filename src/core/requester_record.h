// requester_record: RequesterRecord, who the request a thread serves comes
// from, as authentication decided it (access/requester fills it; the
// request rules and the pages read it). Belongs to its thread context: one
// thread, no lock.
#pragma once

#include <vector>

#include "core/sstring.h"

struct thread_struct;

struct RequesterRecord {
  int authenticated = 0;        // the requester is decided; later calls return at once
  int admin_authenticated = 0;  // the requester is the administrator
  int login_page_shown = 0;     // the request got the login page
  int admin_login_requested = 0;  // an administrative page asked for the login
  sstring authenticated_user;   // "default_admin", "default_viewer" or an external user
  sstring admin_password_digest;  // the content of AdminPassword
  sstring session_token;        // the request's login session; empty without one
  std::vector<sstring> allowed_profiles;  // profiles this requester may use
  // The browser request is a POST from this server's own origin that carries
  // its login's anti-forgery token (access/form_token decides it before
  // any of the request's text runs): only such a request changes state
  // (config/request_rules).
  int state_change_request = 0;
};

// The requester of the request ctx serves.
RequesterRecord& requester_record(thread_struct* ctx);
const RequesterRecord& requester_record(const thread_struct* ctx);

// syslog_header: the header of a line that a syslog daemon wrote in the
// RFC 5424 layout ("<PRI>1 TIMESTAMP HOST APP PROCID MSGID SD MSG"), turned
// into the classic layout that the syslog-carried formats read
// ("TIMESTAMP HOST APP[PROCID]: MSG"). The formats share one expression for
// the time stamp and number their fields by the groups of their expressions,
// so the header's separate APP and PROCID columns are read by rewriting the
// line once where it is read, not by a second expression per format. No
// shared state.
#pragma once

#include <cstddef>

// When line[0, length) starts with a whole RFC 5424 header with a time stamp,
// rewrites it in place into the classic layout: the time stamp, the host, the
// application with its process id in brackets (left out when "-") and ": ",
// then the message (a leading byte-order mark dropped); the priority, version,
// message id and structured data are left out. The new length, never longer,
// NUL-terminated; any other line stays as it is (its length returned).
size_t classic_syslog_header(char* line, size_t length);

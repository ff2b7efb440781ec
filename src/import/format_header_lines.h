// format_header_lines: the lines inside a log that announce its layout (W3C
// "#Fields:", Netscape "format=", WebSTAR "!!LOG_FORMAT", Firewall-1 "num;")
// and what they do to the profile: log fields defined at the positions the
// line names, the runtime date and time formats, separator and bracket rule,
// and the field machinery brought up to date. Works on the calling context's
// configuration record and its globals record's LogFormatState; no lock (the
// read loop's thread owns both while it reads). Field names taken from a log
// are outside input: only a safe character set, a bounded length and a
// bounded number of them ever reach the profile.
#pragma once

#include <string_view>

struct thread_struct;

enum class FormatHeaderKind { none, webstar, netscape, w3c, fw1 };

// Most tokens one header line may name, and most log fields a profile may
// reach through header lines; beyond either the line is refused with
// {ERROR_TOO_MANY_HEADER_FIELDS}.
constexpr int MAX_HEADER_LINE_FIELDS = 256;
constexpr int MAX_HEADER_LOG_FIELDS = 1000;
// Longest field name a header line may define ({ERROR_HEADER_FIELD_NAME_TOO_LONG}).
constexpr int MAX_HEADER_FIELD_NAME_LENGTH = 100;

// The kind of header line that line is: "!!LOG_FORMAT", "format=", "#Fields:"
// or "# Date" TAB "Time", "num;" at its start; none for any other line.
FormatHeaderKind format_header_kind(std::string_view line);

// The read loop's entry point, called for every line of a log before it
// becomes an entry (line without its line end; a CR before it is ignored).
// A W3C "#Date: " line is remembered for the fields of later header lines and
// gives false, like every line that is no header; so does every line while
// ignore_format_lines is on. A header line gives true: the profile's log
// fields now follow it (new fields may have been appended: entries grow their
// slots with LogEntry::ensure_field_slots), and the line is no log entry.
// The same header line as the last one applied in this log is not applied
// again. Errors stay pending (the result is then true).
bool take_format_header_line(thread_struct* ctx, std::string_view line);
// Whether the log read last holds a log field of type: one derived from
// others, or one its lines give. Once a header line named the log's fields, a
// field of the format that the line did not name (left at position 0) is not
// in the log.
bool log_holds_field_type(thread_struct* ctx, const char* type);
// Forgets the "#Date: " date and the last header line; the read loop calls it
// when a new log begins.
void begin_log_format_headers(thread_struct* ctx);

// Defines the log fields named by one header line of the given kind (see
// take_format_header_line). Errors stay pending.
void parse_log_format_header(thread_struct* ctx, std::string_view line, FormatHeaderKind kind);

// Places one log field at (index, subindex): every other field read from that
// position is moved to 0/0, the name is replaced by its FIELD_NAME_ language
// text when the module has one, and the field is made or updated.
void define_log_field(thread_struct* ctx, const char* name, const char* type, int index,
                      int subindex, const char* dividers, bool left_to_right,
                      bool leading_divider, bool case_sensitive);

// After the log fields changed: the derived log fields, the session fields a
// session-tracking profile needs, the database fields' log-field indices and
// roles, and the line parser's position map are brought up to date.
void fix_up_log_fields(thread_struct* ctx);

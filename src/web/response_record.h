// response_record: ResponseRecord, how one unit of work answers: whether a
// browser waits for its pages, where they go (the built-in server's
// connection, a capture buffer) and how far the response has got. Hangs on its
// globals record beside the request record (made and freed with it by the
// handlers install_request_record installs); one unit of work, one thread, no
// lock. Code below the web layer reads the few flags it acts on through
// response_mode (core/request_values.h).
#pragma once

class PageBuffer;
struct globals_struct;
struct thread_struct;

struct ResponseRecord {
  int browser_mode = 0;            // the unit of work answers a browser
  int live_output = 1;             // pages go to a browser
  int web_server_mode = 0;         // output goes to the request's connection
  int web_request = 0;             // a request of the built-in web server
  PageBuffer* capture_buffer = nullptr;  // response text goes here while set
  int response_started = 0;        // a response header was written
  int response_ended = 0;          // end_response has run
  int pages_ended = 0;             // responses ended so far
  int server_push = 0;             // old Netscape: pages are parts of one response
  int push_header_pending = 1;     // the multipart header is still to be sent
  int msie_browser = 0;
  int posted_parameter_count = 0;  // parameters read from a CGI POST body
};

// The record of ctx's (or globals') unit of work.
ResponseRecord& response_record(thread_struct* ctx);
ResponseRecord& response_record(globals_struct* globals);
const ResponseRecord& response_record(const globals_struct* globals);

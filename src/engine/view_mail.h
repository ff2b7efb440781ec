// Mailed report views: the send_view_by_email action, the MIME message of a
// view (an HTML part and one part per GIF image, all Base64, lines of 72
// characters) and the Base64 encoder. The image parts of the view being mailed
// live in the unit of work's EngineRun (mail_image_parts) for the length
// of the action only; one thread per unit of work, so no lock. Header values
// never carry a line break; recipients and sender come only from the profile.
#pragma once

#include <cstdio>

#include <string>

#include "core/sstring.h"

struct thread_struct;
class PageBuffer;

// Base64 (RFC 2045) of the bytes: lines of 72 characters, each ended by CRLF,
// the last one included. Nothing at all for no bytes but the final CRLF.
void base64_encode_bytes(const char* data, size_t length, PageBuffer* out);
// The same for the rest of an open file. A read error raises {ERROR_READ_FILE}
// naming path and returns false; the output then holds a partial encoding.
bool base64_encode_file(thread_struct* ctx, FILE* file, const char* path, PageBuffer* out);

// A header value as it may travel in any mail: line breaks become blanks, and
// a text with a byte outside ASCII becomes UTF-8 encoded words (RFC 2047:
// "=?UTF-8?B?...?=", whole characters, each word on a folded line of its
// own). Empty with the error pending when memory fails.
std::string mail_header_text(thread_struct* ctx, const char* text);

// Appends the part of the GIF file, known as name, to the image parts of the
// view being mailed, unless it is there already; its Content-Id is
// mail_image_content_id(name), which the page's tags name. The image writers
// of the pages call it (as the installed mail image attacher) once the file
// is on disk. A file that cannot be opened or read raises {ERROR_READ_FILE}.
// Nothing when no view is being mailed.
void add_mime_image_part(thread_struct* ctx, const sstring& gif_path, const sstring& name);

// The whole message of a view whose page is html and whose image parts are
// image_parts, with headers from the profile's options.
sstring view_mail_message(thread_struct* ctx, const char* html, const char* image_parts);

// Mails the view page html with the collected image parts to
// view_email_address; send_view_by_email calls it once the view is rendered.
void mail_view_page(thread_struct* ctx, const char* html);

// The action send_view_by_email: checks the mail options, renders the view
// and mails it, then writes the confirmation page of a web request.
void send_view_by_email(thread_struct* ctx);

// The view is mailed to the profile's addresses only: the checks of
// send_view_by_email before anything else is done.
void check_view_mail_options(thread_struct* ctx);

// The skeleton every page of the engine shares: the document type, the head
// with its title, the body, the administrative title bar; and the table of the
// fixed pages (protocol answers, Cancel answers, the unknown progress page).
// The title bar is drawn by the administration pages, which install it once at
// start-up, before any thread runs; until then pages go without it.
#pragma once

#include <string_view>

#include "core/sstring.h"
#include "web/html_writer.h"

struct thread_struct;

// The document type line of every page.
inline constexpr char HTML_DOCTYPE[] =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n";

// The administrative title bar: writes the bar of a page titled title (an
// expanded text) to the page sink.
using AdminTitleBarWriter = void (*)(thread_struct* ctx, const char* title);
void install_admin_title_bar(AdminTitleBarWriter writer);
// The installed writer, or null.
AdminTitleBarWriter installed_admin_title_bar();

enum class TitleBar { None, Admin };

// Writes the HTML response header, the document type, the head whose title is
// the expansion of title_template (a template of this program, never a value),
// the opening body tag and, with TitleBar::Admin, the title bar when one is
// installed; status is the HTTP status line's text. The pending error on a
// failed header or expansion.
void begin_html_page(thread_struct* ctx, const char* title_template, TitleBar bar,
                     const char* status = "200 OK");
// Writes the end of the body and of the document and ends the response; the
// pending error when the page could not be sent.
void end_html_page(thread_struct* ctx);
// Writes before, the expansion of text_template (a language text of this
// program: markup it holds stays markup), then after. Error pending on failure.
void write_expanded_between(thread_struct* ctx, html::Raw before, const char* text_template,
                            html::Raw after);

// Sets the language variable name of ctx to text (from a profile, a log or a
// request) as it is to be shown in a page: HTML-escaped and never expanded as a
// template. Error pending on failure.
void set_html_text_variable(thread_struct* ctx, const char* name, const sstring& text);

// The hidden field with the login's anti-forgery token (the request's
// form_token), in every form that changes something; nothing while the
// request has no token.
void write_form_token_field(thread_struct* ctx);

// A button that posts to action (an address of this program) with the
// request's token: what changes something is never a link, which any page
// could make a browser follow. label_template is this program's own text.
// Must not stand inside another form. Error pending on a failed expansion.
void write_post_button(thread_struct* ctx, std::string_view action, const char* label_template);

// The way back from a page: a link to the page of profile (its "open"
// page), or with an empty profile to the Administrative Menu. Error pending
// on a failed expansion.
void write_back_link(thread_struct* ctx, const sstring& profile);
// write_back_link to the profile of the request (its rfcf, else the
// configuration's name).
void write_back_to_profile_link(thread_struct* ctx);

// Pages whose bytes never change. Their bodies are fixed markup; the progress
// page of an unknown task is a template of language texts.
enum class FixedPage {
  NoHostHeader,        // an HTTP/1.1 request without Host
  MisdirectedRequest,  // a Host that names another server
  RequestTooLarge,     // a request over the server's buffer
  BadRequest,          // a request that is no HTTP
  InternalError,       // a request that ended without any answer
  ProgressNotFound,    // the status page of a task that does not exist (a template)
  OperationCancelled,  // Cancel of a running task
  NoSuchThread,        // Cancel of a task that does not exist
};
const char* fixed_page(FixedPage page);

// report_links: every link from a report page to a report page: make_link (a
// URL of this engine whose query names the profile, the page's filters and
// the view; or, in the static export, the name of the page's file, queued for
// the export), make_field_link, optimize_item_limit and has_live_links.
// Reads the calling unit of work's records; the static export's page lists
// live in its ReportPageState. No lock.
#pragma once

#include <string>

#include "core/sstring.h"

struct thread_struct;
class PageDescriptor;

// What a link is for: a control of the page itself (sidebar, menus, toggles,
// bookmark) or a way into the data (zoom links, calendar days, graph bars).
enum class LinkKind { Control, Data };

struct ReportLink {
  sstring url;    // the href value (unescaped: write it as an attribute); empty: no link
  sstring label;  // plain text of the target's limit on the link field, or empty
};

// The link to the page of target shown in view (-1: no view; the link then
// names neither filters nor a view) with the further query words of extra
// ("gb+t": words joined by "+", each of this program's own making) and the
// fragment anchor (null for none). Every word of the query is percent-encoded
// (RFC 3986 unreserved bytes only), so no profile name, filter text or item
// can add words of its own. Online links name the profile the page works on;
// a mailed view's links start at running_statistics_url (no links without
// one); offline links name the profile by config_name. Errors stay pending
// (the result is then unspecified).
ReportLink make_link(thread_struct* ctx, const PageDescriptor& target, int view, const char* extra,
                     const char* anchor, LinkKind kind);

// The link to the first view whose only element shows field; without one an
// empty url and the label of target's limit on the field. field -1: empty.
ReportLink make_field_link(thread_struct* ctx, const PageDescriptor& target, int field,
                           const char* extra, const char* anchor, LinkKind kind);

// Narrows page's limit on field through every level where a single item holds
// data (force: also from the field's base item). Texts of the thread's
// temporary pools that the caller holds stay valid. Errors stay pending.
void optimize_item_limit(thread_struct* ctx, PageDescriptor* page, int field, bool force);

// Whether links of the page being written reach a running engine: online, or a
// mailed view with running_statistics_url.
bool has_live_links(thread_struct* ctx);

// The static export's file name of the page of target in view: 20 hexadecimal
// digits of the MD5 of its filters text and view, then ".html".
sstring static_page_name(thread_struct* ctx, const PageDescriptor& target, int view);

// The first words of the filters editors' addresses.
constexpr const char* FILTERS_EDITOR_WORD = "editfilters";
constexpr const char* SESSION_FILTERS_EDITOR_WORD = "editsessionfilters";

// The address of a filters editor (word: one of the words above) for ctx's
// profile (config_name), report view (-1 none) and session filter, with page
// descriptor text filters: "?<word>+<profile>+<view>+<filters>+<sif>", each
// word percent-encoded.
std::string filter_editor_url(thread_struct* ctx, const char* word, int view,
                              const sstring& filters);

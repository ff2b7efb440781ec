// statistics_fonts: the 25 text types of report pages, each profile's font
// for each (the configuration record's statistics_fonts map, filled with the
// defaults on first use), the statistics_font (sf) lines that store them and
// the font editor of the options form. Works on the calling unit of work's
// configuration record only; no lock.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// Text types; the numbering is fixed (pages pass the number).
enum TextType {
  TEXT_TABLE_TEXT, TEXT_TABLE_HEADING, TEXT_TABLE_AVERAGE, TEXT_TABLE_TOTAL, TEXT_INSTRUCTIONS,
  TEXT_MENU_LABEL, TEXT_MENU_CONTENTS, TEXT_PIE_CHART_LABEL, TEXT_FILTERS_LABEL,
  TEXT_FILTERS_TEXT, TEXT_SUBVIEW_NAME, TEXT_ROW_NUMBER, TEXT_TOOLBAR, TEXT_INFOBAR, TEXT_LABEL,
  TEXT_VALUE, TEXT_OVERVIEW_TEXT, TEXT_OVERVIEW_VIEW_LINK, TEXT_NOTES, TEXT_TEXT, TEXT_PATH_TEXT,
  TEXT_TITLE_BAR, TEXT_CALENDAR_DAY, TEXT_CALENDAR_MONTH, TEXT_CALENDAR_YEAR,
  TEXT_TYPE_COUNT
};

// The name of a text type ("table_text" ...); empty for a number out of range.
const char* text_type_name(int type);

// Gives every text type its default font unless the map is already built.
void build_statistics_fonts(thread_struct* ctx);
// The opening ("<font color=#... size=...>", then <i>, <b>) and closing tags
// of a text type, appended to the response. {ERROR_INTERNAL_MISC} for a
// number out of range.
void open_font_tags(thread_struct* ctx, int type);
void close_font_tags(thread_struct* ctx, int type);
// The opening tags as a text (for pages that build markup first).
sstring font_open_tags_text(thread_struct* ctx, int type);
sstring font_close_tags_text(thread_struct* ctx, int type);

// The option's value text: one statistics_font (sf) line per text type in
// byte order of the names.
sstring write_statistics_fonts(thread_struct* ctx, int short_form, int empty_as_braces);
// The font editor table of the options form, appended to the response.
void write_font_editor(thread_struct* ctx);
// Installs the reader and writer of statistics_font lines (start-up only).
void install_statistics_font_section();

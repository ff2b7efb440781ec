// The values of the derived log fields, computed from the texts of their source
// fields: hour of day, day and week of year, file type, screen information,
// size range, the tidied search phrase, and the debug line of a found value.
// Pure functions over texts (the entry stage feeds them the entry's values); no
// shared state, no locks. Values taken from log lines are data: nothing here
// expands them as templates.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct thread_struct;

// The hour (0-23) of a date/time text "dd/Mon/yyyy hh:mm:ss" (characters 12
// and 13), or -1 when they are not two digits of an hour.
int hour_of_date_time(std::string_view date_time);
// The hour-of-day value for hour 0-23: "<hour label> - <label of the next
// hour>" (11:00 PM - midnight).
void hour_of_day_text(std::string& out, int hour);
// The same for hour 0-23 as a view of a text made once; empty for any other.
std::string_view hour_of_day_label(int hour);

// Day of the year counted from 0 (1 January is 0) of a date/time text read at
// its fixed positions, normalised as a calendar would (a day or an hour past
// its range runs on into the next day, month or year). Independent of the
// machine's time zone.
int day_of_year_of_date_time(std::string_view date_time);

// The file type of a page: the upper-cased extension (at most six characters,
// at least one letter) of the path before any "?", or false when it has none.
bool file_type_of_page(std::string& out, std::string_view page);

// Where a page asks for the screen-information picture: the query after
// "/log_analysis_screen_info.gif?" (true, query set), or the picture without a
// query (true, query empty, use_query_field set: the cs-uri-query field holds
// it); false when the page does not name the picture.
bool screen_query_of_page(std::string_view page, std::string_view& query, bool& use_query_field);
// The picture's path: a page shorter than it cannot name it.
inline constexpr std::string_view SCREEN_INFO_PICTURE = "/log_analysis_screen_info.gif";

// Width, height and depth of a screen query (each at most five characters);
// all "(-)" when the query holds no width.
struct ScreenValues {
  std::string width, height, depth;
};
ScreenValues parse_screen_query(std::string_view query);
// The language key that describes a screen depth ("32", "24", "16", "8", "4",
// "2", "1"), or null for any other depth text (which is shown as it is).
const char* screen_depth_text_key(std::string_view depth);
constexpr const char* SCREEN_DEPTH_24_KEY = "SCREEN_DEPTH_DESCRIPTION_24";

// The size-range value of a size field value: the digits read as a 64-bit
// number (any other character makes it 0, a number too large for 64 bits
// counts as the largest), placed in its bucket.
const char* size_range_of_size(std::string_view size);

// A search phrase tidied for reports: %XX decoded, quotes dropped, runs of
// blanks kept to their last blank, letters A-Z made small, "+" made a blank,
// blanks at both ends removed.
void clean_search_phrase(std::string& out, std::string_view phrase);

// The debug line of a found field value: the MSG_FOUND_FIELD template ("Found
// {PARAM1} field: {PARAM2}") with the field name and the value put in as
// literal text; neither is expanded again.
void found_field_line(std::string& out, std::string_view message_template,
                      std::string_view field_name, std::string_view value);

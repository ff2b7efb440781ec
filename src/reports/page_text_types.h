// page_text_types: the statistics fonts' text types the report page's own
// writers style their texts with (open_font_tags, reports/element_body.h);
// the numbers of text_type_keywords. Constants only.
#pragma once

namespace text_type {
constexpr int instructions = 4;
constexpr int menu_label = 5;
constexpr int menu_contents = 6;
constexpr int filters_label = 8;
constexpr int filters_text = 9;
constexpr int subview_name = 10;
constexpr int toolbar = 12;
constexpr int infobar = 13;
constexpr int value = 15;
}  // namespace text_type

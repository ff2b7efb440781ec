// statistics_fonts: the text types' fonts of the configuration record, their
// statistics_font lines and their markup. The map is filled with every
// default on first use, so reading one line never loses the other types.
#include "reports/statistics_fonts.h"

#include <cctype>
#include <string>

#include "config/config_struct.h"
#include "config/config_types.h"
#include "config/log_field_info.h"
#include "core/errors.h"
#include "core/thread_struct.h"
#include "web/html_writer.h"
#include "web/response_writer.h"

namespace {

// The font editor offers this same list as a choice, so a profile that keeps the default face
// finds it selected there.
constexpr const char* kVerdana = "Verdana,Arial,Helvetica,Geneva,SunSans-Regular,Swiss";

// The name is the key in the profile's font map and the type word of a stored line. The size is a
// step relative to the browser's base size, not an absolute one. Colour is missing here because
// every type starts with the same one, set in build_statistics_fonts.
struct DefaultFont {
  const char* name;
  const char* face;
  int size;
  bool bold;
  bool italics;
};

// In text-type order.
constexpr DefaultFont kDefaults[TEXT_TYPE_COUNT] = {
    {"table_text", kVerdana, -2, false, false},
    {"table_heading", kVerdana, -2, true, false},
    {"table_average", kVerdana, -2, false, false},
    {"table_total", kVerdana, -2, true, false},
    {"instructions", "", -1, false, false},
    {"menu_label", kVerdana, -1, true, false},
    {"menu_contents", kVerdana, -2, false, false},
    {"pie_chart_label", kVerdana, -2, true, false},
    {"filters_label", kVerdana, -1, true, false},
    {"filters_text", kVerdana, -1, false, false},
    {"subview_name", kVerdana, 0, true, false},
    {"row_number", kVerdana, -2, false, false},
    {"toolbar", kVerdana, -2, false, false},
    {"infobar", kVerdana, -2, false, false},
    {"label", kVerdana, -1, true, false},
    {"value", kVerdana, -1, false, false},
    {"overview_text", "", -1, false, false},
    {"overview_view_link", kVerdana, -1, false, false},
    {"notes", "", -1, false, true},
    {"text", "", -1, false, false},
    {"path_text", kVerdana, -2, false, false},
    {"title_bar", kVerdana, 2, true, false},
    {"calendar_day", "", -2, false, false},
    {"calendar_month", "", 0, true, false},
    {"calendar_year", "", 2, true, false},
};

// Returns null only with an error pending, so callers must propagate before they use the pointer.
const StatisticsFont* font_of(thread_struct* ctx, int type) {
  if (type < 0 || type >= TEXT_TYPE_COUNT) {
    RAISE_INTERNAL_ERROR(ctx);
    return nullptr;
  }
  build_statistics_fonts(ctx);
  auto found = ctx->config->statistics_fonts.find(kDefaults[type].name);
  // Reached when the map holds entries but not this one: build_statistics_fonts fills only an
  // empty map and does not repair a partial one.
  if (found == ctx->config->statistics_fonts.end()) {
    RAISE_INTERNAL_ERROR(ctx);
    return nullptr;
  }
  return &found->second;
}

// True when no character is other than a letter or digit, which decides whether the colour may
// stand unquoted in a tag. The cast matters because isalnum is undefined for negative char values.
bool plain_color(const sstring& color) {
  for (const char* c = color.c_str(); *c; c++)
    if (!isalnum(static_cast<unsigned char>(*c))) return false;
  return true;
}

// Each value of a statistics_font line is handed over as it is read; the
// type's font takes the line's values so far, and the last call leaves the
// whole line. A type name that is none of the text types fails at once.
void read_statistics_font(thread_struct* ctx, ConfigCommand* command,
                          const char* source_description, ConfigMode) {
  std::vector<ConfigVar*>& values = command->arguments;
  // The six values are type, face, size, bold, italics and colour, the order in which
  // write_statistics_fonts puts them out.
  if (values.size() != 6) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  // Marked before the type name is checked, so the values of a line with an unknown type count as
  // used too.
  for (ConfigVar* value : values) value->used_flag = 1;
  sstring type = values[0]->text_value();
  bool known = false;
  for (const DefaultFont& row : kDefaults) known = known || type == row.name;
  // Leaving here keeps an unknown name out of the map, where the indexing below would otherwise
  // create an entry for it.
  if (!known) {
    report_unexpected_config_token(ctx, "Text type", command, source_description, 1, type.c_str());
    return;
  }
  // The defaults must be in place before this line is stored. A first entry put into an empty map
  // would make it look built, and the other types would then be missing for font_of.
  build_statistics_fonts(ctx);
  // Refers to the entry in the map itself, so the assignments replace the default, and a later
  // line for the same type replaces this one.
  StatisticsFont& font = ctx->config->statistics_fonts[type];
  font.face = values[1]->text_value();
  font.size = values[2]->value();
  font.bold = values[3]->value() != 0;
  font.italics = values[4]->value() != 0;
  font.color = values[5]->text_value();
}

}  // namespace

const char* text_type_name(int type) {
  return type >= 0 && type < TEXT_TYPE_COUNT ? kDefaults[type].name : "";
}

// An empty map is the only sign that the defaults are still to be set, so code that adds an entry
// has to call this first. Calling it again costs one test and keeps the profile's own values.
void build_statistics_fonts(thread_struct* ctx) {
  auto& fonts = ctx->config->statistics_fonts;
  if (!fonts.empty()) return;
  for (const DefaultFont& row : kDefaults)
    fonts[row.name] = StatisticsFont{row.face, row.size, row.bold, row.italics, "000000"};
}

sstring font_open_tags_text(thread_struct* ctx, int type) {
  const StatisticsFont* font = font_of(ctx, type);
  // Must stand before the first use of font, which is null when the type number was refused.
  PROPAGATE(ctx, sstring());
  std::string out;
  // A colour that is not a plain word is quoted, so that no profile value can
  // end the tag.
  if (plain_color(font->color))
    append_html(out, html::raw("<font color=#"), html::text(font->color));
  else
    append_html(out, html::raw("<font color=\"#"), html::attribute_value(font->color),
                html::raw("\""));
  out += " size=";
  // In HTML a size without a sign is absolute, so zero and positive steps need the plus: 2 is
  // written as +2 and 0 as +0, while -2 already carries its sign.
  if (font->size >= 0) out += '+';
  out += std::to_string(font->size);
  // An empty face leaves the attribute out, and the browser's own font is used.
  if (!font->face.empty())
    append_html(out, html::raw(" face=\""), html::attribute_value(font->face), html::raw("\""));
  out += '>';
  if (font->italics) append_html(out, html::raw("<i>"));
  if (font->bold) append_html(out, html::raw("<b>"));
  return sstring(out.c_str());
}

sstring font_close_tags_text(thread_struct* ctx, int type) {
  const StatisticsFont* font = font_of(ctx, type);
  PROPAGATE(ctx, sstring());
  std::string out;
  // Bold was opened last and so is closed first. Both functions read the font afresh, so it must
  // not change between opening and closing, or the tags no longer match.
  if (font->bold) append_html(out, html::raw("</b>"));
  if (font->italics) append_html(out, html::raw("</i>"));
  append_html(out, html::raw("</font>"));
  return sstring(out.c_str());
}

void open_font_tags(thread_struct* ctx, int type) {
  // The text is complete before anything is appended, so a refused type number writes no part of a
  // tag.
  sstring tags = font_open_tags_text(ctx, type);
  PROPAGATE(ctx);
  append_to_response(ctx, tags);
}

void close_font_tags(thread_struct* ctx, int type) {
  sstring tags = font_close_tags_text(ctx, type);
  PROPAGATE(ctx);
  append_to_response(ctx, tags);
}

// Each line must read back through read_statistics_font, so the order of the values and the words
// for true and false have to change in both places together. The short form turns bold without
// italics into t f instead of true false.
sstring write_statistics_fonts(thread_struct* ctx, int short_form, int) {
  build_statistics_fonts(ctx);
  std::string out;
  for (const auto& [name, font] : ctx->config->statistics_fonts) {
    out += short_form ? "sf " : "statistics_font ";
    // Through the configuration-text encoder: an ordinary value is written
    // as it stands between quotes, and a quote inside one reads back.
    append_section_text(out, name.c_str());
    out += ' ';
    append_section_text(out, font.face.c_str());
    // The size is stored as a plain signed number; the plus sign belongs to the markup only.
    out += ' ' + std::to_string(font.size) + ' ';
    out += font.bold ? (short_form ? "t " : "true ") : (short_form ? "f " : "false ");
    out += font.italics ? (short_form ? "t " : "true ") : (short_form ? "f " : "false ");
    append_section_text(out, font.color.c_str());
    out += " \n";
  }
  return sstring(out.c_str());
}

void write_font_editor(thread_struct* ctx) {
  build_statistics_fonts(ctx);
  write_html(ctx, html::raw("<table align=center>\n<tr>\n<td></td>\n"));
  for (const char* heading : {"{FONT_FACE}", "{FONT_SIZE}", "{FONT_BOLD}", "{FONT_ITALICS}",
                              "{FONT_COLOR}"}) {
    write_html(ctx, html::raw("<td align=center><b>"));
    write_expanded_text(ctx, heading);
    PROPAGATE(ctx);
    write_html(ctx, html::raw("</b></td>\n"));
  }
  write_html(ctx, html::raw("</tr>\n"));
  for (const auto& [name, font] : ctx->config->statistics_fonts) {
    // The form fields of a type share this stem and end in 1 to 5 of 5: face, size, bold, italics,
    // colour. There are five and not six because the type is part of the name, as in
    // sf-notes_2_of_5.
    std::string field = std::string("sf-") + name.c_str();
    write_html(ctx, html::raw("<tr>\n<td align=right><b>"));
    write_expanded_text(ctx, ("{TEXT_TYPE_" + std::string(name.c_str()) + "}").c_str());
    PROPAGATE(ctx);
    write_html(ctx, html::raw(":</b></td>\n<td align=center>\n<select"),
               html::attribute("name", field + "_1_of_5"), html::raw(">\n"));
    // The stored face is always offered, so that a save without a change
    // keeps it: the empty face (the browser's own) and any face a profile
    // file names.
    bool offered = false;
    for (const char* face : {"Times", kVerdana}) {
      // Accumulates over both fixed faces; if neither equals the stored one, a further option is
      // added below for it.
      offered = offered || font.face == face;
      write_html(ctx, html::raw("<option"), html::raw_if(font.face == face, " selected"),
                 html::raw(">"), html::text(face));
    }
    // The option shows a descriptive label, so it needs an explicit empty value; without one the
    // browser would submit the label as the face.
    if (!offered && font.face.empty()) {
      write_html(ctx, html::raw("<option selected value=\"\">"));
      write_expanded_text(ctx, "{FONT_FACE_BROWSER_DEFAULT}");
      PROPAGATE(ctx);
    } else if (!offered) {
      write_html(ctx, html::raw("<option selected"), html::attribute("value", font.face),
                 html::raw(">"), html::text(font.face));
    }
    // Two characters are enough for a sign and one digit, such as -2.
    write_html(ctx, html::raw("</select>\n</td>\n<td align=center><input type=\"text\""),
               html::attribute("name", field + "_2_of_5"),
               html::raw(" size=\"2\" maxlength=\"2\" value=\""), html::number(font.size),
               html::raw("\"></td>\n"));
    // A browser sends nothing for an unticked box, so a hidden field of the same name comes first
    // with false. A ticked box sends false and then true, and the later value has to win when the
    // form is read.
    const struct {
      const char* suffix;
      bool on;
    } boxes[] = {{"_3_of_5", font.bold}, {"_4_of_5", font.italics}};
    for (const auto& box : boxes)
      write_html(ctx, html::raw("<td align=center>\n<input type=\"hidden\""),
                 html::attribute("name", field + box.suffix),
                 html::raw(" value=\"false\"><input type=\"checkbox\" value=\"true\""),
                 html::raw_if(box.on, " checked"), html::attribute("name", field + box.suffix),
                 html::raw(">\n</td>\n"));
    // The colour is edited without the number sign, which font_open_tags_text adds when it builds
    // the tag.
    write_html(ctx, html::raw("<td align=center><input type=\"text\" size=\"6\" maxlength=\"6\""),
               html::attribute("name", field + "_5_of_5"), html::attribute("value", font.color),
               html::raw("></td>\n</tr>\n"));
  }
  write_html(ctx, html::raw("</table>\n"));
}

void install_statistics_font_section() {
  // Reader and writer are installed as a pair because each relies on the other's line format.
  install_statistics_font_handlers(read_statistics_font, write_statistics_fonts);
}

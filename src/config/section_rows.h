// section_rows: the one table of a list section (log fields, database fields,
// log filters, views and their report elements): each value on a line with its
// property name, kind, member, range and place in the older numbered layout,
// and the section's rules on deleting and changing an element. The section's
// reader and writer, the editor's fields and property changes of its elements,
// and the editor's delete, move and duplicate buttons all go by that table, so
// a value added to it is read, written and edited alike. Works on one element
// at a time; no shared state.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "config/config_text.h"
#include "config/log_field_info.h"
#include "config/section_reader.h"
#include "core/sstring.h"
#include "core/string_ops.h"
#include "core/tree_object.h"

struct thread_struct;

// How a text value is written: always between double quotes, or as the bare
// configuration token where it can be (append_config_token).
enum class SectionText { Quoted, Token };

template <typename Element>
struct SectionColumn {
  const char* property;     // the name the editor and set_property use
  EditableField::Kind kind;  // Text, Choice (a text offered from a list), Integer, Flag
  sstring Element::*text;    // Text and Choice
  int Element::*number;      // Integer and Flag
  long long maximum;         // Integer: 0 .. maximum
  int older_place;           // 1-based place on a line of the older layout; 0: not there
  bool localized = false;    // a name read as its language label (FIELD_NAME_<name>)
  SectionText written = SectionText::Quoted;
  // A text that is no member of its own (an item of an array of texts);
  // instead of text.
  sstring& (*text_of)(Element&) = nullptr;
};

template <typename Element>
using SectionColumns = std::vector<SectionColumn<Element>>;

// A whole section: its values, and the rules the editor asks first. A null
// rule always allows.
template <typename Element>
struct SectionTable {
  SectionColumns<Element> columns;
  // 0 (with the refusal pending in ctx) when element may not be deleted now.
  int (*delete_rule)(thread_struct* ctx, Element& element) = nullptr;
  // 0 when the editor must not change, move or duplicate element: it shows
  // only the element's name, without buttons.
  int (*change_rule)(thread_struct* ctx, Element& element) = nullptr;
  // 0 (with the refusal pending in ctx) when element may not become edited,
  // the same element with the values a form posted.
  int (*edit_rule)(thread_struct* ctx, const Element& element, const Element& edited) = nullptr;
};

// The text value of column in element; null for a number or flag.
template <typename Element>
sstring* section_column_text(Element& element, const SectionColumn<Element>& column) {
  if (column.text) return &(element.*column.text);
  return column.text_of ? &column.text_of(element) : nullptr;
}

template <typename Element>
const sstring* section_column_text(const Element& element, const SectionColumn<Element>& column) {
  return section_column_text(const_cast<Element&>(element), column);
}

// The values first .. end - 1 of element (all by default), as the section
// writes them, each followed by separator; flags as t/f in the short form,
// else true/false.
template <typename Element>
void append_section_columns(std::string& out, const Element& element,
                            const SectionColumns<Element>& columns, int short_form,
                            const char* separator = " ", size_t first = 0,
                            size_t end = size_t(-1)) {
  for (size_t i = first; i < columns.size() && i < end; i++) {
    const SectionColumn<Element>& column = columns[i];
    if (const sstring* text = section_column_text(element, column)) {
      if (column.written == SectionText::Quoted) append_section_text(out, text->c_str());
      else append_config_token(out, std::string_view(text->c_str(), size_t(text->size())));
    } else if (column.kind == EditableField::Flag) {
      out += element.*column.number ? (short_form ? "t" : "true") : (short_form ? "f" : "false");
    } else {
      out += std::to_string(element.*column.number);
    }
    out += separator;
  }
}

// One value; a localized name as its label unless as_stored.
template <typename Element>
[[nodiscard]] bool read_section_column(SectionReader& reader, Element& element,
                                       const SectionColumn<Element>& column,
                                       bool as_stored = false) {
  if (sstring* text = section_column_text(element, column))
    return reader.text(*text) && (as_stored || !column.localized || reader.localize(*text));
  if (column.kind == EditableField::Flag) return reader.flag(element.*column.number);
  return reader.integer(element.*column.number);
}

// Reads the values first .. end - 1 (all by default) of one line in the order
// of the table; false with the reader's error pending.
template <typename Element>
[[nodiscard]] bool read_section_columns(SectionReader& reader, Element& element,
                                        const SectionColumns<Element>& columns, size_t first = 0,
                                        size_t end = size_t(-1)) {
  for (size_t i = first; i < columns.size() && i < end; i++)
    if (!read_section_column(reader, element, columns[i])) return false;
  return true;
}

// Reads the places 1 .. places of a line of the older numbered layout: each
// value of the table at its place (names as they stand: that layout kept no
// labels), the word at tree_state_place into tree_state, any other place
// passed over.
template <typename Element>
[[nodiscard]] bool read_older_section_columns(SectionReader& reader, Element& element,
                                              const SectionColumns<Element>& columns, int places,
                                              int tree_state_place, sstring& tree_state) {
  for (int place = 1; place <= places; place++) {
    const SectionColumn<Element>* found = nullptr;
    for (const SectionColumn<Element>& column : columns)
      if (column.older_place == place) found = &column;
    sstring ignored;
    bool ok = found ? read_section_column(reader, element, *found, true)
                    : reader.text(place == tree_state_place ? tree_state : ignored);
    if (!ok) return false;
  }
  return true;
}

// The editor's fields of element: a Choice holds the text as its value (the
// element adds what it offers).
template <typename Element>
std::vector<EditableField> section_editable_fields(const Element& element,
                                                   const SectionColumns<Element>& columns) {
  std::vector<EditableField> fields;
  for (const SectionColumn<Element>& column : columns) {
    if (const sstring* text = section_column_text(element, column))
      fields.emplace_back(column.property, column.kind, text->c_str());
    else if (column.kind == EditableField::Flag)
      fields.emplace_back(column.property, column.kind, element.*column.number ? "true" : "false");
    else
      fields.emplace_back(column.property, column.kind, std::to_string(element.*column.number), 0,
                          column.maximum);
  }
  return fields;
}

// Sets the value named property from the editor's text; false when the table
// has no such property.
template <typename Element>
bool set_section_column(Element& element, const SectionColumns<Element>& columns,
                        const char* property, const char* value) {
  for (const SectionColumn<Element>& column : columns) {
    if (strcmp(column.property, property) != 0) continue;
    if (sstring* text = section_column_text(element, column)) *text = value;
    else if (column.kind == EditableField::Flag) element.*column.number = strcmp(value, "true") == 0;
    else element.*column.number = int(leading_number(value, long(column.maximum)));
    return true;
  }
  return false;
}

// section_rows: the one table of the values on a line of a list section (log
// fields, database fields): each value's property name, kind, member, range
// and place in the older numbered layout. The section's reader and writer,
// and the editor's fields and property changes of its elements, all go by
// that table, so a value added to it is read, written and edited alike.
// Works on one element at a time; no shared state.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "config/log_field_info.h"
#include "config/section_reader.h"
#include "core/sstring.h"
#include "core/string_ops.h"
#include "core/tree_object.h"

template <typename Element>
struct SectionColumn {
  const char* property;     // the name the editor and set_property use
  EditableField::Kind kind;  // Text, Choice (a text offered from a list), Integer, Flag
  sstring Element::*text;    // Text and Choice
  int Element::*number;      // Integer and Flag
  long long maximum;         // Integer: 0 .. maximum
  int older_place;           // 1-based place on a line of the older layout; 0: not there
  bool localized = false;    // a name read as its language label (FIELD_NAME_<name>)
};

template <typename Element>
using SectionColumns = std::vector<SectionColumn<Element>>;

// Each value of element, as the section writes it, followed by a blank; flags
// as t/f in the short form, else true/false.
template <typename Element>
void append_section_columns(std::string& out, const Element& element,
                            const SectionColumns<Element>& columns, int short_form) {
  for (const SectionColumn<Element>& column : columns) {
    if (column.text) append_section_text(out, (element.*column.text).c_str());
    else if (column.kind == EditableField::Flag)
      out += element.*column.number ? (short_form ? "t" : "true") : (short_form ? "f" : "false");
    else out += std::to_string(element.*column.number);
    out += ' ';
  }
}

template <typename Element>
bool read_section_column(SectionReader& reader, Element& element,
                         const SectionColumn<Element>& column) {
  if (column.text)
    return reader.text(element.*column.text) &&
           (!column.localized || reader.localize(element.*column.text));
  if (column.kind == EditableField::Flag) return reader.flag(element.*column.number);
  return reader.integer(element.*column.number);
}

// Reads the values of one line in the order of the table; false with the
// reader's error pending.
template <typename Element>
bool read_section_columns(SectionReader& reader, Element& element,
                          const SectionColumns<Element>& columns) {
  for (const SectionColumn<Element>& column : columns)
    if (!read_section_column(reader, element, column)) return false;
  return true;
}

// Reads the places 1 .. places of a line of the older numbered layout: each
// value of the table at its place, the word at tree_state_place into
// tree_state, any other place passed over.
template <typename Element>
bool read_older_section_columns(SectionReader& reader, Element& element,
                                const SectionColumns<Element>& columns, int places,
                                int tree_state_place, sstring& tree_state) {
  for (int place = 1; place <= places; place++) {
    const SectionColumn<Element>* found = nullptr;
    for (const SectionColumn<Element>& column : columns)
      if (column.older_place == place) found = &column;
    sstring ignored;
    bool ok = found ? read_section_column(reader, element, *found)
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
    if (column.text)
      fields.emplace_back(column.property, column.kind, (element.*column.text).c_str());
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
    if (column.text) element.*column.text = value;
    else if (column.kind == EditableField::Flag) element.*column.number = strcmp(value, "true") == 0;
    else element.*column.number = int(leading_number(value, long(column.maximum)));
    return true;
  }
  return false;
}

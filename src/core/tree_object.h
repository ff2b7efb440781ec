// tree_object: TreeObject, the base of the elements of configuration lists that
// the tree editor shows and edits (log fields, database fields, log filters, log
// sources ...). The lists own their elements and delete them through this base.
// No shared state; an element is used by the thread that owns its list.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct thread_struct;

// One property of an element that the tree editor can change, in the shape of
// an option row: the name set_property takes, the kind of its value, the value
// as text, and its range (a number's bounds, a choice's entries). The editor
// pages (admin/) draw the rows; the elements hold no markup.
struct EditableField {
  enum Kind : unsigned char { Text, Secret, Integer, Flag, Choice };
  EditableField(const char* name, Kind kind, std::string value = std::string(),
                long long minimum = 0, long long maximum = 0)
      : name(name), kind(kind), value(std::move(value)), minimum(minimum), maximum(maximum) {}

  const char* name;
  Kind kind;
  std::string value;                  // Text, Secret, Integer; Flag: "true" or "false"
  long long minimum = 0, maximum = 0;  // Integer
  std::vector<std::string> choices;   // Choice: the entries offered, in order
  int chosen = -1;                    // Choice: the entry selected; -1: none
};

class TreeObject {
 public:
  TreeObject() = default;
  virtual ~TreeObject();
  TreeObject(const TreeObject&) = default;
  TreeObject& operator=(const TreeObject&) = default;

  // The element's editable fields in the order the editor shows them; the
  // error pending (and what was gathered) when a value cannot be had.
  virtual std::vector<EditableField> editable_fields(thread_struct* ctx);
  // Sets one property posted by the tree editor; unknown names are ignored.
  virtual void set_property(thread_struct* ctx, const char* property, const char* value,
                            int index);
  // A new copy owned by the caller; null when the kind cannot be copied.
  virtual TreeObject* clone() const;
  // Called on the copy after the editor duplicated an element.
  virtual void after_duplicate(thread_struct* ctx);

  int expanded = 0;  // open in the tree editor; kept as "expanded" / "collapsed"
};

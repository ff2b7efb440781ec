// tree_object: TreeObject, the base of the elements of configuration lists that
// the tree editor shows and edits (log fields, database fields, log filters, log
// sources ...). The lists own their elements and delete them through this base.
// No shared state; an element is used by the thread that owns its list.
#pragma once

#include <string>

struct thread_struct;

class TreeObject {
 public:
  TreeObject() = default;
  virtual ~TreeObject();
  TreeObject(const TreeObject&) = default;
  TreeObject& operator=(const TreeObject&) = default;

  // Appends the element's rows of the tree editor page (item number item) to
  // out, as HTML ready to send: language texts expanded, values escaped.
  virtual void write_editor_html(thread_struct* ctx, int item, std::string& out);
  // Sets one property posted by the tree editor; unknown names are ignored.
  virtual void set_property(thread_struct* ctx, const char* property, const char* value,
                            int index);
  // A new copy owned by the caller; null when the kind cannot be copied.
  virtual TreeObject* clone() const;
  // 0 (with the refusal pending in ctx) when the element may not be deleted now.
  virtual int before_delete(thread_struct* ctx);
  // Called on the copy after the editor duplicated an element.
  virtual void after_duplicate(thread_struct* ctx);
  // 0 when the editor must not change, move or duplicate the element.
  virtual int can_be_changed(thread_struct* ctx);

  int expanded = 0;  // open in the tree editor; kept as "expanded" / "collapsed"
};

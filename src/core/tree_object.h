// tree_object: TreeObject, the base of the elements of configuration lists (log
// fields, log filters, log sources ...). The lists own their elements and delete
// them through this base. No shared state.
#pragma once

class TreeObject {
 public:
  TreeObject() = default;
  virtual ~TreeObject();
  TreeObject(const TreeObject&) = default;
  TreeObject& operator=(const TreeObject&) = default;

  int expanded = 0;  // open in the tree editor
};

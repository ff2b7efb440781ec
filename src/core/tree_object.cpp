// tree_object: the TreeObject base and its default operations. Its elements
// belong to the list that holds them; no shared state.
#include "core/tree_object.h"

TreeObject::~TreeObject() = default;

std::vector<EditableField> TreeObject::editable_fields(thread_struct*) { return {}; }

void TreeObject::set_property(thread_struct*, const char*, const char*, int) {}

TreeObject* TreeObject::clone() const { return nullptr; }

void TreeObject::after_duplicate(thread_struct*) {}

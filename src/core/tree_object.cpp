// tree_object: the TreeObject base and its default operations. Its elements
// belong to the list that holds them; no shared state.
#include "core/tree_object.h"

TreeObject::~TreeObject() = default;

std::vector<EditableField> TreeObject::editable_fields(thread_struct*) { return {}; }

void TreeObject::set_property(thread_struct*, const char*, const char*, int) {}

TreeObject* TreeObject::clone() const { return nullptr; }

int TreeObject::before_delete(thread_struct*) { return 1; }

void TreeObject::after_duplicate(thread_struct*) {}

int TreeObject::can_be_changed(thread_struct*) { return 1; }

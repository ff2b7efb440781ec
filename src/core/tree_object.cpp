// tree_object: the TreeObject base. Its elements belong to the list that holds
// them; no shared state.
#include "core/tree_object.h"

TreeObject::~TreeObject() = default;

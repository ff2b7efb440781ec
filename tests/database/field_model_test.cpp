// The field model's run buffers: freed only by the record that owns the model.
#include "core/globals_struct.h"
#include "database/field_model.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "test_context.h"

namespace {

char* heap_word(const char* text) {
  char* word = static_cast<char*>(malloc(strlen(text) + 1));
  strcpy(word, text);
  return word;
}

TEST(FreeRunBuffers, FreesOwnedRootsAndTheCommandLineWords) {
  globals_struct owner(nullptr);
  globals_struct borrower(nullptr);
  // The borrower's own model is set aside so that it can be put back before both records are
  // destroyed; until then two records share one model.
  FieldModel* borrowed_model = borrower.field_model;
  borrower.field_model = owner.field_model;
  owner.field_model->root_array = static_cast<int*>(malloc(4 * sizeof(int)));
  borrower.command_line_words[1] = heap_word("kept");  // the first slot is empty

  free_run_buffers(&borrower);
  EXPECT_NE(owner.field_model->root_array, nullptr);
  EXPECT_NE(borrower.command_line_words[1], nullptr);

  owner.command_line_words[0] = heap_word("cm");
  // The test fills only slots 0 and 999, so a walk that stopped at the first empty slot would miss
  // this word.
  owner.command_line_words[999] = heap_word("last");
  free_run_buffers(&owner);
  EXPECT_EQ(owner.field_model->root_array, nullptr);
  EXPECT_EQ(owner.command_line_words[0], nullptr);
  EXPECT_EQ(owner.command_line_words[999], nullptr);

  // The call on the borrower left this word alone, so the test frees it and clears the slot.
  free(borrower.command_line_words[1]);
  borrower.command_line_words[1] = nullptr;
  borrower.field_model = borrowed_model;
}

}  // namespace

// Test entry point: the first context built here becomes the process's main
// context, as the engine's entry point makes it, and lives for the whole run.
#include <gtest/gtest.h>

#include "test_context.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  test_context();
  return RUN_ALL_TESTS();
}

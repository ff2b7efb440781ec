// The per-address password guess buckets, in a scratch allowances file, on a
// clock the test moves itself.
#include "core/password_guesses.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/address_allowance.h"
#include "test_context.h"

namespace {

constexpr long long REFILL = PASSWORD_GUESS_REFILL_SECONDS * 1000LL;

}  // namespace

TEST(PasswordGuesses, ABurstThenOneGuessPerRefillAndRightPasswordsCostNothing) {
  thread_struct* ctx = test_context();
  ScratchDir dir;
  const std::string file = dir.file("AddressAllowances");
  const char* path = file.c_str();
  const std::string address = "192.0.2.17", other = "192.0.2.18";
  long long now = 1LL << 40;
  for (int i = 0; i < PASSWORD_GUESS_BURST; i++)
    EXPECT_EQ(take_password_guess(ctx, path, address, now), 0) << i;
  EXPECT_EQ(take_password_guess(ctx, path, address, now), PASSWORD_GUESS_REFILL_SECONDS);
  EXPECT_EQ(take_password_guess(ctx, path, address, now + REFILL - 1500), 2);
  // Another address has its own bucket.
  EXPECT_EQ(take_password_guess(ctx, path, other, now), 0);
  // Small steps of time add up: none is lost to rounding.
  for (long long t = now + 7; t < now + REFILL; t += 7)
    ASSERT_NE(take_password_guess(ctx, path, address, t), 0) << t - now;
  EXPECT_EQ(take_password_guess(ctx, path, address, now + REFILL), 0);
  EXPECT_EQ(take_password_guess(ctx, path, address, now + REFILL), PASSWORD_GUESS_REFILL_SECONDS);
  // A right password gives its guess back.
  EXPECT_TRUE(return_password_guess(ctx, path, address, now + REFILL));
  EXPECT_EQ(take_password_guess(ctx, path, address, now + REFILL), 0);
  // A long pause fills the bucket again, never beyond its size; the full
  // buckets leave the file.
  long long later = now + 100 * REFILL;
  EXPECT_TRUE(return_password_guess(ctx, path, other, later));
  EXPECT_EQ(read_whole_file(file).find(other), std::string::npos) << read_whole_file(file);
  for (int i = 0; i < PASSWORD_GUESS_BURST; i++)
    EXPECT_EQ(take_password_guess(ctx, path, address, later), 0) << i;
  EXPECT_NE(take_password_guess(ctx, path, address, later), 0);
  // A clock stepped back by a day owes no more than an empty bucket.
  long long earlier = later - 24 * 3600 * 1000LL;
  EXPECT_EQ(take_password_guess(ctx, path, address, earlier), PASSWORD_GUESS_REFILL_SECONDS);
  EXPECT_EQ(take_password_guess(ctx, path, address, earlier + PASSWORD_GUESS_BURST * REFILL), 0);
  EXPECT_EQ(take_message(ctx), "");
}

// The guesses and a reader's bookmarks are lines of one file: neither kind's
// count drops the other's.
TEST(PasswordGuesses, ShareTheAllowancesFileWithTheHourlyCounts) {
  thread_struct* ctx = test_context();
  ScratchDir dir;
  const std::string file = dir.file("AddressAllowances");
  const char* path = file.c_str();
  const std::string address = "192.0.2.30";
  long long hour_start = 500000LL * 3600;  // seconds
  long long now = hour_start * 1000;
  for (int i = 0; i < PASSWORD_GUESS_BURST; i++)
    ASSERT_EQ(take_password_guess(ctx, path, address, now), 0) << i;
  EXPECT_TRUE(take_address_allowance(ctx, path, "bookmark", address, 2, hour_start));
  EXPECT_TRUE(take_address_allowance(ctx, path, "bookmark", address, 2, hour_start + 1));
  EXPECT_FALSE(take_address_allowance(ctx, path, "bookmark", address, 2, hour_start + 1));
  EXPECT_EQ(take_password_guess(ctx, path, address, now + 1000), PASSWORD_GUESS_REFILL_SECONDS - 1);
  // The next hour counts bookmarks afresh; the guesses' line has long passed.
  EXPECT_TRUE(take_address_allowance(ctx, path, "bookmark", address, 2, hour_start + 3600));
  EXPECT_EQ(take_password_guess(ctx, path, address, (hour_start + 3600) * 1000), 0);
  EXPECT_EQ(take_message(ctx), "");
  // A count that cannot be read is an error, never a free guess.
  std::string folder = dir.file("folder");
  std::filesystem::create_directory(folder);
  EXPECT_EQ(take_password_guess(ctx, folder.c_str(), address, now), -1);
  EXPECT_NE(take_message(ctx), "");
}

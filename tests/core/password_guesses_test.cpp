// The per-address password guess buckets, on a clock the test moves itself.
#include "core/password_guesses.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr long long REFILL = PASSWORD_GUESS_REFILL_SECONDS * 1000LL;

}  // namespace

TEST(PasswordGuesses, ABurstThenOneGuessPerRefillAndRightPasswordsCostNothing) {
  // Addresses of this test only, on a clock far from any other test's.
  const std::string address = "192.0.2.17", other = "192.0.2.18";
  long long now = 1LL << 40;
  for (int i = 0; i < PASSWORD_GUESS_BURST; i++)
    EXPECT_EQ(take_password_guess(address, now), 0) << i;
  EXPECT_EQ(take_password_guess(address, now), PASSWORD_GUESS_REFILL_SECONDS);
  EXPECT_EQ(take_password_guess(address, now + REFILL - 1500), 2);
  // Another address has its own bucket.
  EXPECT_EQ(take_password_guess(other, now), 0);
  // Small steps of time add up: none is lost to rounding.
  for (long long t = now + 7; t < now + REFILL; t += 7)
    ASSERT_NE(take_password_guess(address, t), 0) << t - now;
  EXPECT_EQ(take_password_guess(address, now + REFILL), 0);
  EXPECT_EQ(take_password_guess(address, now + REFILL), PASSWORD_GUESS_REFILL_SECONDS);
  // A right password gives its guess back.
  return_password_guess(address, now + REFILL);
  EXPECT_EQ(take_password_guess(address, now + REFILL), 0);
  // A long pause fills the bucket again, never beyond its size.
  long long later = now + 100 * REFILL;
  for (int i = 0; i < PASSWORD_GUESS_BURST; i++)
    EXPECT_EQ(take_password_guess(address, later), 0) << i;
  EXPECT_NE(take_password_guess(address, later), 0);
}

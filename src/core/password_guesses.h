// password_guesses: how fast one client address may try passwords. Each
// address has a bucket of PASSWORD_GUESS_BURST guesses that gains one every
// PASSWORD_GUESS_REFILL_SECONDS; a guess is taken before a password is checked
// and given back when the password was right, so only wrong ones use the
// bucket up. Process-wide (the built-in server's workers share it; a CGI
// process has its own); guarded by guess_lock, a leaf lock.
#pragma once

#include <string_view>

constexpr int PASSWORD_GUESS_BURST = 10;
constexpr int PASSWORD_GUESS_REFILL_SECONDS = 6;

// Takes one guess of address at now_milliseconds (a monotonic clock): 0 when
// taken, else the whole seconds (at least 1) until the next one is free.
int take_password_guess(std::string_view address, long long now_milliseconds);
// Gives back the guess a right password took.
void return_password_guess(std::string_view address, long long now_milliseconds);
// Monotonic milliseconds, for the calls above.
long long password_guess_clock();

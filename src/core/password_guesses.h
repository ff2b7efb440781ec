// password_guesses: how fast one client address may try passwords. Each
// address has a bucket of PASSWORD_GUESS_BURST guesses that gains one every
// PASSWORD_GUESS_REFILL_SECONDS; a guess is taken before a password is checked
// and given back when the password was right, so only wrong ones use the
// bucket up. The buckets are lines of the address allowances file
// (address_allowance.h), so the built-in server's workers and every CGI run
// of the installation count one address's guesses together.
#pragma once

#include <string_view>

struct thread_struct;

constexpr int PASSWORD_GUESS_BURST = 10;
constexpr int PASSWORD_GUESS_REFILL_SECONDS = 6;

// Takes one guess of address at now_milliseconds (password_guess_clock),
// counted in the file path: 0 when taken, else the whole seconds (at least 1)
// until the next one is free. -1 with {ERROR_READ_FILE} or {ERROR_WRITE_FILE}
// pending when the count cannot be read or written.
int take_password_guess(thread_struct* ctx, const char* path, std::string_view address,
                        long long now_milliseconds);
// Gives back the guess a right password took; false with the errors of
// take_password_guess pending.
bool return_password_guess(thread_struct* ctx, const char* path, std::string_view address,
                           long long now_milliseconds);
// Milliseconds of the wall clock, which every process of the machine shares.
long long password_guess_clock();

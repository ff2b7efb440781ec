// first_run_password: the administrator password before a browser request
// runs. Loads it (access/admin_password); an installation without one yet
// answers every browser request with the first-run page of the
// choosepassword wizard, where only the holder of the setup token
// (access/setup_token) may choose it.
#pragma once

struct thread_struct;

// Loads the administrator password digest, converting an older AdminPassword
// or BrindlePassword file; without one, runs the first-run page that sets it
// (ending the run while it shows). Does nothing with an external command.
// {ERROR_READ_FILE}, {ERROR_PASSWORDS_DO_NOT_MATCH}, {ERROR_NO_PASSWORD_CHOSEN}.
void choose_password_page(thread_struct* ctx);

// Whether the installation still waits for its first administrator password:
// none was stored and no external command logs in. Read after
// choose_password_page has loaded the password.
bool first_run_password_pending(thread_struct* ctx);

// wizard_pages: the bodies of the setup wizard's pages that are built so far,
// each written between the head and the button bar that run_interview writes
// (wizard.h's page table names them). No state of their own.
#pragma once

struct thread_struct;

// The page that asks for the missing LogAnalysisInfo folder (flow
// chooseinfodir), with a note when the folder exists but cannot be written.
void write_loganalysisinfo_page(thread_struct* ctx);

// The page on which the administrator password is chosen: twice the
// password and, while no password exists, the setup token; a note when the
// request gave a wrong token.
void write_choosepassword_page(thread_struct* ctx);

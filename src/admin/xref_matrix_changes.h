// xref_matrix_changes: a save of the cross-reference matrix changes only the
// rows of boxes its form changed (option_changes), so that two people ticking
// boxes of different rows at the same time both keep their change, and a row
// someone else changed since the form was shown is refused. Works on the
// request's own field model; the caller writes the profile under its lock.
#pragma once

struct thread_struct;

// Writes the hidden field of the matrix's rows as they are now; nothing for a
// matrix of fewer than two fields. Error pending on failure.
void write_xref_matrix_shown_rows(thread_struct* ctx);

// Rebuilds the cross-reference groups from the matrix's posted boxes
// ("xref<j>x<k>", both existing database fields), keeping the rows as they
// are now where the form did not change them; a row the form changed that
// someone else changed since it was shown raises {ERROR_ROW_CHANGED_MEANWHILE}
// with the answer's status 409, and nothing changes. Nothing when the matrix
// was not posted or the request does not own its field model. Error pending
// on failure.
void apply_posted_xref_matrix(thread_struct* ctx);

// posted_options: the one way option values posted by a form reach the
// configuration. Every posted variable goes through the classifier
// (form_variables); the option values among them are kept only for the
// fields the posting page offered, each value becomes one token of
// configuration text (config_token_text), values sent in numbered fields are
// joined, and the text runs as a posted form: only with the administrator's
// login and the form's anti-forgery token, so protected options keep the
// request rules. Works on the request's own records; no shared state.
#pragma once

#include <string>
#include <vector>

#include "admin/form_variables.h"
#include "core/sstring.h"

struct thread_struct;

// The fields through which a page offers options, as the page names them:
// the option's short name ("lff"), or for a value of one entry of a list its
// name, "-" and the entry ("pcsc-3", "sf-title"). A value sent in parts
// comes in the fields <field>_1_of_<count> ... <field>_<count>_of_<count>.
using OfferedFields = std::vector<std::string>;

// The check box beside a secret option's field, followed by the option's
// short name: ticked ("t"), an empty value clears the secret.
inline constexpr char CLEAR_SECRET_FIELD_PREFIX[] = "cgionly_clearsecret_option_";

// Classifies every posted variable in map order (classify_form_variable) and
// adds to form_option_text the option values of the offered fields: "option
// value " (or "option entry value... " for "option-entry" fields), each value
// one token. Parts are joined once their last one came; an incomplete set
// adds nothing. A secret option posted empty keeps its value unless the
// field's clear box ("cgionly_clearsecret_option_<name>" = "t") came too.
// Parts out of order give {ERROR_OUT_OF_SEQUENCE}, parts of two fields mixed
// {ERROR_UNEXPECTED_VALUE_CGI}; form_option_text then holds what came before.
FormVariables classify_posted_form(thread_struct* ctx, const OfferedFields& offered);

// Runs text (form_option_text) as the configuration text of a posted form.
// Nothing to run is no change; anything else needs the administrator's login
// and a POST with the login's anti-forgery token, else {ERROR_FORM_TOKEN}
// with the answer's status 403. Other errors are the options' own.
void run_form_option_text(thread_struct* ctx, const sstring& text);

// classify_posted_form, then run_form_option_text of its option text.
void apply_posted_options(thread_struct* ctx, const OfferedFields& offered);

// template_markup: the markup the text expander's {STARTFORM} directive and
// [key] help links stand for, written by the HTML writer so that the program
// name and the key reach the page escaped. Reads the calling unit of work's
// globals record only; no lock. The expander reaches both through its
// ExpanderServices (install_web_seams).
#pragma once

#include "core/sstring.h"

struct thread_struct;

// out = <form action="SCRIPT" method="POST"> and a line feed, SCRIPT this
// program's name as URLs use it (script_name).
void make_form_start(sstring& out, thread_struct* ctx);
// out = a link that opens the help of key in the docs window, labelled with
// label (a language text: markup of this program, written as it stands).
void make_help_link(sstring& out, thread_struct* ctx, const char* key, const char* label);

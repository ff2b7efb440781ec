// served_info_folder: a CGI installation whose LogAnalysisInfo folder the web
// server can serve hands its secrets (the setup token, the administrator
// password's digest, the form secret, the profiles and databases) to anyone
// who asks for them. A CGI run checks for that before its preferences are
// read or written, and leaves a deny file in the folder for the servers that
// read one. A run that finds the folder served, or cannot tell, seals it
// (ProcessRecord::log_analysis_info_sealed): it then writes nothing more into
// it. Nothing a request carries answers or skips the check: a probe of the
// web server is known only by a value this program made for it. No shared
// state beyond the files of the folder; each probe's file has a name of its
// own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct thread_struct;

// Under CGI: writes LogAnalysisInfo/.htaccess when it is missing, then
// refuses the run (403) with the folder sealed when
// - the request is a probe of this program's own (answered with
//   {ERROR_INFO_FOLDER_PROBE});
// - the folder is DOCUMENT_ROOT or lies below it ({ERROR_INFO_FOLDER_SERVED}),
//   compared under Apache whenever DOCUMENT_ROOT is given, elsewhere when the
//   script is reached through that root;
// - the web server hands out a file of the folder at one of
//   info_folder_addresses ({ERROR_INFO_FOLDER_ANSWERS}; asked at the first
//   run, then at most once an hour);
// - the web server cannot be asked (HTTPS, no address, no connection, no
//   plain answer) and the administrator has not confirmed from the shell
//   that the folder is not served ({ERROR_INFO_FOLDER_UNCHECKED}, which names
//   the addresses to try and the file that confirms).
// Does nothing for the built-in server and the command line.
void refuse_served_info_folder(thread_struct* ctx);

// The addresses (URL paths ending in "/") at which a web server may hand out
// the files of folder (its real path): the folder of script_name (the script's
// URL path) + the folder's name, then every tail of the real path, longest
// first ("/srv/site/cgi4/Info/", "/site/cgi4/Info/", "/cgi4/Info/", "/Info/"),
// each once; so a folder anywhere below a served tree, under whatever address
// maps to it, is found. Empty for a folder path that is not absolute.
std::vector<std::string> info_folder_addresses(const std::string& folder, const char* script_name);

// What a web server's answer to a GET of a probe file holding text tells.
enum class ProbeVerdict {
  Served,     // the answer holds the file's text
  NotServed,  // a plain refusal or another page: the file was not handed out
  Unknown,    // no HTTP answer, a redirection, or a 400 (HTTPS spoken to in plain HTTP)
};
ProbeVerdict probe_verdict(std::string_view answer, std::string_view text);

// served_info_folder: a CGI installation whose LogAnalysisInfo folder the web
// server can serve hands its secrets (the setup token, the administrator
// password's digest, the form secret, the profiles and databases) to anyone
// who asks for them. A CGI run checks for that before anything else and
// leaves a deny file in the folder for the servers that read one.
#pragma once

struct thread_struct;

// Under CGI: writes LogAnalysisInfo/.htaccess when it is missing, then raises
// {ERROR_INFO_FOLDER_SERVED} when the folder is DOCUMENT_ROOT or lies below it,
// or {ERROR_INFO_FOLDER_ANSWERS} when the web server hands out a file of the
// folder at the address beside the script's (asked of the web server itself
// at the first run, then at most once an hour). Does nothing for the
// built-in server and the command line.
void refuse_served_info_folder(thread_struct* ctx);

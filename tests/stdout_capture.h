// A capture of what the process writes to standard output, for tests of pages
// and console lines.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

// Collects what the process writes to standard output meanwhile.
class StdoutCapture {
 public:
  StdoutCapture() {
    std::cout.flush();
    fflush(stdout);
    saved = dup(1);
    file = tmpfile();
    dup2(fileno(file), 1);
  }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;
  // Puts standard output back and returns what was written.
  std::string finish() {
    std::cout.flush();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string text;
    rewind(file);
    for (int c; (c = getc(file)) != EOF;) text += char(c);
    fclose(file);
    return text;
  }

 private:
  int saved;
  FILE* file;
};

// The engine's console and its indented log file.
#pragma once

#include <cstdio>

// Opens the engine log (emptying an earlier file) and enables it; does nothing when
// the name is null or a log is open. Returns the stream, null when the open failed.
FILE* log_open(const char* file_name);
// Closes the log; returns the close result (0 when none was open).
int log_close();
// True after any log_open call with a name, also when that open failed.
bool log_is_enabled();
void log_indent();
void log_unindent();
// Writes one line: three blanks per indentation level and the label, then the
// formatted message padded on the left so that it ends in column 65 when it fits.
// Label and message are each cut at 1999 characters.
void log_printf(const char* label, const char* format, ...) __attribute__((format(printf, 2, 3)));

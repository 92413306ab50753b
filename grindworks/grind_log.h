// grindlor's log (grind_log.cpp): the converter's lowest file; every other file of
// the converter may log, the log calls none of them.
#pragma once

constexpr int GRIND_LOG_MESSAGE_SIZE = 2048;
constexpr int GRIND_CWD_SIZE = 512;  // the working directory in the engine's form

// Opens "grindlor.log" in `root_directory` (engine form; emptying an earlier log);
// false when it cannot be opened (messages then reach the console only).
bool grind_log_open(const char* root_directory);
// Closes the log: 0, or -1 when closing failed; 0 when none was open.
int grind_log_close();
// Writes a printf-style message to the log and to the console; no new line is
// added. A message is cut at 2047 characters.
void grind_log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));


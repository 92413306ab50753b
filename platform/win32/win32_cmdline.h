// The process's command line as one text, the way the engine asks for it.
#pragma once

// The program's own command line: its arguments joined with single blanks, each one
// that is empty or holds a blank or a tab wrapped in double quotes. The text lives
// until the next call of win32_set_command_line.
const char* GetCommandLineA();

// Tests set the text that GetCommandLineA answers; null returns to the process's own.
void win32_set_command_line(const char* text);

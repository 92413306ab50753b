// The tarnlevel script interpreter as a session: the program runs one session over
// its script, and the session fuzz target runs one per input.
#pragma once

#include <string>

// Starts a session: no level, no brushes, no lights, decals or procedural textures.
// The file system and the bitmap manager are the caller's. A quiet session prints no
// messages (results still go to standard output).
void tarnlevel_session_begin(const char* script_name, bool quiet);
// The longest line a script may hold, in characters without its line end.
constexpr int TARNLEVEL_LINE_LIMIT = 8192;

// Runs one line of the script (without its line end); a line longer than
// TARNLEVEL_LINE_LIMIT is refused.
void tarnlevel_session_line(const std::string& line);
// Counts and refuses a line that has passed TARNLEVEL_LINE_LIMIT, for a reader that
// drops the rest of it rather than keep it.
void tarnlevel_session_long_line();
// The number of lines that failed so far in this session.
int tarnlevel_session_failures();
// Ends the session: an operation under way runs out and everything the session made
// goes. Answers the exit code: 1 when any line failed, else 0.
int tarnlevel_session_end();

// What every program does at its edges, set up first thing in main: its results on
// standard output are an output like any file, and a run that cannot go on ends as
// a failure the same way wherever it stops.
#pragma once

// Called first in main with the program's name (as its messages start).
// - Every write to standard output is checked, and so are its last flush and close at
//   exit: one that fails (a full disk, a file-size limit, a closed pipe, a closed
//   descriptor) ends the run at once through win32_program_fail, with the line
//   "<name>: cannot write the results to standard output (<reason>)". Standard
//   output is line-buffered, so a failure is found at the line that meets it.
// - A broken pipe is not a signal: SIGPIPE is ignored (unless the program's parent
//   set it ignored or handled already, which stays) and the write fails with EPIPE.
// - A file-size limit fails the write that meets it rather than ending the program:
//   SIGXFSZ is ignored from the start (unless set otherwise already).
// - Memory that runs out (a std::bad_alloc that nothing caught, in the program or a
//   module it loaded) ends the run through win32_program_fail with
//   "<name>: out of memory".
// Call once per process; a second call changes nothing.
void win32_program_start(const char* name);

// Ends the run at once as failed: says "<name>: <what>" in one line on standard
// error, flushes the other open streams (logs keep what was written), removes every
// output temporary still open (of every module in the process: no file under its
// real name changes) and exits with code 1 without running the exit-time functions.
// Safe to reach from inside a standard-output write; a second call during the first
// only exits.
[[noreturn]] void win32_program_fail(const char* what);

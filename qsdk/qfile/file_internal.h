// Shared between the file system's own sources; not part of its contract.
#pragma once

// Closes every file object that holds an open-file slot (through its own close).
void file_close_all_open();

// Whether files of the path may also be looked for on the CD-ROM.
bool file_path_cd_flag(int id);

// Shared between the file system's own sources; not part of its contract.
#pragma once

// Closes every file object that holds an open-file slot (through its own close).
void file_close_all_open();

// Whether files of the path may also be looked for on the CD-ROM.
bool file_path_cd_flag(int id);

// Copies at most `limit` characters of the text and a zero; returns how many.
inline int file_copy_cut(char* out, const char* text, int limit)
{
    int n = 0;
    while (n < limit && text[n]) {
        out[n] = text[n];
        n++;
    }
    out[n] = 0;
    return n;
}

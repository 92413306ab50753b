// File attributes, the program's own name, drives and file identity through the
// file-name boundary.
#include "platform/win32/win32_path.h"
#include "platform/win32/win32_internal.h"

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Answers Windows-style questions about files and the running program with POSIX calls. Names pass
// through win32_disk_path before stat or chmod, and the program's own path comes back through
// win32_engine_path. Failures come back as return values, while the drive and volume queries give
// fixed answers.
uint32_t GetFileAttributesA(const char* name)
{
    if (!name || !*name)
        return INVALID_FILE_ATTRIBUTES;
    std::string path = win32_disk_path(name);
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return INVALID_FILE_ATTRIBUTES;
    uint32_t attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (win32_mode_read_only(st.st_mode))
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

int SetFileAttributesA(const char* name, uint32_t attributes)
{
    if (!name || !*name)
        return 0;
    std::string path = win32_disk_path(name);
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return 0;
    mode_t mode = st.st_mode & 07777;
    // Read-only takes the write bit from everyone, but clearing it gives it back to the owner
    // alone: 0664 becomes 0444 and then 0644.
    if (attributes & FILE_ATTRIBUTE_READONLY)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    return chmod(path.c_str(), mode) == 0 ? 1 : 0;
}

uint32_t GetModuleFileNameA(void* module, char* buffer, uint32_t size)
{
    if (module || !buffer || size == 0)
        return 0;
    std::vector<char> path(4096);
    // readlink adds no terminator, so one byte is kept free for it.
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0)
        return 0;
    path[static_cast<size_t>(n)] = 0;
    std::string text = win32_engine_path(path.data());
    // The size includes the terminator: a path of 10 characters needs 11, and a smaller buffer is
    // left untouched.
    if (text.size() + 1 > size)
        return 0;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<uint32_t>(text.size());
}

unsigned GetDriveTypeA(const char*)
{
    return DRIVE_NO_ROOT_DIR;
}

int GetVolumeInformationA(const char*, char* volume_name, uint32_t volume_name_size)
{
    if (volume_name && volume_name_size)
        volume_name[0] = 0;
    return 0;
}

bool win32_same_file(const char* a, const char* b)
{
    if (!a || !*a || !b || !*b)
        return false;
    struct stat sa, sb;
    if (stat(win32_disk_path(a).c_str(), &sa) != 0 || stat(win32_disk_path(b).c_str(), &sb) != 0)
        return false;
    // Inode numbers are unique only within a device, so both must match. Links to one file compare
    // equal, as stat follows them.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

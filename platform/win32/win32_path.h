// The one boundary where an engine file name meets the disk.
//
// Inside the engine a name keeps its own form: backslash separators, any letter
// case. Here it becomes a Linux path: backslashes turn into slashes (forward slashes
// are accepted as they are), and each component is matched against the entries on
// disk without regard to case, preferring an exact match; a component that does not
// exist yet keeps its spelling, so files are created under the name asked for. A
// write matches the folders the same way but creates or replaces exactly the final
// name given: "V.TGA" never replaces "v.tga".
// Directory search follows the Windows wildcard rules and returns names sorted
// without regard to case, so every listing is the same from run to run.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// Translates an engine name into the path to use on disk (see above). An empty name
// stays empty. Never fails: unmatched components keep the given spelling.
std::string win32_disk_path(const char* name);

// A burst of look-ups by one thread, such as probing a list of names in one folder.
// Folders are searched through listings that are kept while the folder is unchanged,
// but a folder changed less than a clock tick before its reading is read again at
// every search, as a second change within the same tick would not show in its times.
// While a burst object lives, such a listing is kept for the rest of the burst too:
// the burst sees each folder as it was at its first search. For look-ups between
// which the caller itself changes nothing in those folders. Bursts may nest.
class win32_lookup_burst {
public:
    win32_lookup_burst();
    ~win32_lookup_burst();
    win32_lookup_burst(const win32_lookup_burst&) = delete;
    win32_lookup_burst& operator=(const win32_lookup_burst&) = delete;
};

// The disk path a write of `name` creates or replaces: its folders translated as
// win32_disk_path does, its final component exactly as given (a name that ends in a
// folder is translated whole). Every writer below goes through it: win32_fopen in
// "w" and "a" modes, the target of win32_rename, win32_check_output and so
// win32_output_file.
std::string win32_output_path(const char* name);

// Turns a disk path into the engine's form (slashes become backslashes).
std::string win32_engine_path(const char* disk_path);

// True when `name` matches `pattern` under the Windows wildcard rules, without
// regard to case: '*' matches any run of characters, '?' exactly one; "*.*" matches
// every name, and a pattern ending in ".*" also matches the name without that dot
// ("readme.*" matches "readme").
bool win32_match_wildcard(const char* pattern, const char* name);

// Orders two names without regard to case (ASCII), ties broken by their bytes:
// negative, 0 or positive, as strcmp.
int win32_compare_names(const char* a, const char* b);

// The working directory in the engine's form: backslash separators ("\work\game").
// Returns `buffer`, or null when it does not fit in `size` characters.
char* _getcwd(char* buffer, int size);
// Changes the working directory. 0, or -1 when the directory does not exist.
int _chdir(const char* name);

// errno of an open refused because the name is not a regular file.
constexpr int WIN32_NOT_A_FILE = EINVAL;

// fopen through the boundary ("w" and "a" as win32_fopen_output does, "r" and "r+"
// through win32_disk_path). Only regular files open: a folder, a named pipe, a
// device or a socket is refused before anything opens it (errno WIN32_NOT_A_FILE),
// so no open ever waits on a pipe's other end.
FILE* win32_fopen(const char* name, const char* mode);
// The same for a path already in the disk's form (see win32_disk_path); `status`,
// when given, receives the opened file's status.
struct win32_file_status;
FILE* win32_fopen_disk(const char* path, const char* mode, win32_file_status* status = nullptr);

// Access test: mode 0 existence, 2 write, 4 read, 6 both. 0 when allowed, else -1.
int _access(const char* name, int mode);

// Creates one directory. 0, or -1 (also when it exists).
int _mkdir(const char* name);

// Removes a file / renames (replacing an existing target, whose name is taken
// exactly as given). 0, or -1.
int win32_remove(const char* name);
int win32_rename(const char* old_name, const char* new_name);

// Why `name`, when something of that name is there, cannot be read as an input: "not
// a regular file" (a folder, a pipe, a device, a socket) or "a symbolic link that
// names no file"; null for a regular file and for a name that is not there at all.
// Decided without opening anything, so a pipe is never waited on.
const char* win32_input_problem(const char* name);

// File status through the boundary.
struct win32_file_status {
    uint64_t size;
    int64_t time_write;  // seconds since 1970
    bool is_directory;
    bool read_only;
    bool is_file;  // a regular file
};
// Fills `status`; 0, or -1 when the name does not exist.
int win32_stat(const char* name, win32_file_status* status);
// The same for a path already in the disk's form (see win32_disk_path).
int win32_stat_disk(const char* path, win32_file_status* status);
// The same for an open stream; 0, or -1.
int win32_fstat(FILE* fp, win32_file_status* status);
// Translates `name` as win32_disk_path does into `*disk` and fills `status` from the
// same look-up where it can; 0, or -1 when the name does not exist.
int win32_stat_path(const char* name, std::string* disk, win32_file_status* status);
// win32_fopen_disk for a path the caller has just found to be a regular file: the disk
// is not asked again before the open (the open never waits on a pipe and the open
// descriptor is still checked). `status` receives the opened file's status.
FILE* win32_fopen_found(const char* path, const char* mode, win32_file_status* status);
// The same for reading as a bare descriptor (no stream buffer between the caller and
// the file): the descriptor, or -1. Read it with win32_read_fd (bytes read, 0 at the
// end, -1 on failure; an interrupted read goes on) and close it with win32_close_fd.
int win32_open_found(const char* path, win32_file_status* status);
long win32_read_fd(int fd, void* buffer, size_t size);
int win32_close_fd(int fd);

// Input files -------------------------------------------------------------------------

// Reads the whole regular file `name` into `*bytes`: "" when it was read, else why not,
// in the words the output boundary uses: "No such file or directory", "not a regular
// file" (a folder, a pipe or a device: refused before it is opened), the system's text
// for an open or a read that failed ("Permission denied"), "larger than N bytes" (a
// file past `limit`, refused from its size before a byte is read, or when it grows past
// it while read) or "Cannot allocate memory". The file is read in pieces into room taken
// once for its size; `*bytes` is empty on failure. A `text` file holds no NUL byte: the
// first one refuses it as it is read ("a NUL byte at byte N: not a text file").
std::string win32_read_input(const char* name, uint64_t limit, std::string* bytes, bool text = false);
std::string win32_read_input(const char* name, uint64_t limit, std::vector<uint8_t>* bytes);
// Why the file `name` cannot be read, in the same words; "" when it can be opened for
// reading.
std::string win32_input_reason(const char* name);

// Directory search ------------------------------------------------------------------

constexpr unsigned _A_NORMAL = 0x00;
constexpr unsigned _A_RDONLY = 0x01;
constexpr unsigned _A_HIDDEN = 0x02;
constexpr unsigned _A_SUBDIR = 0x10;
constexpr unsigned _A_ARCH = 0x20;

struct _finddata_t {
    unsigned attrib;
    int64_t time_create;
    int64_t time_access;
    int64_t time_write;
    uint64_t size;
    char name[260];
};

// Starts a search for `pattern` ("dir\*.tga"; the directory part is matched through
// the boundary, the last component is the wildcard). Fills `data` with the first
// match and returns a handle, or -1 when nothing matches. "." and ".." are never
// returned; neither is a name too long for `name`.
intptr_t _findfirst(const char* pattern, _finddata_t* data);
// Next match: 0, or -1 when there is none.
int _findnext(intptr_t handle, _finddata_t* data);
// Ends a search: 0, or -1 for a bad handle.
int _findclose(intptr_t handle);

// Output files ----------------------------------------------------------------------

// What the safe writer makes of the name it is asked to write (win32_output_path: a
// file whose name differs only in case is not the target). An existing target is
// replaced only when it is a regular file whose mode has a write bit (checked from the
// mode, so that a process running as root refuses a read-only file too). A symbolic
// link is followed: the file it names is replaced and the link stays; a link that
// names nothing is refused. Named pipes, devices, sockets and folders are refused,
// never opened.
enum win32_output_verdict {
    WIN32_OUTPUT_WRITABLE,      // absent, or a writable regular file
    WIN32_OUTPUT_READ_ONLY,     // a regular file without write permission
    WIN32_OUTPUT_NOT_A_FILE,    // a pipe, device, socket or folder
    WIN32_OUTPUT_DANGLING_LINK, // a symbolic link that names nothing
};
// The verdict for the engine name `name`; `*disk`, when given, receives the disk path
// that will be written (a symbolic link's target).
win32_output_verdict win32_check_output(const char* name, std::string* disk = nullptr);
// A short text for a verdict ("read-only", "not a regular file", ...), for messages.
const char* win32_output_verdict_text(win32_output_verdict verdict);
// Why an output could not be written, for the line that says so beside the name:
// the check that refused it (the verdict's text) or else the system's text for
// `error`, the errno of the failure ("No space left on device", "File name too
// long"). Every writer says it this way.
const char* win32_output_reason(win32_output_verdict verdict, int error);

// Opens a file that is written where it stands rather than replaced whole, such as a
// log: "a" appends to it, "w" empties it ('+' and 'b' as for fopen). It is decided by
// win32_check_output as every output is, before anything is created or changed: a
// read-only file (judged from its mode, also for root), a folder, a pipe or a device,
// and a symbolic link that names nothing are refused (no file appears where such a
// link points), with `*verdict` saying which and errno EACCES, WIN32_NOT_A_FILE or
// ENOENT; a link to a file writes that file and stays. The file the check found is
// then opened without following a link: an absent one is created new (with 0666 less
// the umask; never through a link made in between), an existing one is opened as it
// is and must still be a writable regular file on the open descriptor. Its mode stays
// as it was. `*verdict`, when given, says what the check found; on any other failure
// it is WIN32_OUTPUT_WRITABLE and errno holds the system's reason.
FILE* win32_fopen_output(const char* name, const char* mode, win32_output_verdict* verdict = nullptr);

// Writes a file safely: the data goes to a temporary name beside the target, and
// only commit() puts it under the real name, once every write and the close
// succeeded. The file put in place keeps the permission bits of the file it replaces
// (read, write and execute for owner, group and others); a new file gets 0666 less
// the umask. A file that is never committed is removed, so a failed run leaves
// neither a truncated file nor the temporary behind; neither does a run ended by
// SIGINT, SIGTERM or SIGHUP while the file is open (unless the program ignores or
// handles the signal itself), nor one ended by win32_program_fail (results that
// cannot be written, memory that runs out), whichever module of the process opened it. A file-size limit fails the write that meets it, as a
// full disk does: once a program writes its first output, SIGXFSZ is ignored unless
// the program set its own handling. The temporary's name stays a legal file name even
// for targets of the longest legal names.
class win32_output_file {
public:
    win32_output_file() = default;
    ~win32_output_file();
    win32_output_file(const win32_output_file&) = delete;
    win32_output_file& operator=(const win32_output_file&) = delete;

    // Opens the temporary file for binary writing ("wb"), with a stream buffer of
    // `buffer_size` bytes when not 0; false on failure, and false before anything is
    // written for a target that win32_check_output refuses (see verdict()).
    bool open(const char* name, size_t buffer_size = 0);
    // What the last open() found the target to be.
    win32_output_verdict verdict() const { return verdict_; }
    // Why the output failed, for messages (win32_output_reason of the verdict and of
    // the first failure's errno: the open, a write, the close or the rename).
    const char* reason() const { return win32_output_reason(verdict_, error_); }
    // The errno of the first failure, 0 when none (or when the check refused the
    // target: see verdict()). For a caller that hands the failure on as errno.
    int error() const { return error_; }
    // The stream to write to, null when not open.
    FILE* stream() const { return fp_; }
    // Writes bytes; false (and the file is marked failed) when not all were written.
    bool write(const void* data, size_t size);
    // Appends up to `size` bytes read from the descriptor `fd` (from its position),
    // copied by the system without passing through this process where it can: the
    // bytes copied, which may be fewer (the input ended, or the system cannot copy
    // between these files: the caller writes the rest itself).
    uint64_t copy_from(int fd, uint64_t size);
    // Moves the write position to `offset` bytes from the start; false (and the file
    // is marked failed) when it cannot.
    bool seek(uint64_t offset);
    // Marks the output failed: commit() will refuse it.
    void fail() { failed_ = true; }
    // The same with the errno that says why.
    void fail(int error);
    bool failed() const { return failed_; }
    // Flushes and closes the temporary, which stays complete under its own name until
    // commit() or discard(); false (and the temporary is removed) when any write or the
    // close failed.
    bool finish();
    // Closes (finish()) and renames the temporary over the target; false (and nothing
    // under the real name changes) when any write, the close or the rename failed.
    bool commit();
    // Closes and removes the temporary.
    void discard();
    // The disk path of the temporary (empty when not open).
    const std::string& temporary_path() const { return temp_path_; }
    // The disk path the commit replaces (a symbolic link's target).
    const std::string& target_path() const { return final_path_; }

private:
    FILE* fp_ = nullptr;
    std::vector<char> buffer_;  // declared before use, freed after the stream closes
    std::string temp_path_;
    std::string final_path_;
    int live_slot_ = -1;  // its place among the temporaries removed on a signal
    bool failed_ = false;
    int error_ = 0;  // errno of the first failure
    win32_output_verdict verdict_ = WIN32_OUTPUT_WRITABLE;
};

// Several files written as one: every file is written under its temporary name (each a
// win32_output_file), and commit() puts them in place only when all of them are
// complete. A failure before that leaves every target as it was: older files, the
// symbolic links named and the files they name. A rename that fails part-way puts back
// the files the set had already replaced (an older file is kept under a second name
// beside it until every file is in place). Files not committed are removed when the
// set goes.
class win32_output_set {
public:
    win32_output_set() = default;
    ~win32_output_set();
    win32_output_set(const win32_output_set&) = delete;
    win32_output_set& operator=(const win32_output_set&) = delete;

    // Opens the next file of the set (win32_output_file::open); the file to write to,
    // owned by the set, or null when it cannot be opened (failed_name() and reason()).
    win32_output_file* open(const char* name, size_t buffer_size = 0);
    // Puts every file in place; false, with every target as it was and every temporary
    // removed, when any file failed (failed_name() and reason() say which and why).
    bool commit();
    // Removes every temporary; nothing is put in place.
    void discard();
    // The name of the file that failed, as given, and why.
    const std::string& failed_name() const { return failed_name_; }
    const std::string& reason() const { return reason_; }

private:
    std::vector<std::unique_ptr<win32_output_file>> files_;
    std::vector<std::string> names_;
    std::string failed_name_;
    std::string reason_;
};

// Reads a line as the C runtime does from a stream opened in text mode ("r"): like
// fgets, but every carriage return that is followed by a line feed is dropped, so
// files with CR LF and LF line ends read the same. Returns `buffer`, or null at the
// end of the stream with nothing read. `length`, when given, takes the number of bytes
// stored before the terminator (a NUL byte read is stored like any other).
char* win32_fgets_text(char* buffer, int size, FILE* fp, size_t* length = nullptr);

// File attributes, the program's own name and drives (win32_attrib.cpp) ------------

constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// The attributes of a file or directory, or INVALID_FILE_ATTRIBUTES when it does not
// exist. Read-only is the lack of write permission; Linux keeps no archive bit, so
// every file reports it (as Windows sets it on every file written).
uint32_t GetFileAttributesA(const char* name);
// Sets read-only (taking the write permissions away) or clears it (giving the owner
// write permission back); the archive bit is accepted and kept nowhere. Nonzero on
// success.
int SetFileAttributesA(const char* name, uint32_t attributes);

// The program's own file name in the engine's form ("\usr\bin\grindlor"); the
// length written, 0 when it does not fit in `size`. `module` must be null.
uint32_t GetModuleFileNameA(void* module, char* buffer, uint32_t size);

constexpr unsigned DRIVE_NO_ROOT_DIR = 1;
constexpr unsigned DRIVE_CDROM = 5;
// Linux has no drive letters: every drive root ("d:\") answers DRIVE_NO_ROOT_DIR.
unsigned GetDriveTypeA(const char* root);
// No volume information either: always 0 (failure).
int GetVolumeInformationA(const char* root, char* volume_name, uint32_t volume_name_size);

// True when both names exist and are the same file on disk (links and different
// spellings included).
bool win32_same_file(const char* a, const char* b);

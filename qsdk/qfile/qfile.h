// The file system: a root directory, registered directories (path ids) with their
// extension lists, a name index of the files they held at registration, and the
// packages; file_object opens a file found there by name and reads and writes it
// raw or typed (little-endian, version-gated reads with defaults); typed_stream
// gives the same typed reads over a file_object or a block of memory.
//
// Engine names keep their own form (backslashes, any case); every name reaches the
// disk through the platform boundary (platform/win32/win32_path.h).
#pragma once

#include "qsdk/parse/color.h"
#include "qsdk/math/matrix.h"
#include "qsdk/math/quaternion.h"
#include "qsdk/math/vector.h"
#include "qsdk/parse/text.h"

#include <cstdint>

struct packfile_entry;

// Path ids --------------------------------------------------------------------------

constexpr int FILE_MAX_PATHS = 512;        // id 0 is the root, 1 to 511 subdirectories
constexpr int FILE_ALL_PATHS = 9999999;    // every registered path
constexpr int FILE_CD_PATH = 9999998;      // the CD-ROM
constexpr int FILE_ROOT_PATH = 0;

// Size of every path buffer that the functions below write into (with the zero).
// A path that does not fit is not cut: the operation fails or finds nothing.
constexpr int FILE_PATH_SIZE = 1024;
// Longest registered directory or extension text, and longest name in the index.
constexpr int FILE_MAX_NAME = 255;

constexpr int FILE_INDEX_BUCKETS = 32768;
constexpr int FILE_STRING_STORE_SIZE = 8192;

// Result codes ----------------------------------------------------------------------

constexpr int FILE_OK = 0;
constexpr int FILE_ERROR_SHORT_READ = -1;  // a read got fewer bytes than asked
constexpr int FILE_ERROR_WRITE = -2;       // a write failed
constexpr int FILE_ERROR_IN_PACKAGE = -3;  // delete, rename or attribute change of a package file
constexpr int FILE_ERROR_NOT_FOUND = -4;
constexpr int FILE_ERROR_NO_SLOT = -6;     // all open-file slots are in use
constexpr int FILE_ERROR_IO = -99999;      // the operating system or runtime failed

// Open modes and attribute flags.
constexpr uint32_t FILE_MODE_READ = 1;
constexpr uint32_t FILE_MODE_WRITE = 2;
constexpr uint32_t FILE_MODE_APPEND = 0x80000000u;  // with FILE_MODE_WRITE
constexpr uint32_t FILE_ATTR_READ_ONLY = 2;
constexpr uint32_t FILE_ATTR_ARCHIVE = 4;

// Start and stop --------------------------------------------------------------------

// Starts the file system once (later calls do nothing until file_shutdown): the root
// (with a backslash appended; null: the program's own directory), an empty path
// table and name index, the packages when `open_packages`, and file_shutdown at exit.
void file_init(const char* root, bool open_packages);
// Closes every open file object, clears the paths, the packages' string pool, the
// index, the root and the CD state; the file system is then not started.
void file_shutdown();
bool file_is_started();
// The root directory (ends with a backslash once started; empty before).
const char* file_get_root();

// The path id that file_object::open never uses as its remembered last path; -1
// until the application sets it (grindlor sets the id of its root registration).
void file_set_root_path_id(int id);
int file_get_root_path_id();

// Paths -----------------------------------------------------------------------------

// Registers a directory relative to the root ("" is the root itself) with its list
// of extensions (".tga .pcx"), scans its files into the name index and returns its
// id; an already registered directory (any case, either slash) keeps its id. -1
// when every entry is taken or a text is longer than FILE_MAX_NAME.
int file_add_path(const char* directory, const char* extensions, int cd_flag);
// Forgets the directory and the extension list of a path (the CD flag stays).
void file_clear_path(int id);
// True for FILE_ALL_PATHS, for 0, and for 1 to 511 when registered.
bool file_path_id_is_valid(int id);
// The path's full directory without its final backslash; a buffer of FILE_PATH_SIZE.
char* file_get_path_dir(int id, char* buffer);
dyn_string file_get_path_dir(int id);
// The path's directory text as registered (empty for 0).
char* file_get_path_name(int id, char* buffer);
dyn_string file_get_path_name(int id);
// The path's extension list (".tga .pcx "), or null when none is set.
const char* file_get_path_extensions(int id);
// Root, the path's directory and a backslash (not for id 0), then the name. Returns
// the buffer (FILE_PATH_SIZE), or null when the result does not fit.
char* file_make_full_path(int id, const char* name, char* buffer);
// The same below the CD root.
char* file_make_cd_path(int id, const char* name, char* buffer);
// Creates the path's full directory and every missing parent.
void file_create_path_dir(int id);
// Makes the directory before each backslash of the path, then the path; ignores
// failures (the directory exists). Returns 0.
int file_make_dir_tree(const char* path);

// Name functions (the caller's buffer holds the result) -----------------------------

// The name without its extension, a dot (unless the extension has one) and `extension`.
void file_change_extension(char* out, const char* name, const char* extension);
// The same into `out` of `size` characters with the terminating zero, cut to fit: the
// one change-extension helper of the engine (the form above calls it).
void file_change_extension(char* out, size_t size, const char* name, const char* extension);
// The name up to its last dot (the whole name without a dot).
void file_strip_extension(char* out, const char* name);
// The text after the last backslash (the whole text without one).
void file_strip_path(char* out, const char* path);
// The name's last dot onwards, or an empty text.
const char* file_get_extension(const char* name);
// Forward slashes become backslashes, in place.
void file_normalize_slashes(char* path);

// Name index ------------------------------------------------------------------------

struct file_index_entry {
    int path_id;
    char* name;  // lower case, no directory; owned
    file_index_entry* next;
};

class file_object;

// Looks a name (up to FILE_MAX_NAME characters, any case) up in the index; when found
// stores the record's path id in the file object.
bool file_find_in_index(const char* name, file_object* file);
// The record of a lower-case name, or null.
file_index_entry* file_index_find(const char* lower_name);
// Adds a record unless the name is already indexed (the first path keeps it).
void file_index_add(const char* lower_name, int id);
// Indexes the accepted files of one registered path.
void file_scan_path(int id);
void file_index_clear();
void file_index_free();
// Accepted files offered to the index since start (repeats included).
uint32_t file_index_count();
// Bucket of a name (0 to 32767): h = ((h + c) * 127) & 0x7FFF over its lower-case bytes.
int file_index_hash(const char* name);

// Directory queries and changes -----------------------------------------------------

// Whether the file of the path exists (false for FILE_ALL_PATHS and FILE_CD_PATH).
bool file_exists(const char* name, int id);
// Removes the file (clearing read-only first); true when removed.
bool file_delete(const char* name, int id);
// Removes every file of the path that is not read-only; returns how many it tried.
int file_delete_all(int id);
// Removes the files of the path matching `pattern` that are smaller than 10 bytes.
void file_delete_small_files(const char* pattern, int id);

// A record of file_list_files: a circular doubly linked list whose head is a record
// of its own (links to itself when empty). Records are owned by the list.
constexpr int FILE_LIST_NAME_SIZE = 40;
constexpr int FILE_LIST_SORTED = 1;    // by name, without regard to case
constexpr int FILE_LIST_NEWEST = 2;    // newest first
constexpr int FILE_LIST_EXTENSION = 4; // keep the extension in the name
struct file_list_entry {
    file_list_entry* next;
    file_list_entry* prev;
    char name[FILE_LIST_NAME_SIZE];
    uint32_t attributes;  // FILE_ATTR_READ_ONLY, FILE_ATTR_ARCHIVE
    int32_t time_write;
};
using file_list_filter = bool (*)(file_list_entry* entry);
// Makes `head` an empty list.
void file_list_init(file_list_entry* head);
// Frees every record of the list and leaves it empty.
void file_list_free(file_list_entry* head);
// Lists the files of one path matching a wildcard pattern; 0, or -1 when nothing
// matches the pattern at all.
int file_list_files(file_list_entry* head, int id, const char* pattern, int flags, file_list_filter filter);
// Lists, for every valid path in id order whose full directory begins with the
// prefix, the files of each of its extensions.
void file_list_registered_files(file_list_entry* head, const char* directory_prefix);

// The working directory in the engine's form; the buffer, or null when it does not fit.
char* file_get_cwd(char* buffer, int size);
// Drive 1 is A. There are no drive letters here: always false.
bool file_set_drive(int drive_number);
// 0 changed, 1 bad drive, 2 bad directory.
int file_change_dir(const char* path);
bool file_dir_exists(const char* path);

// CD-ROM ----------------------------------------------------------------------------

constexpr int FILE_MAX_CD_LABELS = 8;
// Stores up to `count` volume labels; the CD root becomes "z:\" + subdirectory + "\".
int file_set_cd_info(int count, const char* const* labels, const char* subdirectory);
void file_set_cd_root(const char* path);
const char* file_get_cd_root();
// The index of the stored label whose CD-ROM drive is present (FILE_CD_PATH: any
// label), with the CD root's drive letter set; -1 when none.
int file_find_cd_root(int label_index);

// Group file access: a counter that nothing reads.
void file_raise_group_access();
void file_lower_group_access();

// Defaults of the typed reads where a caller gives none.
extern vector file_default_vector;
extern quaternion file_default_quaternion;
extern matrix file_default_matrix;
extern matrix43 file_default_matrix43;
extern color file_default_color;

// file_object -----------------------------------------------------------------------

constexpr int FILE_NUM_SLOTS = 4;
constexpr int FILE_BUFFER_SIZE = 32768;

// An open file of the file system, usually on the stack; its destructor closes it.
// Found by name: an absolute name as given; a relative name in the name index, then
// in the packages, then on the CD-ROM. Reads go through a 32 KB slot buffer; a
// written file appears under its name when it is closed without an error.
class file_object {
public:
    file_object();
    ~file_object();
    file_object(const file_object&) = delete;
    file_object& operator=(const file_object&) = delete;

    // Locates the file and fills path id, name and package entry; `id` takes no part.
    bool find(const char* name, int id = FILE_ALL_PATHS);
    // Finds and opens: FILE_MODE_READ, FILE_MODE_WRITE (create or truncate), or
    // FILE_MODE_WRITE | FILE_MODE_APPEND. 0 or a negative code.
    int open(const char* name, uint32_t mode, int id = FILE_ALL_PATHS);
    // Opens the found file in a free slot: 0, -4, -6 or -99999.
    int open_slot(uint32_t mode);
    // Closes and frees the slot; returns the slot's error (0 when all went well).
    int close();
    // Why the file written through this object could not be opened, written or put in
    // place (the output boundary's reason), for messages; kept after close().
    const char* write_failure() const;
    int flush();
    bool is_open() const { return slot_ >= 0; }
    int get_path_id() const { return path_id_; }
    // The full disk name, or for a package file the name as the caller gave it.
    const char* get_path() const { return name_; }
    // The part of the name after its last backslash.
    const char* get_name() const;
    bool is_found() const { return found_; }
    const packfile_entry* get_package_entry() const { return package_entry_; }
    // For a package file: the package's full path (FILE_PATH_SIZE) and the byte
    // offset of the entry's first block.
    bool get_package_location(char* package_path, uint32_t* offset) const;

    // Size in bytes, or -4. With a name, finds it first.
    int size(const char* name = nullptr, int id = FILE_ALL_PATHS);
    // 0 or -99999; origin 0 start, 1 current, 2 end.
    int seek(int offset, int origin);
    int tell() const;
    bool at_end() const;
    int error() const;
    uint32_t has_mode(uint32_t bits) const;
    void set_version(int version);
    int get_version() const;
    bool version_at_least(int version) const;

    // Raw transfer. read: bytes delivered (0 under the version gate or after an
    // error; fewer than asked stores -1). write: the bytes-transferred total, 0 when
    // the write failed (-2 stored), or the stored error.
    int read(void* buffer, int n, int min_version = 0);
    int write(const void* buffer, int n);
    // Writes the text (negative length: all of it) and "\n".
    void write_line(const char* text, int length = -1);
    // 0 turns scrambling off; any other key turns it on (registers key, 0, 0).
    void set_scrambler_key(uint32_t key);

    // Whole-file operations; with a name each finds it first (-4 when not found).
    int remove(const char* name = nullptr, int id = FILE_ALL_PATHS);
    int rename(const char* new_name, const char* name = nullptr, int id = FILE_ALL_PATHS);
    // Attribute flags, 3 for a package file, or a negative code.
    int get_attributes(const char* name = nullptr, int id = FILE_ALL_PATHS);
    int set_attributes(uint32_t flags, const char* name = nullptr, int id = FILE_ALL_PATHS);
    int clear_attributes(uint32_t flags, const char* name = nullptr, int id = FILE_ALL_PATHS);
    // The checksum of the whole file (crc32_state); 0 or a negative code.
    int compute_crc(uint32_t* crc, const char* name = nullptr, int id = FILE_ALL_PATHS);

    // Typed reads: below `min` the default, and nothing is consumed. Scalars answer
    // the default when the read fails.
    bool read_bool(int min = 0, bool def = false);
    uint8_t read_u8(int min = 0, uint8_t def = 0);
    int8_t read_i8(int min = 0, int8_t def = 0);
    int16_t read_i16(int min = 0, int16_t def = 0);
    uint16_t read_u16(int min = 0, uint16_t def = 0);
    int32_t read_i32(int min = 0, int32_t def = 0);
    uint32_t read_u32(int min = 0, uint32_t def = 0);
    float read_float(int min = 0, float def = 0.0f);
    // On a failed read dest keeps what was read.
    void read_vector(vector* dest, int min = 0, const vector& def = file_default_vector);
    void read_quaternion(quaternion* dest, int min = 0, const quaternion& def = file_default_quaternion);
    // File order fvec, rvec, uvec.
    void read_matrix(matrix* dest, int min = 0, const matrix& def = file_default_matrix);
    // The rotation column by column, then the position.
    void read_matrix43(matrix43* dest, int min = 0, const matrix43& def = file_default_matrix43);
    void read_color(color* dest, int min = 0, const color& def = file_default_color);
    // Bytes up to a zero byte, keeping max_chars (-1: 65535) and a zero: the buffer
    // holds max_chars + 1. Returns the kept length.
    int read_string(char* buffer, int max_chars, int min = 0, const char* def = nullptr);
    // A u16 length and the characters, keeping at most size - 1 (size -1: 65535).
    int read_counted_string(char* buffer, int size, int min = 0, const char* def = nullptr);
    void read_dyn_string(dyn_string* dest, int min = 0, const char* def = nullptr);
    // Bytes up to a zero byte, keeping at most 255.
    void read_cstring(dyn_string* dest, int min = 0, const char* def = nullptr);
    // A line up to a carriage return, line feed or zero byte; the count of its characters.
    int read_line(dyn_string* dest, int min = 0);
    int read_line(char* buffer, int size, int min = 0);

    // Typed writes (little-endian); each returns the write's result.
    int write_bool(bool value);
    int write_u8(uint8_t value);
    int write_i8(int8_t value);
    int write_i16(int16_t value);
    int write_u16(uint16_t value);
    int write_i32(int32_t value);
    int write_u32(uint32_t value);
    int write_float(float value);
    int write_vector(const vector& v);
    int write_quaternion(const quaternion& q);
    int write_matrix(const matrix& m);
    int write_matrix43(const matrix43& m);
    int write_color(const color& c);
    // A u16 length and the characters (negative length: the whole text).
    int write_counted_string(const char* text, int length = -1);
    // The characters and a zero byte.
    int write_cstring(const char* text);

    // One routine for both directions: written when the file is not open for
    // reading, else read into the variable.
    void serialize_bool(bool* v, int min = 0, bool def = false);
    void serialize_u8(uint8_t* v, int min = 0, uint8_t def = 0);
    void serialize_i8(int8_t* v, int min = 0, int8_t def = 0);
    void serialize_i16(int16_t* v, int min = 0, int16_t def = 0);
    void serialize_u16(uint16_t* v, int min = 0, uint16_t def = 0);
    void serialize_i32(int32_t* v, int min = 0, int32_t def = 0);
    void serialize_u32(uint32_t* v, int min = 0, uint32_t def = 0);
    void serialize_float(float* v, int min = 0, float def = 0.0f);
    void serialize_vector(vector* v, int min = 0, const vector& def = file_default_vector);
    void serialize_quaternion(quaternion* v, int min = 0, const quaternion& def = file_default_quaternion);
    void serialize_matrix(matrix* v, int min = 0, const matrix& def = file_default_matrix);
    void serialize_matrix43(matrix43* v, int min = 0, const matrix43& def = file_default_matrix43);
    void serialize_dyn_string(dyn_string* v, int min = 0, const char* def = nullptr);
    void serialize_counted_string(char* buffer, int size, int min = 0, const char* def = nullptr);
    void serialize_color(color* v, int min = 0, const color& def = file_default_color);
    void serialize_bytes(void* buffer, int n, int min = 0);

    // The slot index, -1 while closed (for the file system's shutdown and tests).
    int slot() const { return slot_; }

private:
    friend void file_shutdown();
    friend bool file_find_in_index(const char* name, file_object* file);
    bool scalar_gate(int min) const;
    template <typename T>
    T read_scalar(int min, T def);
    template <typename T>
    int write_scalar(T value);

    int path_id_;
    bool found_;
    bool on_cd_;
    char name_[FILE_PATH_SIZE];
    packfile_entry* package_entry_;
    int slot_;
    int write_verdict_ = 0;  // a win32_output_verdict: what the output check found
    int write_errno_ = 0;    // the system's reason for the first failed write
    void note_write_failure(int verdict, int error);
};

// Arrays over a file object, element by element: 0, or the file's error code at the
// first element after which an error is set. n < 1 does nothing.
int file_read_vector_array(file_object* file, vector* vectors, int n, int min = 0,
                           const vector& def = file_default_vector);
int file_write_vector_array(file_object* file, const vector* vectors, int n);
int file_serialize_vector_array(file_object* file, vector* vectors, int n, int min = 0,
                                const vector& def = file_default_vector);
int file_read_i32_array(file_object* file, int32_t* values, int n);
int file_write_i32_array(file_object* file, const int32_t* values, int n);
int file_read_i16_array(file_object* file, int16_t* values, int n);
int file_write_i16_array(file_object* file, const int16_t* values, int n);

// typed_stream ----------------------------------------------------------------------

constexpr int TYPED_STREAM_NAME_SIZE = 60;

// The typed reads over an open file_object (whose version, error and position it
// uses) or over a block of memory (with its own version and error flag; never reads
// outside the block). A gated read consumes nothing while the gate is closed.
class typed_stream {
public:
    typed_stream() = default;

    void attach_file(file_object* file);
    // The block is not owned; the name is cut to 59 characters.
    void attach_memory(const void* block, int size, const char* name);

    int tell() const;
    bool at_end() const;
    int error() const;
    const char* get_name() const;
    void set_version(int version);
    int get_version() const;
    // 0 or -1. Memory: origin 0 needs 0 < offset < size; origin 1 offset > 0 and the
    // new position below the size; origin 2 moves back by offset > 0.
    int seek(int offset, int origin);
    // n, or 0 when refused.
    int read(void* buffer, int n);

    int32_t read_i32();
    int16_t read_i16();
    uint16_t read_u16();
    uint8_t read_u8();

    int32_t read_i32_v(int min, int32_t def);
    uint32_t read_u32_v(int min, uint32_t def);
    uint8_t read_u8_v(int min, uint8_t def);
    bool read_bool(int min = 0, bool def = false);
    float read_float(int min = 0, float def = 0.0f);
    void read_vector(vector* dest, int min = 0, const vector& def = file_default_vector);
    void read_quaternion(quaternion* dest, int min = 0, const quaternion& def = file_default_quaternion);
    void read_matrix(matrix* dest, int min = 0, const matrix& def = file_default_matrix);
    void read_color(color* dest, int min = 0, const color& def = file_default_color);
    int read_string(char* buffer, int max_chars, int min = 0, const char* def = nullptr);
    int read_counted_string(char* buffer, int size, int min = 0, const char* def = nullptr);
    void read_dyn_string(dyn_string* dest, int min = 0, const char* def = nullptr);
    // 0, or -1 (memory) or the file's error code.
    int read_i16_array(int16_t* values, int n);

private:
    bool fits(int n) const;
    bool gated(int min) const { return version_ < min; }

    int mode_ = -1;  // 0 file, otherwise memory
    file_object* file_ = nullptr;
    const uint8_t* block_ = nullptr;
    int position_ = 0;
    int size_ = -1;
    char name_[TYPED_STREAM_NAME_SIZE] = {};
    int version_ = 0;
    int error_ = 0;
};

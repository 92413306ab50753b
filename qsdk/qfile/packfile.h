// Packages (".qpp"): many files in one file of 2048-byte blocks, and the string pool
// that keeps names.
//
// Layout (unsigned 32-bit little-endian numbers): block 0 holds the magic
// 0x51890ACE, the version (1), the file count N and the total size, then zeros;
// blocks 1 to D = ceil(N / 32) hold 64-byte records {name[60], size}; the data of
// each file follows in record order, each file starting on a block boundary and
// padded with zeros to the next one (a file of size 0 takes no block).
#pragma once

#include "qsdk/os/byte_order.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

class parse_state;

constexpr uint32_t PACKFILE_MAGIC = 0x51890ACE;
constexpr uint32_t PACKFILE_VERSION = 1;
constexpr int PACKFILE_BLOCK_SIZE = 2048;
constexpr int PACKFILE_RECORD_SIZE = 64;
constexpr int PACKFILE_RECORDS_PER_BLOCK = PACKFILE_BLOCK_SIZE / PACKFILE_RECORD_SIZE;
constexpr int PACKFILE_NAME_SIZE = 60;  // with the terminating zero: at most 59 characters
constexpr int PACKFILE_MAX_PACKAGES = 256;
constexpr int PACKFILE_MAX_ENTRIES = 13500;
constexpr int PACKFILE_HASH_SIZE = 20713;
constexpr int PACKFILE_STRING_POOL_SIZE = 0x40000;
constexpr int PACKFILE_MAX_NAME = 31;   // package name
constexpr int PACKFILE_MAX_PATH = 1023; // package full path (Linux paths run long)
static_assert(PACKFILE_RECORDS_PER_BLOCK == 32);

// The header block's four numbers and a directory record's fields, encoded and
// decoded in one place for the reader (file_packfile.cpp) and the package builder.
struct packfile_header {
    uint32_t magic;
    uint32_t version;
    uint32_t count;
    uint32_t total_size;
};

inline packfile_header packfile_get_header(const uint8_t* block)
{
    return { le_get_u32(block), le_get_u32(block + 4), le_get_u32(block + 8), le_get_u32(block + 12) };
}

// Writes magic, version, count and total size at the start of the header block.
inline void packfile_put_header(uint8_t* block, uint32_t count, uint32_t total_size)
{
    le_put_u32(block, PACKFILE_MAGIC);
    le_put_u32(block + 4, PACKFILE_VERSION);
    le_put_u32(block + 8, count);
    le_put_u32(block + 12, total_size);
}

inline uint32_t packfile_get_record_size(const uint8_t* record)
{
    return le_get_u32(record + PACKFILE_NAME_SIZE);
}

// Fills a zeroed record: the name's `length` bytes (below PACKFILE_NAME_SIZE), then
// the size.
inline void packfile_put_record(uint8_t* record, const char* name, size_t length, uint32_t size)
{
    std::memcpy(record, name, length);
    le_put_u32(record + PACKFILE_NAME_SIZE, size);
}

// Zero-terminated strings one after the other in one block, in the order added.
class string_pool {
public:
    string_pool() = default;
    ~string_pool() { free(); }
    string_pool(const string_pool&) = delete;
    string_pool& operator=(const string_pool&) = delete;

    // Uses the caller's block (owned when `owns`); used becomes 0.
    void init(char* buffer, int size, bool owns);
    // Takes a new heap block of `size` bytes; false when it cannot be had.
    bool alloc(int size);
    // Releases an owned block and clears every field.
    void free();
    // Copies the text with its zero; the copy, or null for a null text or when the
    // pool has no room for it (the pool never writes past its block).
    const char* add(const char* text);
    // The first string equal to the text without regard to case, else add(text).
    const char* find_or_add(const char* text);
    // Reads a quoted string (at most 256 characters) from the parser and adds it.
    const char* add_parsed_string(parse_state* parser);
    void reset();

    const char* buffer() const { return buffer_; }
    int used() const { return used_; }
    int bytes_free() const { return size_ - used_; }
    int count() const { return count_; }

private:
    char* buffer_ = nullptr;
    bool owns_ = false;
    int size_ = 0;
    int used_ = 0;
    int count_ = 0;
};

struct packfile {
    char name[PACKFILE_MAX_NAME + 1];
    char path[PACKFILE_MAX_PATH + 1];
    char disk_path[PACKFILE_MAX_PATH + 1];  // the path as the disk spells it, found once when opened
    FILE* file;  // the package, open from its adding until the reader starts again or shuts down; null when not
    int num_files;
    int first_entry;
    uint32_t total_size;
};

struct packfile_entry {
    int32_t hash;
    const char* name;  // in the reader's string pool
    uint32_t start_block;
    uint32_t size;
    packfile* owner;
    // While the entry is open: the descriptor it reads from (its package's, or a copy
    // of its own once the package has been closed under it) and its byte position in
    // the package file. Every open entry of a package reads at its own position.
    bool open;
    bool owns_fd;
    int fd;
    int64_t position;
};

// Starts the reader: empty tables, the string pool, and the fixed list of packages
// from the file system's root (absent or malformed ones are skipped; one that is not
// a regular file, such as a named pipe or a folder, is never opened, and its name is
// kept for the program to say: packfile_refused_name).
void packfile_init();
// The fixed packages that the last packfile_init did not open because they are not
// regular files: their count, and their names in the fixed list's order (null past
// the count).
int packfile_num_refused();
const char* packfile_refused_name(int i);
// Frees the string pool when the reader was started, forgets the names (no look-up
// finds an entry any more) and closes the packages; an entry still open keeps
// reading its package until it is closed.
void packfile_shutdown();
// Opens one package from the root (and subdirectory when given): 1, or 0 when it is
// missing, malformed or a limit is reached. A package already open answers 1.
// More than PACKFILE_MAX_ENTRIES entries in all is fatal.
int packfile_add(const char* name, const char* subdirectory);
// The opened package of that name (any case), or null.
packfile* packfile_find(const char* name);
// The entry of a file by its bare name (the directory part is dropped, any case);
// when several packages hold it, the one opened last. Null when none.
packfile_entry* packfile_lookup(const char* file_name);
// Opens the entry at its first byte: 1, or 0 (null, already open, the package is
// not open). Entries read the package through the one descriptor the reader keeps
// for it, each at its own position, so opening an entry asks nothing of the disk.
int packfile_open_entry(packfile_entry* entry);
void packfile_close_entry(packfile_entry* entry);
// Seeks to `offset` within the entry: 1 or 0.
int packfile_seek_entry(packfile_entry* entry, int offset, int origin);
// The whole items read from the entry's position on (not bounded by the entry's
// size: reading goes on into the package file after it); 0 for a null or closed
// entry.
int packfile_read_entry(void* buffer, int item_size, int item_count, packfile_entry* entry);
// Reads a whole open package (its total size) into the buffer: 1 or 0.
int packfile_read_whole(void* buffer, int buffer_size, const char* package_name);
// Size and byte offset of a name (compared as given) in a package: 1 or 0.
int packfile_get_entry_location(const char* file_name, const char* package_name, uint32_t* size,
                                uint32_t* offset);

// Hash of a name: rotate left by 5 and XOR each lower-cased (signed) byte; the
// absolute value, -1 for null.
int32_t packfile_hash_name(const char* text);
// Counts of the reader's tables (for tests and statistics).
int packfile_num_packages();
int packfile_num_entries();
// The reader's string pool.
string_pool* packfile_string_pool();

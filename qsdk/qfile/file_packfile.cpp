// The package reader: opens packages, checks and indexes their directories, and
// reads entries through the one descriptor kept for each package.
#include "qsdk/qfile/packfile.h"
#include "qsdk/os/byte_order.h"

#include "platform/win32/win32_path.h"
#include "qsdk/os/os.h"
#include "qsdk/parse/parse.h"
#include "qsdk/parse/text.h"
#include "qsdk/qfile/qfile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* FIXED_PACKAGES[] = {
    "audio.qpp",   "maps_en.qpp",  "levels1.qpp", "levels2.qpp", "levels3.qpp", "levelsm.qpp",
    "levelseb.qpp", "levelsbg.qpp", "maps1.qpp",   "maps2.qpp",   "maps3.qpp",   "maps4.qpp",
    "meshes.qpp",  "motions.qpp",  "music.qpp",   "tables.qpp",  "ui.qpp",
};
static_assert(sizeof(FIXED_PACKAGES) / sizeof(FIXED_PACKAGES[0]) == 17);

struct hash_slot {
    int32_t hash;
    packfile_entry* entry;
};

packfile packages[PACKFILE_MAX_PACKAGES];
packfile_entry entries[PACKFILE_MAX_ENTRIES];
hash_slot hash_table[PACKFILE_HASH_SIZE];  // a slot without an entry is empty
bool hash_used = false;  // an unused table is not cleared: start-up touches none of it
int entries_used = 0;
int packages_opened = 0;
bool started = false;
// The fixed packages that the last packfile_init found but did not open because they
// are not regular files, and whether the last packfile_add refused its file for that.
std::vector<const char*> refused_packages;
bool add_refused_not_a_file = false;
string_pool name_pool;

char lower_ascii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

const char* strip_directory(const char* name)
{
    const char* bare = name;
    for (const char* p = name; *p; p++)
        if (*p == '\\' || *p == '/')
            bare = p + 1;
    return bare;
}

void hash_clear()
{
    if (!hash_used)
        return;
    for (hash_slot& slot : hash_table)
        slot = { 0, nullptr };
    hash_used = false;
}

void packfile_hash_insert(packfile_entry* entry)
{
    int at = entry->hash % PACKFILE_HASH_SIZE;
    for (int probe = 0; probe < PACKFILE_HASH_SIZE; probe++) {
        hash_slot& slot = hash_table[at];
        if (!slot.entry) {
            slot = { entry->hash, entry };
            hash_used = true;
            return;
        }
        // a later package replaces the earlier holder of a name
        if (str_compare_nocase(slot.entry->name, entry->name) == 0) {
            slot = { entry->hash, entry };
            return;
        }
        at = at + 1 == PACKFILE_HASH_SIZE ? 0 : at + 1;
    }
}

// Closes the reader's descriptor of every package. An entry still open gets a copy
// of its own, so it reads on until it is closed.
void close_packages()
{
    for (int i = 0; i < packages_opened; i++) {
        packfile& package = packages[i];
        if (!package.file)
            continue;
        int fd = fileno(package.file);
        for (int e = 0; e < package.num_files; e++) {
            packfile_entry& entry = entries[package.first_entry + e];
            if (entry.open && !entry.owns_fd && entry.owner == &package && entry.fd == fd) {
                entry.fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
                entry.owns_fd = entry.fd >= 0;
            }
        }
        std::fclose(package.file);
        package.file = nullptr;
    }
}

// Reads up to `size` bytes at `offset`; the bytes read (fewer at the end of the file
// or on an error).
size_t read_at(int fd, void* buffer, size_t size, int64_t offset)
{
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::pread(fd, static_cast<uint8_t*>(buffer) + got, size - got,
                            static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return got;
}

// One directory record as read and checked, before it becomes an entry.
struct record {
    char name[PACKFILE_NAME_SIZE];
    uint32_t size;
    uint32_t start_block;
};

// Records the header block's total size in the package; answers the file count when
// the header is good (magic, version 1 or more), 0 for a bad header or no files.
uint32_t packfile_check_header(const uint8_t* block, packfile* package)
{
    packfile_header head = packfile_get_header(block);
    package->total_size = head.total_size;
    if (head.magic != PACKFILE_MAGIC || head.version < PACKFILE_VERSION)
        return 0;
    return head.count;
}

// Gives the records their start blocks in directory order, from `first_block` on;
// false when a file would run past the end of the package.
bool packfile_assign_blocks(std::vector<record>* records, uint64_t first_block, uint64_t file_length)
{
    uint64_t block = first_block;
    for (record& r : *records) {
        if (block * PACKFILE_BLOCK_SIZE + r.size > file_length)
            return false;
        r.start_block = static_cast<uint32_t>(block);
        block += (static_cast<uint64_t>(r.size) + PACKFILE_BLOCK_SIZE - 1) / PACKFILE_BLOCK_SIZE;
    }
    return true;
}

// Reads and checks the whole directory of an open package; false when anything is
// out of place (the package is then skipped like one with a bad header).
bool read_checked_directory(int fd, packfile* package, std::vector<record>* records)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < 0)
        return false;
    uint64_t file_length = static_cast<uint64_t>(st.st_size);

    uint8_t header[PACKFILE_BLOCK_SIZE];
    if (read_at(fd, header, sizeof(header), 0) != sizeof(header))
        return false;
    uint32_t count = packfile_check_header(header, package);
    if (count == 0)
        return false;
    // the directory must lie inside the file: this also bounds the count
    uint64_t directory_blocks = (static_cast<uint64_t>(count) + PACKFILE_RECORDS_PER_BLOCK - 1) /
                                PACKFILE_RECORDS_PER_BLOCK;
    if ((1 + directory_blocks) * PACKFILE_BLOCK_SIZE > file_length)
        return false;

    std::vector<uint8_t> directory(static_cast<size_t>(directory_blocks) * PACKFILE_BLOCK_SIZE);
    if (read_at(fd, directory.data(), directory.size(), PACKFILE_BLOCK_SIZE) != directory.size())
        return false;

    records->resize(count);
    uint64_t name_bytes = 0;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t* raw = directory.data() + static_cast<size_t>(i) * PACKFILE_RECORD_SIZE;
        record& r = (*records)[i];
        const void* zero = std::memchr(raw, 0, PACKFILE_NAME_SIZE);
        if (!zero)
            return false;
        size_t length = static_cast<size_t>(static_cast<const uint8_t*>(zero) - raw);
        std::memcpy(r.name, raw, length + 1);
        r.size = packfile_get_record_size(raw);
        name_bytes += length + 1;
    }
    if (!packfile_assign_blocks(records, 1 + directory_blocks, file_length))
        return false;
    return name_bytes <= static_cast<uint64_t>(name_pool.bytes_free());
}

// Takes the package's entries from the entry table: the next `count` records.
void packfile_alloc_entries(packfile* package, int count)
{
    if (entries_used + count > PACKFILE_MAX_ENTRIES)
        FATAL_ERROR("Out of packfile space!\n");
    package->first_entry = entries_used;
    package->num_files = count;
    entries_used += count;
}

// Turns the checked records into the package's entries: names into the pool, and
// each entry into the hash table.
void packfile_add_entries(packfile* package, const std::vector<record>& records)
{
    for (int i = 0; i < package->num_files; i++) {
        const record& r = records[static_cast<size_t>(i)];
        packfile_entry* entry = &entries[package->first_entry + i];
        if (entry->open && entry->owns_fd)
            ::close(entry->fd);  // left open by a reader started over; its copy goes now
        entry->hash = packfile_hash_name(r.name);
        entry->name = name_pool.add(r.name);
        entry->size = r.size;
        entry->start_block = r.start_block;
        entry->owner = package;
        entry->open = false;
        entry->owns_fd = false;
        entry->fd = -1;
        entry->position = 0;
        packfile_hash_insert(entry);
    }
}

// Reads the directory of a package through its kept descriptor. The whole directory
// is checked before any entry is taken, so a malformed package takes none.
int packfile_read_directory(packfile* package)
{
    std::vector<record> records;
    if (!read_checked_directory(fileno(package->file), package, &records))
        return 0;
    packfile_alloc_entries(package, static_cast<int>(records.size()));
    packfile_add_entries(package, records);
    return 1;
}

} // namespace

// string_pool ----------------------------------------------------------------------

void string_pool::init(char* buffer, int size, bool owns)
{
    buffer_ = buffer;
    size_ = size;
    owns_ = owns;
    used_ = 0;
}

bool string_pool::alloc(int size)
{
    free();
    buffer_ = static_cast<char*>(std::malloc(static_cast<size_t>(size > 0 ? size : 1)));
    if (!buffer_)
        return false;
    size_ = size;
    owns_ = true;
    return true;
}

void string_pool::free()
{
    if (owns_)
        std::free(buffer_);
    buffer_ = nullptr;
    owns_ = false;
    size_ = used_ = count_ = 0;
}

const char* string_pool::add(const char* text)
{
    if (!text || !buffer_)
        return nullptr;
    size_t length = std::strlen(text);
    if (length + 1 > static_cast<size_t>(size_ - used_))
        return nullptr;
    char* copy = buffer_ + used_;
    std::memcpy(copy, text, length + 1);
    used_ += static_cast<int>(length) + 1;
    count_++;
    return copy;
}

const char* string_pool::find_or_add(const char* text)
{
    if (!text)
        return nullptr;
    for (int at = 0; at < used_;) {
        const char* s = buffer_ + at;
        if (str_compare_nocase(s, text) == 0)
            return s;
        at += static_cast<int>(std::strlen(s)) + 1;
    }
    return add(text);
}

const char* string_pool::add_parsed_string(parse_state* parser)
{
    char text[PARSE_MAX_QUOTED + 1];
    parser->read_string(text, sizeof(text));
    return add(text);
}

void string_pool::reset()
{
    used_ = 0;
    count_ = 0;
}

// The reader -------------------------------------------------------------------------

int32_t packfile_hash_name(const char* text)
{
    if (!text)
        return -1;
    uint32_t h = 0;
    for (const char* p = text; *p; p++) {
        int8_t c = static_cast<int8_t>(lower_ascii(*p));
        h = ((h << 5) | (h >> 27)) ^ static_cast<uint32_t>(static_cast<int32_t>(c));
    }
    int32_t value = static_cast<int32_t>(h);
    if (value == INT32_MIN)
        return INT32_MAX;  // the one value whose absolute value does not fit
    return value < 0 ? -value : value;
}

void packfile_init()
{
    close_packages();
    entries_used = 0;
    packages_opened = 0;
    hash_clear();
    if (!name_pool.alloc(PACKFILE_STRING_POOL_SIZE))
        FATAL_ERROR("Out of memory for the package names\n");
    {
        // the fixed names are looked for in one folder: one reading of it serves all
        win32_lookup_burst burst;
        refused_packages.clear();
        for (const char* name : FIXED_PACKAGES) {
            add_refused_not_a_file = false;
            if (!packfile_add(name, nullptr) && add_refused_not_a_file)
                refused_packages.push_back(name);
        }
    }
    started = true;
}

void packfile_shutdown()
{
    // the names live in the pool: no look-up may reach them once it is freed
    close_packages();
    hash_clear();
    if (started)
        name_pool.free();
    started = false;
}

int packfile_add(const char* name, const char* subdirectory)
{
    if (!name)
        return 0;
    if (packfile_find(name))
        return 1;
    char path[FILE_PATH_SIZE];
    const char* sub = subdirectory ? subdirectory : "";
    size_t sub_length = std::strlen(sub);
    const char* separator = sub_length && sub[sub_length - 1] != '\\' && sub[sub_length - 1] != '/' ? "\\" : "";
    int n = std::snprintf(path, sizeof(path), "%s%s%s%s", file_get_root(), sub, separator, name);
    if (n < 0 || n >= static_cast<int>(sizeof(path)))
        return 0;
    // the one open of the package: its descriptor is kept for the entries' reads
    std::string disk = win32_disk_path(path);
    FILE* fp = win32_fopen_disk(disk.c_str(), "rb");
    if (!fp) {
        add_refused_not_a_file = errno == WIN32_NOT_A_FILE;
        return 0;
    }
    if (packages_opened >= PACKFILE_MAX_PACKAGES || std::strlen(name) > PACKFILE_MAX_NAME ||
        std::strlen(path) > PACKFILE_MAX_PATH) {
        std::fclose(fp);
        return 0;
    }
    packfile* package = &packages[packages_opened++];
    std::memset(package, 0, sizeof(*package));
    std::strcpy(package->name, name);
    std::strcpy(package->path, path);
    if (disk.size() > PACKFILE_MAX_PATH) {
        std::fclose(fp);
        return 0;
    }
    std::strcpy(package->disk_path, disk.c_str());
    package->file = fp;
    return packfile_read_directory(package);
}

int packfile_num_refused()
{
    return static_cast<int>(refused_packages.size());
}

const char* packfile_refused_name(int i)
{
    return i >= 0 && i < packfile_num_refused() ? refused_packages[static_cast<size_t>(i)] : nullptr;
}

packfile* packfile_find(const char* name)
{
    if (!name)
        return nullptr;
    for (int i = 0; i < packages_opened; i++)
        if (str_compare_nocase(packages[i].name, name) == 0)
            return &packages[i];
    return nullptr;
}

packfile_entry* packfile_lookup(const char* file_name)
{
    if (!file_name)
        return nullptr;
    const char* bare = strip_directory(file_name);
    int32_t hash = packfile_hash_name(bare);
    int at = hash % PACKFILE_HASH_SIZE;
    for (int probe = 0; probe < PACKFILE_HASH_SIZE; probe++) {
        const hash_slot& slot = hash_table[at];
        if (!slot.entry)
            return nullptr;
        if (slot.hash == hash && str_compare_nocase(slot.entry->name, bare) == 0)
            return slot.entry;
        at = at + 1 == PACKFILE_HASH_SIZE ? 0 : at + 1;
    }
    return nullptr;
}

int packfile_open_entry(packfile_entry* entry)
{
    if (!entry || !entry->owner || entry->open || !entry->owner->file)
        return 0;
    // The package was found a regular file when it was added, and its descriptor has
    // been held since: every entry reads the file that its directory came from.
    entry->fd = fileno(entry->owner->file);
    entry->owns_fd = false;
    entry->position = static_cast<int64_t>(entry->start_block) * PACKFILE_BLOCK_SIZE;
    entry->open = true;
    return 1;
}

void packfile_close_entry(packfile_entry* entry)
{
    if (entry && entry->open) {
        if (entry->owns_fd)
            ::close(entry->fd);
        entry->open = false;
        entry->owns_fd = false;
        entry->fd = -1;
    }
}

int packfile_seek_entry(packfile_entry* entry, int offset, int origin)
{
    if (!entry || !entry->owner || !entry->open)
        return 0;
    int64_t target = static_cast<int64_t>(offset) + static_cast<int64_t>(entry->start_block) * PACKFILE_BLOCK_SIZE;
    if (origin == 1) {
        target += entry->position;
    } else if (origin == 2) {
        struct stat st;
        if (fstat(entry->fd, &st) != 0)
            return 0;
        target += static_cast<int64_t>(st.st_size);
    }
    if (target < 0)
        return 0;  // before the start of the file, as a stream's seek refuses it
    entry->position = target;
    return 1;
}

int packfile_read_entry(void* buffer, int item_size, int item_count, packfile_entry* entry)
{
    if (!entry || !entry->owner || !entry->open || item_size <= 0 || item_count <= 0)
        return 0;
    size_t want = static_cast<size_t>(item_size) * static_cast<size_t>(item_count);
    size_t got = read_at(entry->fd, buffer, want, entry->position);
    entry->position += static_cast<int64_t>(got);
    return static_cast<int>(got / static_cast<size_t>(item_size));
}

int packfile_read_whole(void* buffer, int buffer_size, const char* package_name)
{
    packfile* package = packfile_find(package_name);
    if (!package || !buffer || buffer_size < 0 || static_cast<uint32_t>(buffer_size) < package->total_size)
        return 0;
    if (package->file)
        return read_at(fileno(package->file), buffer, package->total_size, 0) == package->total_size ? 1 : 0;
    FILE* fp = win32_fopen_disk(package->disk_path, "rb");
    if (!fp)
        return 0;
    bool ok = std::fread(buffer, 1, package->total_size, fp) == package->total_size;
    std::fclose(fp);
    return ok ? 1 : 0;
}

int packfile_get_entry_location(const char* file_name, const char* package_name, uint32_t* size,
                                uint32_t* offset)
{
    packfile* package = packfile_find(package_name);
    if (!package || package->num_files == 0 || !file_name)
        return 0;
    for (int i = 0; i < package->num_files; i++) {
        const packfile_entry& entry = entries[package->first_entry + i];
        if (str_compare_nocase(entry.name, file_name) == 0) {
            if (size)
                *size = entry.size;
            if (offset)
                *offset = entry.start_block * PACKFILE_BLOCK_SIZE;
            return 1;
        }
    }
    return 0;
}

int packfile_num_packages()
{
    return packages_opened;
}

int packfile_num_entries()
{
    return entries_used;
}

string_pool* packfile_string_pool()
{
    return &name_pool;
}

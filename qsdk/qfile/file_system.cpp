// The file system's map: root, registered paths with their extension lists, the
// name index, path texts, directory queries and the CD-ROM search.
#include "qsdk/qfile/qfile.h"

#include "platform/win32/win32.h"
#include "platform/win32/win32_path.h"
#include "qsdk/qfile/file_internal.h"
#include "qsdk/qfile/packfile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Keeps the table that turns a path id and a file name into a full path, and the hash index that
// tells which registered directory holds a name. file_init has to run first: it fixes the root and
// empties the table, the string store and the index. file_add_path then fills a table entry and
// scans that directory at once, so file_find_in_index answers from what was on disk at that
// moment. Queries such as file_exists, file_delete and the list functions pass by the index and
// ask the disk through file_make_full_path. The state is shared by these functions, and
// file_shutdown empties it for another start.
vector file_default_vector{ 0.0f, 0.0f, 0.0f };
quaternion file_default_quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
matrix file_default_matrix = identity_matrix;
matrix43 file_default_matrix43 = identity_matrix43;
color file_default_color{ 255, 255, 255, 255 };

namespace {

// A path id is an index into the table of these. Entry 0 stands for the root and keeps a null
// directory even after it is registered, so code that tests directory has to treat id 0 apart.
struct file_path {
    const char* directory;   // in the string store; null for a free entry
    const char* extensions;  // in the string store; null until set
    uint8_t cd_flag;
};

// Ends in a separator whenever it is not empty, because make_path_below appends directory and name
// without adding one.
char root_directory[FILE_PATH_SIZE];
bool started = false;
bool root_registered = false;
bool shutdown_registered = false;
int root_path_id = -1;

file_path paths[FILE_MAX_PATHS];

char string_store_block[FILE_STRING_STORE_SIZE];
// Holds the characters that the entries of paths point at. A reset makes those pointers stale, so
// the table is cleared along with it.
string_pool string_store;

file_index_entry* index_buckets[FILE_INDEX_BUCKETS];
// the buckets that have held an entry since the index was last emptied: emptying it
// visits these, not the whole table
int index_filled[FILE_INDEX_BUCKETS];
// A bucket is listed once, when its first entry goes in. Entries leave only when the whole index
// is emptied, so the count cannot pass FILE_INDEX_BUCKETS.
int index_filled_count = 0;
uint32_t index_counter = 0;
// Set once anything was indexed: an empty index is not walked, so start-up touches
// none of the bucket table's pages.
bool index_used = false;

char cd_labels[FILE_MAX_CD_LABELS][FILE_MAX_NAME + 1];
int cd_label_count = 0;
char cd_root[FILE_PATH_SIZE] = "z:\\";

int group_access_level = 0;
char group_access_message[128];

char lower_ascii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool id_in_table(int id)
{
    return id >= 0 && id < FILE_MAX_PATHS;
}

// Copies at most `limit` characters; false when the text is longer.
bool copy_limited(char* out, const char* text, size_t limit)
{
    size_t n = std::strlen(text);
    // A text of exactly `limit` characters passes, so the out buffer needs limit + 1 bytes. On
    // failure out is left untouched.
    if (n > limit)
        return false;
    std::memcpy(out, text, n + 1);
    return true;
}

void shutdown_at_exit()
{
    file_shutdown();
}

// Writes "a" + "b" + "c" into a FILE_PATH_SIZE buffer; null when it does not fit.
char* join3(char* buffer, const char* a, const char* b, const char* c)
{
    int n = std::snprintf(buffer, FILE_PATH_SIZE, "%s%s%s", a, b, c);
    // snprintf returns the length the whole text would have had, so FILE_PATH_SIZE or more means
    // it was cut. A cut path could name another file, so the buffer is emptied instead.
    if (n < 0 || n >= FILE_PATH_SIZE) {
        buffer[0] = 0;
        return nullptr;
    }
    return buffer;
}

// The list is a ring through head, which carries no file itself, so linking needs no special case
// for an empty list or for its end. With FILE_LIST_NEWEST and times 30 and 10 in the list, a
// record of time 20 stops at 10 and goes in before it. FILE_LIST_SORTED wins when both flags are
// set.
void list_insert(file_list_entry* head, file_list_entry* record, int flags)
{
    file_list_entry* before = head;  // insert before this one (head: at the end)
    if (head->next != head) {
        if (flags & FILE_LIST_SORTED) {
            for (file_list_entry* e = head->next; e != head; e = e->next) {
                // An equal name puts the new record in front of the old one. The time order below
                // uses a strict test, so equal times stay in the order they arrived.
                if (str_compare_nocase(e->name, record->name) >= 0) {
                    before = e;
                    break;
                }
            }
        } else if (flags & FILE_LIST_NEWEST) {
            for (file_list_entry* e = head->next; e != head; e = e->next) {
                if (e->time_write < record->time_write) {
                    before = e;
                    break;
                }
            }
        }
    }
    record->next = before;
    record->prev = before->prev;
    before->prev->next = record;
    before->prev = record;
}

// Appends every record of `part` to the end of `head`, leaving `part` empty.
void list_splice(file_list_entry* head, file_list_entry* part)
{
    if (part->next == part)
        return;
    file_list_entry* first = part->next;
    file_list_entry* last = part->prev;
    first->prev = head->prev;
    head->prev->next = first;
    last->next = head;
    head->prev = last;
    // The records now belong to `head`. Without this reset a later file_list_free on `part` would
    // walk into them and delete them.
    file_list_init(part);
}

} // namespace

// Start and stop -----------------------------------------------------------------------

void file_init(const char* root, bool open_packages)
{
    // A second call changes nothing, not even the root, until file_shutdown has cleared `started`.
    if (started)
        return;
    if (root) {
        size_t n = std::strlen(root);
        // The two extra bytes are for the backslash that may be added below and for the ending
        // zero.
        if (n + 2 > sizeof(root_directory))
            n = 0;  // a root that does not fit is no root: the names below it would be cut
        std::memcpy(root_directory, root, n);
        root_directory[n] = 0;
        if (n == 0 || (root[n - 1] != '\\' && root[n - 1] != '/'))
            std::strcat(root_directory, "\\");
    } else {
        char module[FILE_PATH_SIZE];
        root_directory[0] = 0;
        if (GetModuleFileNameA(nullptr, module, sizeof(module))) {
            char* last = std::strrchr(module, '\\');
            if (last) {
                // Cutting behind the last backslash leaves the program's own directory:
                // "c:\game\run.exe" becomes "c:\game\" with its separator kept.
                last[1] = 0;
                std::strcpy(root_directory, module);
            }
        }
    }
    for (file_path& p : paths)
        p = { nullptr, nullptr, 0 };
    string_store.init(string_store_block, sizeof(string_store_block), false);
    string_store.reset();
    root_registered = false;
    file_default_vector = zero_vector;
    file_default_quaternion = identity_quaternion;
    file_default_matrix = identity_matrix;
    file_index_free();
    // A CD root set before the start is kept. Only an empty one, as file_shutdown leaves it, gets
    // the default back.
    if (!cd_root[0])
        std::strcpy(cd_root, "z:\\");
    started = true;
    // Runs after the resets above, which would wipe any path or index record added before them.
    if (open_packages)
        packfile_init();
    // The flag is not cleared by file_shutdown, so repeated starts and stops register the exit
    // handler once.
    if (!shutdown_registered) {
        win32_atexit(shutdown_at_exit);
        shutdown_registered = true;
    }
}

void file_shutdown()
{
    // Goes first, while the path table, the packages and the index are still in place.
    file_close_all_open();
    for (file_path& p : paths)
        p = { nullptr, nullptr, 0 };
    string_store.reset();
    root_registered = false;
    packfile_shutdown();
    file_index_free();
    root_directory[0] = 0;
    cd_root[0] = 0;
    for (auto& label : cd_labels)
        label[0] = 0;
    cd_label_count = 0;
    started = false;
}

bool file_is_started()
{
    return started;
}

const char* file_get_root()
{
    return root_directory;
}

void file_set_root_path_id(int id)
{
    root_path_id = id;
}

int file_get_root_path_id()
{
    return root_path_id;
}

// Paths ------------------------------------------------------------------------------------

int file_add_path(const char* directory, const char* extensions, int cd_flag)
{
    char dir[FILE_MAX_NAME + 1];
    char ext[FILE_MAX_NAME + 2];
    // Both texts are checked before anything is changed: one that is too long gives -1, not a
    // shortened entry. Null counts as empty.
    if (!copy_limited(dir, directory ? directory : "", FILE_MAX_NAME) ||
        !copy_limited(ext, extensions ? extensions : "", FILE_MAX_NAME))
        return -1;
    str_to_lower(dir);
    str_to_lower(ext);
    // The stored list has a blank after its last extension too. ext is declared one byte longer
    // than dir to hold it.
    if (ext[0])
        std::strcat(ext, " ");
    file_normalize_slashes(dir);
    // relative to the root, without leading or trailing backslashes
    char* d = dir;
    // "/Data/Maps/" arrives here as "\data\maps\" and leaves as "data\maps", so different
    // spellings of one directory meet in the same entry.
    while (*d == '\\')
        d++;
    size_t n = std::strlen(d);
    while (n > 0 && d[n - 1] == '\\')
        d[--n] = 0;

    // Nothing left means the root, which has the fixed id 0. Registering it again replaces its
    // extension list and scans it once more.
    if (!*d) {
        const char* stored = string_store.add(ext);
        if (!stored)
            return -1;
        paths[0].extensions = stored;
        paths[0].cd_flag = static_cast<uint8_t>(cd_flag);
        file_scan_path(0);
        root_registered = true;
        return 0;
    }

    int free_id = -1;
    // The search goes on after a free entry is found, because file_clear_path can open a gap in
    // front of an entry that already has this directory.
    for (int id = 1; id < FILE_MAX_PATHS; id++) {
        if (!paths[id].directory) {
            if (free_id < 0)
                free_id = id;
            continue;
        }
        if (str_compare_nocase(paths[id].directory, d) == 0)
            return id;  // registered already: keeps its id, list and index records
    }
    if (free_id < 0)
        return -1;
    const char* stored_dir = string_store.find_or_add(d);
    const char* stored_ext = string_store.find_or_add(ext);
    if (!stored_dir || !stored_ext)
        return -1;  // the string store is full
    // The entry has to be complete before the scan, which gets the directory and the extension
    // list through the id.
    paths[free_id] = { stored_dir, stored_ext, static_cast<uint8_t>(cd_flag) };
    file_scan_path(free_id);
    return free_id;
}

// Frees the entry, so a later file_add_path may give the same id to another directory. The texts
// stay in the string store until it is reset.
void file_clear_path(int id)
{
    if (!id_in_table(id))
        return;
    paths[id].directory = nullptr;
    paths[id].extensions = nullptr;
}

// Id 0 and FILE_ALL_PATHS pass even when no root was registered. Other ids need a directory in the
// table.
bool file_path_id_is_valid(int id)
{
    if (id == FILE_ALL_PATHS || id == 0)
        return true;
    return id > 0 && id < FILE_MAX_PATHS && paths[id].directory != nullptr;
}

bool file_path_cd_flag(int id)
{
    return id_in_table(id) && paths[id].cd_flag != 0;
}

const char* file_get_path_extensions(int id)
{
    return id_in_table(id) ? paths[id].extensions : nullptr;
}

// The result has no trailing backslash: root "c:\game\" with directory "data" gives
// "c:\game\data", and id 0 gives "c:\game". An id without a directory also gives the root. The
// buffer must hold FILE_PATH_SIZE bytes; a path that does not fit leaves it empty.
char* file_get_path_dir(int id, char* buffer)
{
    if (id > 0 && id < FILE_MAX_PATHS && paths[id].directory) {
        join3(buffer, root_directory, paths[id].directory, "");
        return buffer;
    }
    std::strcpy(buffer, root_directory);
    size_t n = std::strlen(buffer);
    if (n > 0 && buffer[n - 1] == '\\')
        buffer[n - 1] = 0;
    return buffer;
}

dyn_string file_get_path_dir(int id)
{
    char buffer[FILE_PATH_SIZE];
    return dyn_string(file_get_path_dir(id, buffer));
}

// Gives the directory relative to the root, and an empty text for the root or a free entry.
// FILE_MAX_NAME + 1 bytes are enough, since file_add_path stores nothing longer.
char* file_get_path_name(int id, char* buffer)
{
    buffer[0] = 0;
    if (id > 0 && id < FILE_MAX_PATHS && paths[id].directory)
        std::strcpy(buffer, paths[id].directory);
    return buffer;
}

dyn_string file_get_path_name(int id)
{
    char buffer[FILE_MAX_NAME + 1];
    return dyn_string(file_get_path_name(id, buffer));
}

namespace {

// `base` must bring its own separator. Base "c:\game\", directory "data\maps" and name "a.map"
// give "c:\game\data\maps\a.map"; for id 0 or an id without a directory the name follows the base
// directly. Callers have to test for null, which means the path did not fit.
char* make_path_below(const char* base, int id, const char* name, char* buffer)
{
    const char* dir = "";
    const char* separator = "";
    if (id > 0 && id < FILE_MAX_PATHS && paths[id].directory) {
        dir = paths[id].directory;
        separator = "\\";
    }
    int n = std::snprintf(buffer, FILE_PATH_SIZE, "%s%s%s%s", base, dir, separator, name ? name : "");
    if (n < 0 || n >= FILE_PATH_SIZE) {
        buffer[0] = 0;
        return nullptr;
    }
    return buffer;
}

} // namespace

char* file_make_full_path(int id, const char* name, char* buffer)
{
    return make_path_below(root_directory, id, name, buffer);
}

char* file_make_cd_path(int id, const char* name, char* buffer)
{
    return make_path_below(cd_root, id, name, buffer);
}

void file_create_path_dir(int id)
{
    char dir[FILE_PATH_SIZE];
    file_make_dir_tree(file_get_path_dir(id, dir));
}

// Creates the parents from left to right, since _mkdir makes one level at a time: "c:\game\data"
// tries "c:", "c:\game" and then the whole path. Failures are ignored because most levels usually
// exist already. The result is 0 in every case, so it does not tell whether the directory is
// there.
int file_make_dir_tree(const char* path)
{
    if (!path || !*path)
        return 0;
    char partial[FILE_PATH_SIZE];
    size_t n = std::strlen(path);
    if (n >= sizeof(partial))
        return 0;
    for (size_t i = 0; i < n; i++) {
        if (path[i] == '\\' || path[i] == '/') {
            // A leading separator has no text in front of it and so names no directory to create.
            if (i == 0)
                continue;
            std::memcpy(partial, path, i);
            partial[i] = 0;
            _mkdir(partial);
        }
    }
    _mkdir(path);
    return 0;
}

// Name functions -------------------------------------------------------------------------

void file_change_extension(char* out, size_t size, const char* name, const char* extension)
{
    if (size == 0)
        return;
    // One byte is held back for the ending zero, and stem, dot and extension share the rest. With
    // size 7, "ship.tga" and ".pcx" there is room for 6: the stem takes 4, the extension is cut to
    // 2, and the result is "ship.p".
    const size_t room = size - 1;
    const char* dot = std::strrchr(name, '.');
    size_t stem = dot ? static_cast<size_t>(dot - name) : std::strlen(name);
    size_t at = stem < room ? stem : room;
    std::memmove(out, name, at);  // out may be name
    // An empty extension also comes through here, so "ship.tga" then becomes "ship." with the dot
    // kept.
    if (extension[0] != '.' && at < room)
        out[at++] = '.';
    size_t n = std::strlen(extension);
    if (n > room - at)
        n = room - at;
    std::memcpy(out + at, extension, n);
    out[at + n] = 0;
}

void file_change_extension(char* out, const char* name, const char* extension)
{
    // room for the whole result: the caller's buffer holds it
    file_change_extension(out, std::strlen(name) + std::strlen(extension) + 2, name, extension);
}

// The last dot decides: "a.b.tga" becomes "a.b". memmove lets out and name be the same buffer.
void file_strip_extension(char* out, const char* name)
{
    const char* dot = std::strrchr(name, '.');
    size_t n = dot ? static_cast<size_t>(dot - name) : std::strlen(name);
    std::memmove(out, name, n);
    out[n] = 0;
}

// Only a backslash counts as separator, so a path with forward slashes has to go through
// file_normalize_slashes first. out may be path itself, because memmove handles the overlap.
void file_strip_path(char* out, const char* path)
{
    const char* slash = std::strrchr(path, '\\');
    std::memmove(out, slash ? slash + 1 : path, std::strlen(slash ? slash + 1 : path) + 1);
}

// The result includes the dot and points into `name`, so it lives no longer than that text.
// Without a dot it is an empty text, not null.
const char* file_get_extension(const char* name)
{
    const char* dot = std::strrchr(name, '.');
    return dot ? dot : "";
}

void file_normalize_slashes(char* path)
{
    for (char* p = path; *p; p++)
        if (*p == '/')
            *p = '\\';
}

// Name index --------------------------------------------------------------------------------

int file_index_hash(const char* name)
{
    // The mask keeps the hash within 0 to 32767, and FILE_INDEX_BUCKETS must cover that range. For
    // "ab" the first step gives 97 * 127 = 12319, the second (12319 + 98) * 127 = 1576959, which
    // the mask reduces to 4095. Case changes the result, so names must come in lower case.
    uint32_t h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; p++)
        h = ((h + *p) * 127) & 0x7FFF;
    return static_cast<int>(h);
}

// Sets the path id of `file` and nothing else, and only on a hit. A null name or one longer than
// FILE_MAX_NAME is a miss, as file_scan_path indexes no longer ones.
bool file_find_in_index(const char* name, file_object* file)
{
    char lower[FILE_MAX_NAME + 1];
    if (!name || !copy_limited(lower, name, FILE_MAX_NAME))
        return false;
    for (char* p = lower; *p; p++)
        *p = lower_ascii(*p);
    file_index_entry* entry = file_index_find(lower);
    if (!entry)
        return false;
    file->path_id_ = entry->path_id;
    return true;
}

file_index_entry* file_index_find(const char* lower_name)
{
    for (file_index_entry* e = index_buckets[file_index_hash(lower_name)]; e; e = e->next)
        if (std::strcmp(e->name, lower_name) == 0)
            return e;
    return nullptr;
}

// The first record of a name wins: a later directory with the same file name does not replace the
// id. When memory runs out the name is left out without a report.
void file_index_add(const char* lower_name, int id)
{
    if (file_index_find(lower_name))
        return;
    size_t n = std::strlen(lower_name);
    auto* entry = static_cast<file_index_entry*>(std::malloc(sizeof(file_index_entry)));
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (!entry || !copy) {
        std::free(entry);
        std::free(copy);
        return;
    }
    std::memcpy(copy, lower_name, n + 1);
    int bucket = file_index_hash(lower_name);
    // Has to be tested before the entry is linked in. Afterwards the bucket is never empty, it
    // would not be listed, and file_index_free would pass it by.
    if (!index_buckets[bucket])
        index_filled[index_filled_count++] = bucket;
    *entry = { id, copy, index_buckets[bucket] };
    index_buckets[bucket] = entry;
    index_used = true;
}

// Looks at the directory itself, not at those below it. An entry whose extension list is null or
// empty adds nothing. The `continue` statements jump to the loop condition, so the next file is
// still fetched.
void file_scan_path(int id)
{
    if (!id_in_table(id))
        return;
    char pattern[FILE_PATH_SIZE];
    if (!file_make_full_path(id, "*.*", pattern))
        return;
    const char* extensions = paths[id].extensions;
    _finddata_t data;
    intptr_t handle = _findfirst(pattern, &data);
    if (handle == -1)
        return;
    do {
        if (data.name[0] == '.' || (data.attrib & _A_SUBDIR))
            continue;
        char lower[FILE_MAX_NAME + 1];
        if (!copy_limited(lower, data.name, FILE_MAX_NAME))
            continue;
        str_to_lower(lower);
        const char* dot = std::strchr(lower, '.');  // the extension runs from the first dot
        if (!dot || !extensions || !std::strstr(extensions, dot))
            continue;
        file_index_add(lower, id);
        // Counts matching files, not index entries: a name that was indexed before still raises
        // it.
        index_counter++;
    } while (_findnext(handle, &data) == 0);
    _findclose(handle);
}

void file_index_clear()
{
    if (index_used) {
        for (int i = 0; i < index_filled_count; i++)
            index_buckets[index_filled[i]] = nullptr;
        index_filled_count = 0;
        index_used = false;
    }
    index_counter = 0;
}

// Relies on index_filled to find the chains. Each entry owns its name, so both are freed, and
// `next` is read before the entry goes.
void file_index_free()
{
    if (!index_used) {
        index_counter = 0;
        return;
    }
    index_used = false;
    for (int i = 0; i < index_filled_count; i++) {
        int bucket = index_filled[i];
        file_index_entry* e = index_buckets[bucket];
        while (e) {
            file_index_entry* next = e->next;
            std::free(e->name);
            std::free(e);
            e = next;
        }
        index_buckets[bucket] = nullptr;
    }
    index_filled_count = 0;
    index_counter = 0;
}

uint32_t file_index_count()
{
    return index_counter;
}

// Directory queries ---------------------------------------------------------------------------

bool file_exists(const char* name, int id)
{
    // These two ids stand for no single directory below the root, so there is no one path to test.
    if (id == FILE_ALL_PATHS || id == FILE_CD_PATH || !name)
        return false;
    char path[FILE_PATH_SIZE];
    win32_file_status status;
    return file_make_full_path(id, name, path) && win32_stat(path, &status) == 0;
}

bool file_delete(const char* name, int id)
{
    if (!file_exists(name, id))
        return false;
    char path[FILE_PATH_SIZE];
    file_make_full_path(id, name, path);
    // Windows refuses to remove a read-only file, so the attribute is cleared first.
    SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
    return win32_remove(path) == 0;
}

// Unlike file_delete, this leaves read-only files alone. The result counts the files it tried to
// remove, whether or not that worked.
int file_delete_all(int id)
{
    char pattern[FILE_PATH_SIZE];
    if (!file_make_full_path(id, "*.*", pattern))
        return 0;
    _finddata_t data;
    intptr_t handle = _findfirst(pattern, &data);
    if (handle == -1)
        return 0;
    int tried = 0;
    do {
        if ((data.attrib & _A_SUBDIR) || (data.attrib & _A_RDONLY))
            continue;
        file_object file;
        file.remove(data.name, id);
        tried++;
    } while (_findnext(handle, &data) == 0);
    _findclose(handle);
    return tried;
}

void file_delete_small_files(const char* pattern, int id)
{
    char search[FILE_PATH_SIZE];
    if (!pattern || !file_make_full_path(id, pattern, search))
        return;
    _finddata_t data;
    intptr_t handle = _findfirst(search, &data);
    if (handle == -1)
        return;
    do {
        // Files of 0 to 9 bytes go, read-only ones included, since file_delete clears that
        // attribute.
        if (!(data.attrib & _A_SUBDIR) && data.size < 10)
            file_delete(data.name, id);
    } while (_findnext(handle, &data) == 0);
    _findclose(handle);
}

void file_list_init(file_list_entry* head)
{
    head->next = head;
    head->prev = head;
}

// Accepts a head set up by file_list_init or one with a null next pointer. The head itself is not
// deleted and is an empty list afterwards, ready for use.
void file_list_free(file_list_entry* head)
{
    file_list_entry* e = head->next;
    while (e && e != head) {
        file_list_entry* next = e->next;
        delete e;
        e = next;
    }
    file_list_init(head);
}

// Empties the list first, so the head must be initialized before the call and earlier results are
// lost. Returns -1 when the path does not fit or nothing matches the pattern, and 0 otherwise,
// even if the filter turned every file down.
int file_list_files(file_list_entry* head, int id, const char* pattern, int flags, file_list_filter filter)
{
    file_list_free(head);
    char search[FILE_PATH_SIZE];
    if (!pattern || !file_make_full_path(id, pattern, search))
        return -1;
    _finddata_t data;
    intptr_t handle = _findfirst(search, &data);
    if (handle == -1)
        return -1;
    do {
        if (data.attrib & _A_SUBDIR)
            continue;
        file_list_entry candidate{};
        char name[sizeof(data.name)];
        if (flags & FILE_LIST_EXTENSION)
            std::strcpy(name, data.name);
        else
            file_strip_extension(name, data.name);
        std::snprintf(candidate.name, sizeof(candidate.name), "%.*s", FILE_LIST_NAME_SIZE - 1, name);
        // Linux keeps no archive bit: every file carries it, as get_attributes says
        candidate.attributes = FILE_ATTR_ARCHIVE;
        if (data.attrib & _A_RDONLY)
            candidate.attributes |= FILE_ATTR_READ_ONLY;
        candidate.time_write = static_cast<int32_t>(data.time_write);
        if (filter && !filter(&candidate))
            continue;
        // The record is allocated only after the filter has accepted the candidate, so a rejected
        // file costs no memory to release.
        auto* record = new file_list_entry(candidate);
        list_insert(head, record, flags);
    } while (_findnext(handle, &data) == 0);
    _findclose(handle);
    return 0;
}

void file_list_registered_files(file_list_entry* head, const char* directory_prefix)
{
    file_list_free(head);
    const char* prefix = directory_prefix ? directory_prefix : "";
    size_t prefix_length = std::strlen(prefix);
    for (int id = 0; id < FILE_MAX_PATHS && file_path_id_is_valid(id); id++) {
        char dir[FILE_PATH_SIZE];
        file_get_path_dir(id, dir);
        // The prefix is compared with the full directory, root included and without regard to
        // case. A directory shorter than the prefix cannot match, and this test also keeps the
        // copy below inside `dir`.
        if (std::strlen(dir) < prefix_length)
            continue;
        char head_text[FILE_PATH_SIZE];
        std::memcpy(head_text, dir, prefix_length);
        head_text[prefix_length] = 0;
        if (str_compare_nocase(head_text, prefix) != 0 || !paths[id].extensions)
            continue;
        // the list holds extensions separated by blanks
        const char* p = paths[id].extensions;
        while (*p) {
            while (*p == ' ')
                p++;
            size_t n = std::strcspn(p, " ");
            if (n == 0)
                break;
            // The list ".tga .pcx " gives the patterns "*.tga" and "*.pcx" in turn. The buffer has
            // room for the star, the longest extension text and the zero.
            char pattern[FILE_MAX_NAME + 2] = "*";
            std::memcpy(pattern + 1, p, n);
            pattern[n + 1] = 0;
            p += n;
            // file_list_files empties the list it is given, so each pattern fills a list of its
            // own that is then moved to the end of the result.
            file_list_entry part;
            file_list_init(&part);
            if (file_list_files(&part, id, pattern, FILE_LIST_EXTENSION, nullptr) == 0)
                list_splice(head, &part);
            file_list_free(&part);
        }
    }
}

char* file_get_cwd(char* buffer, int size)
{
    return _getcwd(buffer, size);
}

bool file_set_drive(int)
{
    return false;  // no drive letters on this platform
}

// Returns 0 on success, 1 for a path that starts with a drive letter, and 2 for null or a failed
// change.
int file_change_dir(const char* path)
{
    if (!path)
        return 2;
    if (path[0] && path[1] == ':')
        return 1;
    return _chdir(path) == 0 ? 0 : 2;
}

bool file_dir_exists(const char* path)
{
    win32_file_status status;
    return path && win32_stat(path, &status) == 0 && status.is_directory;
}

// CD-ROM ---------------------------------------------------------------------------------------

int file_set_cd_info(int count, const char* const* labels, const char* subdirectory)
{
    cd_label_count = 0;
    for (int i = 0; i < count && i < FILE_MAX_CD_LABELS; i++) {
        // The next free slot is the target, so the kept labels stand without gaps: with "A", null
        // and "B", label "B" gets index 1. That is the index file_find_cd_root uses.
        if (!labels || !labels[i] || !copy_limited(cd_labels[cd_label_count], labels[i], FILE_MAX_NAME))
            continue;
        cd_label_count++;
    }
    if (subdirectory && *subdirectory)
        join3(cd_root, "z:\\", subdirectory, "\\");
    else
        std::strcpy(cd_root, "z:\\");
    return 0;
}

// Null or a text that is too long empties the CD root. No separator is added here, so `path`
// should end in one for file_make_cd_path.
void file_set_cd_root(const char* path)
{
    if (!path || !copy_limited(cd_root, path, FILE_PATH_SIZE - 1))
        cd_root[0] = 0;
}

const char* file_get_cd_root()
{
    return cd_root;
}

// Tries the drives from a to z and returns the index of the first label that matches a CD-ROM
// volume name, or -1. FILE_CD_PATH as label_index accepts any of the stored labels.
int file_find_cd_root(int label_index)
{
    if (cd_label_count == 0)
        return -1;
    for (char drive = 'a'; drive <= 'z'; drive++) {
        char root[4] = { drive, ':', '\\', 0 };
        if (GetDriveTypeA(root) != DRIVE_CDROM)
            continue;
        char volume[256];
        if (!GetVolumeInformationA(root, volume, sizeof(volume)))
            continue;
        for (int i = 0; i < cd_label_count; i++) {
            if (label_index != FILE_CD_PATH && i != label_index)
                continue;
            if (str_compare_nocase(volume, cd_labels[i]) == 0) {
                // Only the drive letter is replaced, so a subdirectory from file_set_cd_info
                // stays: "z:\data\" becomes "d:\data\" for drive d.
                cd_root[0] = drive;
                return i;
            }
        }
    }
    return -1;
}

// Raises are counted, so each one needs its own file_lower_group_access to get back to the earlier
// level.
void file_raise_group_access()
{
    group_access_level++;
    std::snprintf(group_access_message, sizeof(group_access_message), "Group file access raised to level %d.\n",
                  group_access_level);
}

void file_lower_group_access()
{
    group_access_level--;
    std::snprintf(group_access_message, sizeof(group_access_message), "Group file access lowered to level %d.\n",
                  group_access_level);
}

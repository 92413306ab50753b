// The file-name boundary: engine names (backslashes, any case) to disk paths,
// directory search with the Windows wildcard rules, and safe output files.
#include "platform/win32/win32_path.h"
#include "platform/win32/win32.h"
#include "platform/win32/win32_internal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <ctime>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

char lower_ascii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool exists_no_follow(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string lower_copy(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = lower_ascii(c);
    return out;
}

// The folders searched without regard to case, each kept as a map from the lower
// case name to the entry's own spelling (of several, the first in the sorted order),
// so that a long list of names spelled differently from the disk costs one reading
// of each folder instead of one per name. A listing stands only while the folder is
// unchanged (same file, same modification and change times); one read less than a
// tick of the file system's clock after the folder's last change is not kept, as a
// change within the same tick would not show in the times.
struct folder_listing {
    dev_t device;
    ino_t inode;
    timespec modified;
    timespec changed;
    std::map<std::string, std::string> by_lower;
};

std::mutex listing_lock;
std::map<std::string, folder_listing> listings;
// Listings too young for the map above, kept while this thread runs a burst of
// look-ups (win32_lookup_burst): the burst sees each folder as it was at its first
// reading. Dropped when the outermost burst ends.
thread_local int burst_depth = 0;
thread_local std::map<std::string, folder_listing>* burst_listings = nullptr;
constexpr size_t MAX_LISTINGS = 256;
constexpr int64_t SAFE_AGE_NS = 100'000'000;  // well above any file system clock tick

bool same_time(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

int64_t ns_of(const timespec& t)
{
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Finds the entry of `dir` ("" for the working directory) that equals `name`
// without regard to case; of several, the first in the sorted order.
bool find_entry_nocase(const std::string& dir, std::string_view name, std::string* found)
{
    const char* folder = dir.empty() ? "." : dir.c_str();
    struct stat st;
    if (stat(folder, &st) != 0)
        return false;
    std::string key = lower_copy(name);
    auto same_folder = [&st](const folder_listing& listing) {
        return listing.device == st.st_dev && listing.inode == st.st_ino && same_time(listing.modified, st.st_mtim) &&
               same_time(listing.changed, st.st_ctim);
    };
    auto answer = [&](const folder_listing& listing) {
        auto it = listing.by_lower.find(key);
        if (it == listing.by_lower.end())
            return false;
        *found = it->second;
        return true;
    };
    if (burst_listings) {
        auto young = burst_listings->find(dir);
        if (young != burst_listings->end() && same_folder(young->second))
            return answer(young->second);
    }
    std::lock_guard<std::mutex> guard(listing_lock);
    auto cached = listings.find(dir);
    if (cached != listings.end() && same_folder(cached->second))
        return answer(cached->second);
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    DIR* d = opendir(folder);
    if (!d)
        return false;
    folder_listing listing{ st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, {} };
    while (dirent* entry = readdir(d)) {
        auto [it, added] = listing.by_lower.try_emplace(lower_copy(entry->d_name), entry->d_name);
        if (!added && win32_compare_names(entry->d_name, it->second.c_str()) < 0)
            it->second = entry->d_name;
    }
    closedir(d);
    bool any = false;
    auto it = listing.by_lower.find(key);
    if (it != listing.by_lower.end()) {
        *found = it->second;
        any = true;
    }
    int64_t newest = std::max(ns_of(st.st_mtim), ns_of(st.st_ctim));
    if (ns_of(now) - newest > SAFE_AGE_NS) {
        if (listings.size() >= MAX_LISTINGS)
            listings.clear();
        listings[dir] = std::move(listing);
    } else {
        listings.erase(dir);
        if (burst_listings)
            (*burst_listings)[dir] = std::move(listing);
    }
    return any;
}

bool match_here(const char* p, const char* n)
{
    // Iterative glob with one backtrack point: the last '*' seen. Linear in practice
    // and never recursive, so long names cannot exhaust the stack.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*n) {
        if (*p == '*') {
            star = p++;
            resume = n;
        } else if (*p && (*p == '?' || lower_ascii(*p) == lower_ascii(*n))) {
            p++;
            n++;
        } else if (star) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (*p == '*')
        p++;
    return *p == 0;
}

struct search_state {
    std::vector<_finddata_t> matches;
    size_t next = 0;
};

std::mutex search_lock;
std::map<intptr_t, search_state> searches;
intptr_t next_search_handle = 1;

std::atomic<unsigned> temp_counter{ 0 };

// The temporaries being written, removed when SIGINT, SIGTERM or SIGHUP ends the
// program. A slot holds the path's own characters (kept alive by its output file
// until the slot is cleared), so the handler only reads and unlinks.
constexpr int LIVE_SLOTS = 64;
std::atomic<const char*> live_temporaries[LIVE_SLOTS];
const int cleanup_signals[] = { SIGINT, SIGTERM, SIGHUP };

// Only unlinks: safe in a signal handler.
extern "C" void unlink_live_temporaries()
{
    int saved = errno;
    for (auto& slot : live_temporaries) {
        const char* path = slot.exchange(nullptr);
        if (path)
            unlink(path);
    }
    errno = saved;
}

extern "C" void remove_live_temporaries(int sig)
{
    unlink_live_temporaries();
    // the handler was reset on entry: the signal ends the program as it would have
    raise(sig);
}

void install_cleanup_handlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // A file-size limit fails the write that meets it (EFBIG), as a full disk does,
        // so the writer says why and removes its temporary; by default its signal
        // would end the program in the middle of the file. A program's own choice stays.
        struct sigaction size_action;
        if (sigaction(SIGXFSZ, nullptr, &size_action) == 0 && size_action.sa_handler == SIG_DFL &&
            !(size_action.sa_flags & SA_SIGINFO))
            std::signal(SIGXFSZ, SIG_IGN);
        // A run ended at once as a failure (win32_program_fail) leaves through
        // quick_exit, which runs this for every copy of the boundary in the process
        // (a plug-in module holds its own).
        std::at_quick_exit(unlink_live_temporaries);
        for (int sig : cleanup_signals) {
            struct sigaction old_action;
            if (sigaction(sig, nullptr, &old_action) != 0 || old_action.sa_handler != SIG_DFL)
                continue;  // an ignored signal stays ignored; a program's own handler stays
            struct sigaction action {};
            action.sa_handler = remove_live_temporaries;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESETHAND;
            sigaction(sig, &action, nullptr);
        }
    });
}

int register_temporary(const char* path)
{
    install_cleanup_handlers();
    for (int i = 0; i < LIVE_SLOTS; i++) {
        const char* expected = nullptr;
        if (live_temporaries[i].compare_exchange_strong(expected, path))
            return i;
    }
    return -1;  // more outputs open at once than slots: this one is removed only on a normal exit
}

void unregister_temporary(int slot)
{
    if (slot >= 0)
        live_temporaries[slot].store(nullptr);
}

} // namespace

namespace {

// The disk path of `name`; `*exact` holds the status of the whole name, not following
// a final link, when the name exists exactly as spelled (then it is its own path).
std::string disk_path_of(const char* name, struct stat* exact, bool* is_exact)
{
    *is_exact = false;
    if (!name || !*name)
        return std::string();
    std::string text(name);
    std::replace(text.begin(), text.end(), '\\', '/');
    // A name that exists as spelled needs no search: each component then exists
    // exactly too (the disk resolved every one of them), which is what the walk
    // below would prefer. One look-up instead of one per component. The walk also
    // drops empty components, so a doubled separator takes the walk.
    bool single = text.find("//") == std::string::npos;
    if (single && lstat(text.c_str(), exact) == 0) {
        *is_exact = true;
        return text;
    }

    std::string path;
    size_t pos = 0;
    if (text[0] == '/') {
        path = "/";
        pos = 1;
    }
    // Likewise a folder that exists as spelled: only the last component is searched
    // (a name missing from a known folder costs one look-up more, not one per
    // component).
    size_t last = text.find_last_of('/');
    size_t known_missing = std::string::npos;  // where the whole name, looked up above, starts its last component
    if (single && last != std::string::npos && last > 0 && last + 1 < text.size()) {
        std::string_view final_component(text.data() + last + 1, text.size() - last - 1);
        struct stat folder;
        if (final_component != "." && final_component != ".." && lstat(text.substr(0, last).c_str(), &folder) == 0) {
            path = text.substr(0, last + 1);
            pos = last + 1;
            known_missing = pos;
        }
    }
    bool matching = true;  // false once a component is missing: nothing below it exists
    while (pos <= text.size()) {
        size_t slash = text.find('/', pos);
        if (slash == std::string::npos)
            slash = text.size();
        std::string_view component(text.data() + pos, slash - pos);
        if (!component.empty()) {
            std::string candidate = path + std::string(component);
            if (matching && component != "." && component != ".." &&
                (pos == known_missing || !exists_no_follow(candidate))) {
                std::string found;
                if (find_entry_nocase(path, component, &found))
                    candidate = path + found;
                else
                    matching = false;
            }
            path = candidate;
            if (slash < text.size())
                path += '/';
        }
        pos = slash + 1;
    }
    return path;
}

} // namespace

win32_lookup_burst::win32_lookup_burst()
{
    if (burst_depth++ == 0)
        burst_listings = new std::map<std::string, folder_listing>();
}

win32_lookup_burst::~win32_lookup_burst()
{
    if (--burst_depth == 0) {
        delete burst_listings;
        burst_listings = nullptr;
    }
}

std::string win32_disk_path(const char* name)
{
    struct stat st;
    bool exact;
    return disk_path_of(name, &st, &exact);
}

std::string win32_output_path(const char* name)
{
    if (!name || !*name)
        return std::string();
    std::string text(name);
    std::replace(text.begin(), text.end(), '\\', '/');
    size_t cut = text.find_last_of('/');
    std::string_view final_component =
        cut == std::string::npos ? std::string_view(text) : std::string_view(text).substr(cut + 1);
    // a name that ends in a folder ("dir/", "..") has no file name of its own
    if (final_component.empty() || final_component == "." || final_component == "..")
        return win32_disk_path(name);
    if (cut == std::string::npos)
        return text;
    return win32_disk_path(text.substr(0, cut + 1).c_str()) + std::string(final_component);
}

std::string win32_engine_path(const char* disk_path)
{
    std::string text(disk_path ? disk_path : "");
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

bool win32_match_wildcard(const char* pattern, const char* name)
{
    if (!pattern || !name)
        return false;
    if (match_here(pattern, name))
        return true;
    // "name.*" also matches "name": the final ".*" may stand for the end of the name,
    // whatever dots the part before it holds ("a.b.*" matches "a.b").
    size_t n = std::strlen(pattern);
    if (n >= 2 && pattern[n - 2] == '.' && pattern[n - 1] == '*') {
        std::string stem(pattern, n - 2);
        return match_here(stem.c_str(), name);
    }
    return false;
}

int win32_compare_names(const char* a, const char* b)
{
    for (size_t i = 0;; i++) {
        unsigned char ca = static_cast<unsigned char>(lower_ascii(a[i]));
        unsigned char cb = static_cast<unsigned char>(lower_ascii(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (!ca)
            break;
    }
    return std::strcmp(a, b);
}

FILE* win32_fopen(const char* name, const char* mode)
{
    if (!name || !*name || !mode)
        return nullptr;
    // "w" and "a" write the name given, under the output rule; "r" and "r+" take the
    // file found
    if (mode[0] == 'w' || mode[0] == 'a')
        return win32_fopen_output(name, mode);
    return win32_fopen_disk(win32_disk_path(name).c_str(), mode);
}

namespace {

void fill_status(const struct stat& st, win32_file_status* status)
{
    status->size = static_cast<uint64_t>(st.st_size);
    status->time_write = static_cast<int64_t>(st.st_mtime);
    status->is_directory = S_ISDIR(st.st_mode);
    status->read_only = win32_mode_read_only(st.st_mode);
    status->is_file = S_ISREG(st.st_mode);
}

} // namespace

namespace {

// Opens a regular file. `checked` says the caller has just found `path` to be one,
// so the disk is not asked again before the open; either way the open descriptor is
// checked. `status`, when given, receives the opened file's status.
// Opens without waiting and checks the open descriptor: a regular file's descriptor
// with its status in *st, or -1 (errno WIN32_NOT_A_FILE for anything else).
int open_checked(const char* path, int flags, struct stat* st)
{
    int fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        ::close(fd);
        errno = WIN32_NOT_A_FILE;
        return -1;
    }
    return fd;
}

FILE* open_regular(const char* path, const char* mode, bool checked, win32_file_status* status)
{
    if (!path || !*path || !mode)
        return nullptr;
    int flags = 0;
    switch (mode[0]) {
    case 'r': flags = 0; break;
    case 'w': flags = O_CREAT | O_TRUNC; break;
    case 'a': flags = O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
    }
    bool both = std::strchr(mode, '+') != nullptr;
    flags |= both ? O_RDWR : (mode[0] == 'r' ? O_RDONLY : O_WRONLY);
    if (std::strchr(mode, 'x'))
        flags |= O_EXCL;
    // A pipe, a device or a folder is never a file of the engine's: refused before
    // anything opens it (opening a pipe waits for its writer), and once more on the
    // open descriptor, in case the name changed in between. The descriptor is opened
    // without waiting; for a regular file that changes nothing.
    struct stat st;
    if (!checked) {
        if (stat(path, &st) == 0) {
            if (!S_ISREG(st.st_mode)) {
                errno = WIN32_NOT_A_FILE;
                return nullptr;
            }
        } else if (errno == ENOENT && !(flags & O_CREAT)) {
            return nullptr;  // nothing there to open (errno stays ENOENT)
        }
    }
    int fd = open_checked(path, flags, &st);
    if (fd < 0)
        return nullptr;
    FILE* fp = fdopen(fd, mode);
    if (!fp) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return nullptr;
    }
    if (status)
        fill_status(st, status);
    return fp;
}

} // namespace

FILE* win32_fopen_disk(const char* path, const char* mode, win32_file_status* status)
{
    return open_regular(path, mode, false, status);
}

FILE* win32_fopen_found(const char* path, const char* mode, win32_file_status* status)
{
    return open_regular(path, mode, true, status);
}

int win32_open_found(const char* path, win32_file_status* status)
{
    if (!path || !*path)
        return -1;
    struct stat st;
    int fd = open_checked(path, O_RDONLY, &st);
    if (fd >= 0 && status)
        fill_status(st, status);
    return fd;
}

long win32_read_fd(int fd, void* buffer, size_t size)
{
    for (;;) {
        ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR)
            return static_cast<long>(n);
    }
}

int win32_close_fd(int fd)
{
    return ::close(fd);
}

int _access(const char* name, int mode)
{
    if (!name || !*name)
        return -1;
    int how = F_OK;
    if (mode & 2)
        how |= W_OK;
    if (mode & 4)
        how |= R_OK;
    return access(win32_disk_path(name).c_str(), how) == 0 ? 0 : -1;
}

int _mkdir(const char* name)
{
    if (!name || !*name)
        return -1;
    return mkdir(win32_disk_path(name).c_str(), 0777) == 0 ? 0 : -1;
}

int win32_remove(const char* name)
{
    if (!name || !*name)
        return -1;
    return std::remove(win32_disk_path(name).c_str()) == 0 ? 0 : -1;
}

int win32_rename(const char* old_name, const char* new_name)
{
    if (!old_name || !*old_name || !new_name || !*new_name)
        return -1;
    std::string from = win32_disk_path(old_name);
    std::string to = win32_output_path(new_name);
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : -1;
}


int win32_stat(const char* name, win32_file_status* status)
{
    if (!name || !*name || !status)
        return -1;
    return win32_stat_disk(win32_disk_path(name).c_str(), status);
}

int win32_stat_disk(const char* path, win32_file_status* status)
{
    struct stat st;
    if (!path || !*path || !status || stat(path, &st) != 0)
        return -1;
    fill_status(st, status);
    return 0;
}

const char* win32_input_problem(const char* name)
{
    if (!name || !*name)
        return nullptr;
    std::string disk = win32_disk_path(name);
    struct stat st;
    if (stat(disk.c_str(), &st) == 0)
        return S_ISREG(st.st_mode) ? nullptr : win32_output_verdict_text(WIN32_OUTPUT_NOT_A_FILE);
    if (lstat(disk.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return win32_output_verdict_text(WIN32_OUTPUT_DANGLING_LINK);
    return nullptr;
}

int win32_stat_path(const char* name, std::string* disk, win32_file_status* status)
{
    struct stat st;
    bool exact = false;
    *disk = disk_path_of(name, &st, &exact);
    if (disk->empty())
        return -1;
    // the status found on the way stands unless it is a link's own
    if (exact && !S_ISLNK(st.st_mode)) {
        fill_status(st, status);
        return 0;
    }
    return win32_stat_disk(disk->c_str(), status);
}

int win32_fstat(FILE* fp, win32_file_status* status)
{
    struct stat st;
    if (!fp || !status || fstat(fileno(fp), &st) != 0)
        return -1;
    fill_status(st, status);
    return 0;
}

intptr_t _findfirst(const char* pattern, _finddata_t* data)
{
    if (!pattern || !*pattern || !data)
        return -1;
    std::string text(pattern);
    size_t cut = text.find_last_of("\\/");
    std::string dir = cut == std::string::npos ? std::string() : text.substr(0, cut + 1);
    std::string wildcard = cut == std::string::npos ? text : text.substr(cut + 1);
    if (wildcard.empty())
        return -1;

    std::string disk_dir = win32_disk_path(dir.c_str());
    DIR* d = opendir(disk_dir.empty() ? "." : disk_dir.c_str());
    if (!d)
        return -1;
    search_state state;
    while (dirent* entry = readdir(d)) {
        const char* entry_name = entry->d_name;
        if (!std::strcmp(entry_name, ".") || !std::strcmp(entry_name, ".."))
            continue;
        if (std::strlen(entry_name) >= sizeof(data->name))
            continue;
        if (!win32_match_wildcard(wildcard.c_str(), entry_name))
            continue;
        std::string full = disk_dir + entry_name;
        struct stat st;
        if (stat(full.c_str(), &st) != 0)
            continue;  // a dangling link names nothing
        _finddata_t found{};
        found.attrib = S_ISDIR(st.st_mode) ? _A_SUBDIR : _A_NORMAL;
        if (win32_mode_read_only(st.st_mode))
            found.attrib |= _A_RDONLY;
        found.time_create = static_cast<int64_t>(st.st_ctime);
        found.time_access = static_cast<int64_t>(st.st_atime);
        found.time_write = static_cast<int64_t>(st.st_mtime);
        found.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
        std::memcpy(found.name, entry_name, std::strlen(entry_name) + 1);
        state.matches.push_back(found);
    }
    closedir(d);
    if (state.matches.empty())
        return -1;
    std::sort(state.matches.begin(), state.matches.end(),
              [](const _finddata_t& a, const _finddata_t& b) { return win32_compare_names(a.name, b.name) < 0; });

    *data = state.matches[0];
    state.next = 1;
    std::lock_guard<std::mutex> guard(search_lock);
    intptr_t handle = next_search_handle++;
    searches.emplace(handle, std::move(state));
    return handle;
}

int _findnext(intptr_t handle, _finddata_t* data)
{
    std::lock_guard<std::mutex> guard(search_lock);
    auto it = searches.find(handle);
    if (it == searches.end() || !data || it->second.next >= it->second.matches.size())
        return -1;
    *data = it->second.matches[it->second.next++];
    return 0;
}

int _findclose(intptr_t handle)
{
    std::lock_guard<std::mutex> guard(search_lock);
    return searches.erase(handle) ? 0 : -1;
}

char* _getcwd(char* buffer, int size)
{
    if (!buffer || size <= 0)
        return nullptr;
    std::vector<char> path(4096);
    while (!getcwd(path.data(), path.size())) {
        if (errno != ERANGE || path.size() > (1u << 20))
            return nullptr;
        path.resize(path.size() * 2);
    }
    std::string text = win32_engine_path(path.data());
    if (text.size() + 1 > static_cast<size_t>(size))
        return nullptr;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return buffer;
}

int _chdir(const char* name)
{
    if (!name || !*name)
        return -1;
    return chdir(win32_disk_path(name).c_str()) == 0 ? 0 : -1;
}

win32_output_verdict win32_check_output(const char* name, std::string* disk)
{
    std::string path = win32_output_path(name ? name : "");
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (disk)
            *disk = path;
        return WIN32_OUTPUT_WRITABLE;
    }
    if (S_ISLNK(st.st_mode)) {
        // the file the link names is the one replaced, so the link keeps naming it
        char* real = realpath(path.c_str(), nullptr);
        if (!real || stat(real, &st) != 0) {
            std::free(real);
            return WIN32_OUTPUT_DANGLING_LINK;
        }
        path = real;
        std::free(real);
    }
    if (disk)
        *disk = path;
    if (!S_ISREG(st.st_mode))
        return WIN32_OUTPUT_NOT_A_FILE;
    return win32_mode_read_only(st.st_mode) ? WIN32_OUTPUT_READ_ONLY : WIN32_OUTPUT_WRITABLE;
}

const char* win32_output_verdict_text(win32_output_verdict verdict)
{
    switch (verdict) {
    case WIN32_OUTPUT_WRITABLE:
        return "writable";
    case WIN32_OUTPUT_READ_ONLY:
        return "read-only";
    case WIN32_OUTPUT_NOT_A_FILE:
        return "not a regular file";
    case WIN32_OUTPUT_DANGLING_LINK:
        return "a symbolic link that names no file";
    }
    return "refused";
}

const char* win32_output_reason(win32_output_verdict verdict, int error)
{
    if (verdict != WIN32_OUTPUT_WRITABLE)
        return win32_output_verdict_text(verdict);
    if (error == 0)
        return "the write failed";
    return std::strerror(error);
}

namespace {

int verdict_errno(win32_output_verdict verdict)
{
    switch (verdict) {
    case WIN32_OUTPUT_READ_ONLY:
        return EACCES;
    case WIN32_OUTPUT_NOT_A_FILE:
        return WIN32_NOT_A_FILE;
    case WIN32_OUTPUT_DANGLING_LINK:
        return ENOENT;
    case WIN32_OUTPUT_WRITABLE:
        break;
    }
    return 0;
}

} // namespace

FILE* win32_fopen_output(const char* name, const char* mode, win32_output_verdict* verdict)
{
    win32_output_verdict found = WIN32_OUTPUT_WRITABLE;
    if (verdict)
        *verdict = found;
    if (!name || !*name || !mode || (mode[0] != 'w' && mode[0] != 'a')) {
        errno = EINVAL;
        return nullptr;
    }
    std::string path;
    found = win32_check_output(name, &path);
    auto refuse = [&](win32_output_verdict why, int fd) -> FILE* {
        if (fd >= 0)
            ::close(fd);
        if (verdict)
            *verdict = why;
        errno = verdict_errno(why);
        return nullptr;
    };
    if (found != WIN32_OUTPUT_WRITABLE)
        return refuse(found, -1);
    install_cleanup_handlers();  // (a file-size limit then fails a write, as for every output)
    int flags = (std::strchr(mode, '+') ? O_RDWR : O_WRONLY) | (mode[0] == 'a' ? O_APPEND : 0) | O_NOFOLLOW |
                O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // The path the check found is a file or nothing: nothing is created new (O_EXCL:
    // never through a link put there since), a file is opened as it is (O_NOFOLLOW:
    // never a link put there since) and checked again on its descriptor.
    bool created = true;
    int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::open(path.c_str(), flags);
    }
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return nullptr;
    }
    if (!S_ISREG(st.st_mode))
        return refuse(WIN32_OUTPUT_NOT_A_FILE, fd);
    if (!created && win32_mode_read_only(st.st_mode))
        return refuse(WIN32_OUTPUT_READ_ONLY, fd);
    FILE* fp = nullptr;
    if (mode[0] == 'a' || created || ftruncate(fd, 0) == 0)
        fp = fdopen(fd, mode);
    if (!fp) {
        int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return fp;
}

win32_output_file::~win32_output_file()
{
    discard();
}

bool win32_output_file::open(const char* name, size_t buffer_size)
{
    discard();
    failed_ = false;
    error_ = 0;
    verdict_ = WIN32_OUTPUT_WRITABLE;
    auto refuse = [this](int error) {
        error_ = errno = error;
        return false;
    };
    if (!name || !*name)
        return refuse(ENOENT);
    verdict_ = win32_check_output(name, &final_path_);
    if (verdict_ != WIN32_OUTPUT_WRITABLE)
        return false;
    size_t cut = final_path_.find_last_of('/');
    std::string dir = cut == std::string::npos ? std::string() : final_path_.substr(0, cut + 1);
    std::string base = cut == std::string::npos ? final_path_ : final_path_.substr(cut + 1);
    if (base.empty())
        return refuse(EISDIR);  // a name that ends in a separator names a folder
    if (base.size() > NAME_MAX)
        return refuse(ENAMETOOLONG);  // no rename could give it that name
    // the file replaced keeps its permission bits; a new one gets 0666 less the umask
    struct stat target;
    bool replaces = stat(final_path_.c_str(), &target) == 0 && S_ISREG(target.st_mode);
    // ".<name>.tmp<pid>-<n>", the name shortened so that the whole stays a legal
    // file name however long the target's is
    std::string suffix = ".tmp" + std::to_string(getpid()) + "-" + std::to_string(temp_counter++);
    size_t room = NAME_MAX - 1 - suffix.size();
    temp_path_ = dir + "." + base.substr(0, std::min(base.size(), room)) + suffix;
    // O_EXCL: the temporary is always a new file of our own
    int fd = ::open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 && replaces && fchmod(fd, target.st_mode & 0777) != 0) {
        int saved = errno;
        ::close(fd);
        std::remove(temp_path_.c_str());
        fd = -1;
        errno = saved;
    }
    fp_ = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (!fp_) {
        int saved = errno;
        if (fd >= 0) {
            ::close(fd);
            std::remove(temp_path_.c_str());
        }
        temp_path_.clear();
        return refuse(saved);
    }
    live_slot_ = register_temporary(temp_path_.c_str());
    if (buffer_size) {
        // the runtime ignores a size without a buffer of the caller's
        buffer_.resize(buffer_size);
        std::setvbuf(fp_, buffer_.data(), _IOFBF, buffer_size);
    }
    return true;
}

bool win32_output_file::write(const void* data, size_t size)
{
    if (!fp_) {
        fail(EBADF);
        return false;
    }
    if (size && std::fwrite(data, 1, size, fp_) != size)
        fail(errno);
    return !failed_;
}

uint64_t win32_output_file::copy_from(int fd, uint64_t size)
{
    if (!fp_ || failed_ || std::fflush(fp_) != 0) {
        fail(fp_ ? errno : EBADF);
        return 0;
    }
    int out = fileno(fp_);
    uint64_t done = 0;
    while (done < size) {
        size_t piece = static_cast<size_t>(std::min<uint64_t>(size - done, 1u << 30));
        ssize_t n = copy_file_range(fd, nullptr, out, nullptr, piece, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // the end of the input, or no copy in the system here: the caller goes on
        done += static_cast<uint64_t>(n);
    }
    return done;
}

bool win32_output_file::seek(uint64_t offset)
{
    if (!fp_ || offset > static_cast<uint64_t>(INT64_MAX)) {
        fail(EINVAL);
        return false;
    }
    if (fseeko(fp_, static_cast<off_t>(offset), SEEK_SET) != 0) {
        fail(errno);
        return false;
    }
    return true;
}

void win32_output_file::fail(int error)
{
    failed_ = true;
    if (error_ == 0)
        error_ = error;
}

bool win32_output_file::finish()
{
    if (!fp_)
        return !temp_path_.empty() && !failed_;
    bool ok = !failed_;
    if (ok && (std::fflush(fp_) != 0 || std::ferror(fp_))) {
        fail(errno);
        ok = false;
    }
    if (std::fclose(fp_) != 0 && ok) {
        fail(errno);
        ok = false;
    }
    fp_ = nullptr;
    if (!ok)
        discard();
    return ok;
}

bool win32_output_file::commit()
{
    if (temp_path_.empty() || !finish())
        return false;
    bool ok = true;
    if (std::rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
        fail(errno);
        ok = false;
        std::remove(temp_path_.c_str());
    }
    unregister_temporary(live_slot_);
    live_slot_ = -1;
    temp_path_.clear();
    return ok;
}

void win32_output_file::discard()
{
    if (fp_) {
        std::fclose(fp_);
        fp_ = nullptr;
    }
    if (!temp_path_.empty()) {
        std::remove(temp_path_.c_str());
        unregister_temporary(live_slot_);
        live_slot_ = -1;
        temp_path_.clear();
    }
}

char* win32_fgets_text(char* buffer, int size, FILE* fp, size_t* length)
{
    if (length)
        *length = 0;
    if (!buffer || size <= 0 || !fp)
        return nullptr;
    int n = 0;
    while (n < size - 1) {
        int c = std::getc(fp);
        if (c == EOF)
            break;
        if (c == '\r') {
            int next = std::getc(fp);
            if (next == '\n')
                c = '\n';
            else if (next != EOF)
                std::ungetc(next, fp);
        }
        buffer[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    buffer[n] = 0;
    if (length)
        *length = static_cast<size_t>(n);
    return n ? buffer : nullptr;
}

win32_output_set::~win32_output_set()
{
    discard();
}

win32_output_file* win32_output_set::open(const char* name, size_t buffer_size)
{
    auto file = std::make_unique<win32_output_file>();
    if (!file->open(name, buffer_size)) {
        failed_name_ = name ? name : "";
        reason_ = file->reason();
        return nullptr;
    }
    files_.push_back(std::move(file));
    names_.push_back(name);
    return files_.back().get();
}

void win32_output_set::discard()
{
    for (auto& f : files_)
        f->discard();
    files_.clear();
    names_.clear();
}

bool win32_output_set::commit()
{
    // Every file complete on disk under its temporary name first.
    for (size_t i = 0; i < files_.size(); i++)
        if (!files_[i]->finish()) {
            failed_name_ = names_[i];
            reason_ = files_[i]->reason();
            discard();
            return false;
        }
    // Then each in place, an older file kept under a second name until all are, so that
    // a rename that fails part-way can put back what the set had replaced.
    struct placed {
        std::string target, kept;  // `kept` empty: there was no file before
    };
    std::vector<placed> done;
    static unsigned counter = 0;
    auto put_back = [&done] {
        for (auto it = done.rbegin(); it != done.rend(); ++it)
            if (it->kept.empty())
                std::remove(it->target.c_str());
            else
                std::rename(it->kept.c_str(), it->target.c_str());
    };
    for (size_t i = 0; i < files_.size(); i++) {
        win32_output_file& f = *files_[i];
        placed p{ f.target_path(), "" };
        struct stat st;
        if (::stat(p.target.c_str(), &st) == 0) {
            size_t slash = p.target.rfind('/');
            std::string folder = slash == std::string::npos ? std::string() : p.target.substr(0, slash + 1);
            p.kept = folder + ".tarn-kept-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
            if (::link(p.target.c_str(), p.kept.c_str()) != 0) {
                failed_name_ = names_[i];
                reason_ = std::strerror(errno);
                put_back();
                discard();
                return false;
            }
        }
        if (!f.commit()) {
            failed_name_ = names_[i];
            reason_ = f.reason();
            if (!p.kept.empty())
                std::remove(p.kept.c_str());
            put_back();
            discard();
            return false;
        }
        done.push_back(p);
    }
    for (const placed& p : done)
        if (!p.kept.empty())
            std::remove(p.kept.c_str());
    files_.clear();
    names_.clear();
    return true;
}

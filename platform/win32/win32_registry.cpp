// The registry over one text file per user.
#include "platform/win32/win32_registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <ctime>
#include <unordered_map>
#include <vector>

struct win32_registry_key {
    std::string path;  // "HIVE" or "HIVE\sub\key", no doubled or trailing backslash
};

namespace {

const char* const hive_names[] = { "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS" };
win32_registry_key predefined[4] = { { hive_names[0] }, { hive_names[1] }, { hive_names[2] }, { hive_names[3] } };
static_assert(sizeof(hive_names) / sizeof(hive_names[0]) == 4);

struct reg_value {
    std::string name;
    DWORD type;
    std::vector<BYTE> data;
};

struct reg_key {
    std::string path;
    std::vector<reg_value> values;
};

struct reg_store {
    std::vector<reg_key> keys;
};

// Lower-case lookup tables over a store that is only read: key path to key, and
// key path + "\n" + value name to key and value.
struct reg_index {
    std::unordered_map<std::string, size_t> keys;
    std::unordered_map<std::string, std::pair<size_t, size_t>> values;
};

std::mutex store_lock;  // one caller at a time inside this process

// The last store read, kept while the file on disk is the same one.
struct cached_store {
    bool valid = false;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    int64_t checked_at = 0;  // monotonic nanoseconds of the last look at the disk
    bool unreadable = false;  // a regular file that could not be read: never replaced
    reg_store store;
    reg_index index;
} cache;

// Reads trust the cached store for this long after looking at the disk; a change
// made by another process shows within it. A change made here keeps the cache: it
// holds what was just written, and the file's identity as written.
constexpr int64_t CACHE_TRUST_NS = 20 * 1000000;

int64_t monotonic_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool is_predefined(HKEY key)
{
    return key >= predefined && key < predefined + 4;
}

bool same_name(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Joins a key's path and a subkey into *path, dropping empty components.
void join_path_into(std::string* path, const std::string& base, const char* subkey)
{
    size_t length = subkey ? std::strlen(subkey) : 0;
    path->reserve(base.size() + 1 + length);
    *path = base;
    for (size_t at = 0; at < length;) {
        const char* part = subkey + at;
        const char* end = static_cast<const char*>(std::memchr(part, '\\', length - at));
        size_t n = end ? static_cast<size_t>(end - part) : length - at;
        if (n > 0) {
            *path += '\\';
            path->append(part, n);
        }
        at += n + 1;
    }
}

std::string join_path(const std::string& base, const char* subkey)
{
    std::string path;
    join_path_into(&path, base, subkey);
    return path;
}

// Text encoding -------------------------------------------------------------------

bool must_escape(unsigned char c)
{
    return c < 0x20 || c > 0x7E || std::strchr("%[]=;#", c) != nullptr;
}

std::string encode(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        bool edge_blank = c == ' ' && (i == 0 || i + 1 == text.size());
        if (must_escape(c) || edge_blank) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes %HH; false for a broken escape.
bool decode(const char* p, const char* end, std::string* out)
{
    out->clear();
    for (; p < end; p++) {
        if (*p != '%') {
            out->push_back(*p);
            continue;
        }
        if (end - p < 3)
            return false;
        int high = hex_digit(p[1]), low = hex_digit(p[2]);
        if (high < 0 || low < 0)
            return false;
        out->push_back(static_cast<char>(high * 16 + low));
        p += 2;
    }
    return true;
}

bool decode_hex_bytes(const char* p, const char* end, std::vector<BYTE>* out)
{
    out->clear();
    if ((end - p) % 2 != 0)
        return false;
    for (; p < end; p += 2) {
        int high = hex_digit(p[0]), low = hex_digit(p[1]);
        if (high < 0 || low < 0)
            return false;
        out->push_back(static_cast<BYTE>(high * 16 + low));
    }
    return true;
}

reg_key* find_key(reg_store& store, const std::string& path)
{
    for (reg_key& k : store.keys)
        if (same_name(k.path, path))
            return &k;
    return nullptr;
}

reg_value* find_value(reg_key& key, const std::string& name)
{
    for (reg_value& v : key.values)
        if (same_name(v.name, name))
            return &v;
    return nullptr;
}

bool valid_key_path(const std::string& path)
{
    for (const char* hive : hive_names) {
        size_t n = std::strlen(hive);
        if (path.size() >= n && strncasecmp(path.c_str(), hive, n) == 0 && (path.size() == n || path[n] == '\\'))
            return path.find("\\\\") == std::string::npos && path.back() != '\\';
    }
    return false;
}

// One value line "name=kind:payload"; false when it fits no form.
bool parse_value(const char* line, const char* end, reg_value* value)
{
    const char* equals = static_cast<const char*>(std::memchr(line, '=', static_cast<size_t>(end - line)));
    if (!equals || !decode(line, equals, &value->name))
        return false;
    const char* p = equals + 1;
    const char* colon = static_cast<const char*>(std::memchr(p, ':', static_cast<size_t>(end - p)));
    if (!colon)
        return false;
    std::string kind(p, colon);
    const char* payload = colon + 1;
    if (kind == "sz") {
        std::string text;
        if (!decode(payload, end, &text))
            return false;
        value->type = REG_SZ;
        value->data.assign(text.begin(), text.end());
        return true;
    }
    if (kind == "dword") {
        if (end - payload != 8)
            return false;
        std::vector<BYTE> bytes;
        if (!decode_hex_bytes(payload, end, &bytes))
            return false;
        uint32_t v = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
        value->type = REG_DWORD;
        value->data = { BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24) };
        return true;
    }
    DWORD type = REG_BINARY;
    if (kind.rfind("hex(", 0) == 0 && kind.size() > 5 && kind.back() == ')') {
        char* stop = nullptr;
        unsigned long t = std::strtoul(kind.c_str() + 4, &stop, 10);
        if (stop != kind.c_str() + kind.size() - 1 || t > 0xFFFFFFFFul || kind[4] < '0' || kind[4] > '9')
            return false;
        type = static_cast<DWORD>(t);
    } else if (kind != "hex") {
        return false;
    }
    value->type = type;
    return decode_hex_bytes(payload, end, &value->data);
}

void parse_store(const char* text, size_t size, reg_store* store)
{
    store->keys.clear();
    reg_key* current = nullptr;
    const char* end = text + size;
    // each pass consumes one line and its line end
    for (const char* line = text; line < end;) {
        const char* stop = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
        const char* next = stop ? stop + 1 : end;
        const char* line_end = stop ? stop : end;
        if (line_end > line && line_end[-1] == '\r')
            line_end--;
        while (line < line_end && (*line == ' ' || *line == '\t'))
            line++;
        if (line < line_end && *line == '[') {
            std::string path;
            current = nullptr;
            if (line_end[-1] == ']' && line_end - line >= 2 && decode(line + 1, line_end - 1, &path) &&
                valid_key_path(path)) {
                current = find_key(*store, path);
                if (!current) {
                    store->keys.push_back({ path, {} });
                    current = &store->keys.back();
                }
            }
        } else if (current && line < line_end && *line != ';' && *line != '#') {
            reg_value value;
            if (parse_value(line, line_end, &value)) {
                if (reg_value* old = find_value(*current, value.name))
                    *old = std::move(value);
                else
                    current->values.push_back(std::move(value));
            }
        }
        line = next;
    }
}

std::string write_store(const reg_store& store)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const reg_key& k : store.keys) {
        out += '[';
        out += encode(k.path);
        out += "]\n";
        for (const reg_value& v : k.values) {
            out += encode(v.name);
            out += '=';
            if (v.type == REG_SZ) {
                out += "sz:";
                out += encode(std::string(v.data.begin(), v.data.end()));
            } else if (v.type == REG_DWORD && v.data.size() == 4) {
                char hex[16];
                uint32_t n = v.data[0] | (uint32_t(v.data[1]) << 8) | (uint32_t(v.data[2]) << 16) |
                             (uint32_t(v.data[3]) << 24);
                std::snprintf(hex, sizeof(hex), "dword:%08x", n);
                out += hex;
            } else {
                if (v.type == REG_BINARY) {
                    out += "hex:";
                } else {
                    out += "hex(";
                    out += std::to_string(v.type);
                    out += "):";
                }
                for (BYTE b : v.data) {
                    out += digits[b >> 4];
                    out += digits[b & 15];
                }
            }
            out += "\n";
        }
        out += "\n";
    }
    return out;
}

// Store file ----------------------------------------------------------------------

// The store's path, made again only when the environment names another one.
const std::string& store_path()
{
    static std::string path;
    static std::string from_environment;
    static bool made = false;
    const char* set = std::getenv("TARN_REGISTRY");
    const char* now = set && *set ? set : "";
    if (made && from_environment == now)
        return path;
    made = true;
    from_environment = now;
    if (*now) {
        path = now;
        return path;
    }
    const char* home = std::getenv("HOME");
    if (home && *home)
        path = std::string(home) + "/.tarnhold/registry";
    else
        path = "/tmp/tarnhold-" + std::to_string(getuid()) + "/registry";  // no home: one per user
    return path;
}

// Reads the open store in pieces into room taken once for the size it has (`size`);
// false when a read fails or the memory cannot hold it (nothing is kept then).
bool read_whole(int fd, off_t size, std::string* out)
{
    out->clear();
    char buffer[65536];
    try {
        out->reserve(static_cast<size_t>(size > 0 ? size : 0));
        for (;;) {
            ssize_t n = read(fd, buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            if (n == 0)
                return true;
            out->append(buffer, static_cast<size_t>(n));
        }
    } catch (const std::bad_alloc&) {
    }
    out->clear();
    out->shrink_to_fit();
    return false;
}

std::string lower(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Indexes the keys from `first_key` on, and the values of key k from
// first_value[k] on (from the first where first_value has no entry).
void index_from(size_t first_key, const std::vector<size_t>& first_value)
{
    for (size_t k = 0; k < cache.store.keys.size(); k++) {
        std::string path = lower(cache.store.keys[k].path);
        if (k >= first_key)
            cache.index.keys.emplace(path, k);
        path += '\n';
        for (size_t v = k < first_value.size() ? first_value[k] : 0; v < cache.store.keys[k].values.size(); v++)
            cache.index.values.emplace(path + lower(cache.store.keys[k].values[v].name), std::make_pair(k, v));
    }
}

void build_index()
{
    cache.index.keys.clear();
    cache.index.values.clear();
    index_from(0, {});
}

// The number of values of each key: what a change may append to.
std::vector<size_t> value_counts(const reg_store& store)
{
    std::vector<size_t> counts;
    counts.reserve(store.keys.size());
    for (const reg_key& k : store.keys)
        counts.push_back(k.values.size());
    return counts;
}

// Brings the index up to the cached store after a change to it, given the value
// counts before: a change that only replaced values in place or appended keys and
// values adds what it appended; one that removed anything indexes everything again.
void index_after_change(const std::vector<size_t>& before)
{
    bool appended_only = cache.store.keys.size() >= before.size();
    for (size_t k = 0; appended_only && k < before.size(); k++)
        appended_only = cache.store.keys[k].values.size() >= before[k];
    if (appended_only)
        index_from(before.size(), before);
    else
        build_index();
}

// Marks the cached store as the file `st` at `path` (valid or not), looked at `now`.
void remember_file(bool valid, const std::string& path, const struct stat& st, int64_t now)
{
    cache.valid = valid;
    cache.path = path;
    cache.device = st.st_dev;
    cache.inode = st.st_ino;
    cache.size = st.st_size;
    cache.modified = st.st_mtim;
    cache.checked_at = now;
}

// The store as it is on disk now; an unreadable or missing store is empty. With
// `fresh` false a store looked at within CACHE_TRUST_NS is taken as it is.
reg_store& current_store(bool fresh)
{
    const std::string& path = store_path();
    int64_t now = monotonic_ns();
    if (!fresh && cache.valid && cache.path == path && now - cache.checked_at < CACHE_TRUST_NS)
        return cache.store;
    // O_NONBLOCK: a named pipe in the store's place must not hold the open
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            close(fd);
        cache.valid = true;
        cache.unreadable = false;
        cache.path = path;
        cache.inode = 0;
        cache.checked_at = now;
        cache.store.keys.clear();
        build_index();
        return cache.store;
    }
    if (cache.valid && cache.path == path && cache.device == st.st_dev && cache.inode == st.st_ino &&
        cache.size == st.st_size && cache.modified.tv_sec == st.st_mtim.tv_sec &&
        cache.modified.tv_nsec == st.st_mtim.tv_nsec) {
        close(fd);
        cache.checked_at = now;
        return cache.store;
    }
    std::string text;
    bool ok = read_whole(fd, st.st_size, &text);
    close(fd);
    cache.unreadable = !ok;
    cache.store.keys.clear();
    if (ok)
        parse_store(text.data(), text.size(), &cache.store);
    build_index();
    remember_file(ok, path, st, now);
    return cache.store;
}

// Lower-cases into a buffer that lives on (callers hold store_lock).
const std::string& lower_into(std::string* buffer, const char* a, const char* b = nullptr)
{
    size_t na = a ? std::strlen(a) : 0, nb = b ? std::strlen(b) : 0;
    buffer->resize(na + nb);
    char* out = buffer->data();
    for (const char* p : { a, b })
        for (; p && *p; p++)
            *out++ = (*p >= 'A' && *p <= 'Z') ? static_cast<char>(*p - 'A' + 'a') : *p;
    return *buffer;
}

const reg_key* read_key(const std::string& path)
{
    const reg_store& store = current_store(false);
    static std::string lookup;
    auto found = cache.index.keys.find(lower_into(&lookup, path.c_str()));
    return found == cache.index.keys.end() ? nullptr : &store.keys[found->second];
}

std::string lookup_name;

const reg_value* read_value(const std::string& path, const char* name)
{
    const reg_store& store = current_store(false);
    static std::string lookup;
    lower_into(&lookup, path.c_str(), "\n");
    lower_into(&lookup_name, name ? name : "");
    lookup += lookup_name;
    auto found = cache.index.values.find(lookup);
    if (found == cache.index.values.end())
        return nullptr;
    return &store.keys[found->second.first].values[found->second.second];
}

void make_parent_dirs(const std::string& path)
{
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0700);
}

bool write_all(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The lines of the store file that hold no key and no value (comments, values that do
// not parse, lines under a header that names no key): a write keeps them. Those
// under a key go with that key (by its lower-cased path); the others come first.
struct kept_lines {
    std::vector<std::string> loose;
    std::unordered_map<std::string, std::vector<std::string>> by_key;
};

// `*read` is false when a store is there that could not be read.
kept_lines read_kept_lines(const std::string& path, bool* read)
{
    kept_lines kept;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    std::string text;
    bool regular = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    bool ok = regular && read_whole(fd, st.st_size, &text);
    *read = ok || !regular;
    if (fd >= 0)
        close(fd);
    if (!ok)
        return kept;
    std::vector<std::string>* into = &kept.loose;
    bool in_key = false;
    const char* end = text.data() + text.size();
    for (const char* at = text.data(); at < end;) {
        const char* stop = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
        std::string line(at, stop ? stop : end);
        at = stop ? stop + 1 : end;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos)
            continue;  // blank lines are written afresh
        const char* p = line.data() + first;
        const char* line_end = line.data() + line.size();
        if (*p == '[') {
            std::string key;
            in_key = line_end[-1] == ']' && line_end - p >= 2 && decode(p + 1, line_end - 1, &key) &&
                     valid_key_path(key);
            if (in_key) {
                into = &kept.by_key[lower(key)];
                continue;
            }
            into = &kept.loose;  // a header of no key, kept with what follows it
            into->push_back(line);
            continue;
        }
        reg_value value;
        if (!in_key || *p == ';' || *p == '#' || !parse_value(p, line_end, &value))
            into->push_back(line);
    }
    return kept;
}

// write_store with the kept lines: the loose ones first, each key's own after its
// header.
std::string write_store_keeping(const reg_store& store, const kept_lines& kept)
{
    if (kept.loose.empty() && kept.by_key.empty())
        return write_store(store);
    std::string out;
    for (const std::string& line : kept.loose)
        out += line + "\n";
    if (!kept.loose.empty())
        out += "\n";
    for (const reg_key& k : store.keys) {
        reg_store one;
        one.keys.push_back(k);
        std::string text = write_store(one);
        auto found = kept.by_key.find(lower(k.path));
        if (found != kept.by_key.end()) {
            size_t header = text.find('\n') + 1;
            std::string lines;
            for (const std::string& line : found->second)
                lines += line + "\n";
            text.insert(header, lines);
        }
        out += text;
    }
    return out;
}

// Applies a change to the newest store under the lock and writes it back. The
// change answers an error code; ERROR_SUCCESS with `changed` false writes nothing.
template <typename F>
LONG change_store(F&& change)
{
    std::string path = store_path();
    make_parent_dirs(path);
    int lock_fd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0)
        return ERROR_ACCESS_DENIED;
    while (flock(lock_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(lock_fd);
            return ERROR_ACCESS_DENIED;
        }
    }
    // a store that is not a regular file (a named pipe, say) is never replaced
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        close(lock_fd);
        return ERROR_ACCESS_DENIED;
    }
    // the change is made to the cached store itself, which then holds what is written
    reg_store& store = current_store(true);
    // a store that could not be read (the memory cannot hold it) is never replaced
    if (cache.unreadable) {
        flock(lock_fd, LOCK_UN);
        close(lock_fd);
        return ERROR_ACCESS_DENIED;
    }
    std::vector<size_t> counts_before = value_counts(store);
    bool changed = false;
    LONG result = change(store, &changed);
    if (result == ERROR_SUCCESS && changed) {
        bool read = true;
        kept_lines kept = read_kept_lines(path, &read);
        if (!read) {
            cache.valid = false;
            flock(lock_fd, LOCK_UN);
            close(lock_fd);
            return ERROR_ACCESS_DENIED;
        }
        static unsigned counter = 0;
        std::string temp = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
        int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        struct stat written;
        bool ok = fd >= 0 && write_all(fd, write_store_keeping(store, kept)) && fsync(fd) == 0 &&
                  fstat(fd, &written) == 0;
        if (fd >= 0 && close(fd) != 0)
            ok = false;
        if (ok && rename(temp.c_str(), path.c_str()) != 0)
            ok = false;
        if (ok) {
            // the renamed file keeps its inode, size and time of change
            index_after_change(counts_before);
            remember_file(true, path, written, monotonic_ns());
        } else {
            unlink(temp.c_str());
            result = ERROR_ACCESS_DENIED;
        }
    }
    if (changed && result != ERROR_SUCCESS)
        cache.valid = false;  // changed here but not on disk: the next read looks at the disk
    flock(lock_fd, LOCK_UN);
    close(lock_fd);
    return result;
}

HKEY new_handle(const std::string& path)
{
    return new win32_registry_key{ path };
}

bool has_subkeys(const reg_store& store, const std::string& path)
{
    for (const reg_key& k : store.keys)
        if (k.path.size() > path.size() + 1 && k.path[path.size()] == '\\' &&
            strncasecmp(k.path.c_str(), path.c_str(), path.size()) == 0)
            return true;
    return false;
}

} // namespace

HKEY win32_predefined_key(int index)
{
    return index >= 0 && index < 4 ? &predefined[index] : nullptr;
}

LONG RegOpenKeyExA(HKEY key, const char* subkey, DWORD, REGSAM, HKEY* result)
{
    if (!key || !result)
        return ERROR_INVALID_HANDLE;
    std::lock_guard<std::mutex> guard(store_lock);
    std::string path = join_path(key->path, subkey);
    if (path.find('\\') != std::string::npos && !read_key(path))
        return ERROR_FILE_NOT_FOUND;
    *result = new_handle(path);
    return ERROR_SUCCESS;
}

LONG RegCreateKeyExA(HKEY key, const char* subkey, DWORD, char*, DWORD, REGSAM, void*, HKEY* result,
                     DWORD* disposition)
{
    if (!key || !result)
        return ERROR_INVALID_HANDLE;
    std::lock_guard<std::mutex> guard(store_lock);
    std::string path = join_path(key->path, subkey);
    bool created = false;
    LONG r = ERROR_SUCCESS;
    if (path.find('\\') != std::string::npos) {
        r = change_store([&](reg_store& store, bool* changed) {
            // every missing parent is made too, as a key of its own
            for (size_t at = path.find('\\', path.find('\\') + 1);; at = path.find('\\', at + 1)) {
                std::string part = path.substr(0, at);
                if (!find_key(store, part)) {
                    store.keys.push_back({ part, {} });
                    *changed = true;
                    created = at == std::string::npos;
                }
                if (at == std::string::npos)
                    break;
            }
            return ERROR_SUCCESS;
        });
    }
    if (r != ERROR_SUCCESS)
        return r;
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = new_handle(path);
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key)
{
    if (!key)
        return ERROR_INVALID_HANDLE;
    if (!is_predefined(key))
        delete key;
    return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, const char* name, DWORD*, DWORD* type, BYTE* data, DWORD* size)
{
    if (!key)
        return ERROR_INVALID_HANDLE;
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(store_lock);
    const reg_value* v = read_value(key->path, name);
    if (!v)
        return ERROR_FILE_NOT_FOUND;
    if (type)
        *type = v->type;
    DWORD needed = static_cast<DWORD>(v->data.size());
    LONG result = ERROR_SUCCESS;
    if (data) {
        if (*size < needed)
            result = ERROR_MORE_DATA;
        else if (needed)
            std::memcpy(data, v->data.data(), needed);
    }
    if (size)
        *size = needed;
    return result;
}

LONG RegGetValueA(HKEY key, const char* subkey, const char* name, DWORD, DWORD* type, void* data, DWORD* size)
{
    if (!key)
        return ERROR_INVALID_HANDLE;
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(store_lock);
    static std::string path;  // kept for its capacity; used under store_lock
    join_path_into(&path, key->path, subkey);
    const reg_value* v = read_value(path, name);
    if (!v)
        return ERROR_FILE_NOT_FOUND;
    if (type)
        *type = v->type;
    DWORD needed = static_cast<DWORD>(v->data.size());
    LONG result = ERROR_SUCCESS;
    if (data) {
        if (*size < needed)
            result = ERROR_MORE_DATA;
        else if (needed)
            std::memcpy(data, v->data.data(), needed);
    }
    if (size)
        *size = needed;
    return result;
}

LONG RegSetValueExA(HKEY key, const char* name, DWORD, DWORD type, const BYTE* data, DWORD size)
{
    if (!key)
        return ERROR_INVALID_HANDLE;
    if (!data && size)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(store_lock);
    std::string value_name = name ? name : "";
    return change_store([&](reg_store& store, bool* changed) {
        reg_key* k = find_key(store, key->path);
        if (!k) {
            store.keys.push_back({ key->path, {} });
            k = &store.keys.back();
        }
        reg_value v{ value_name, type, std::vector<BYTE>(data, data + size) };
        if (reg_value* old = find_value(*k, value_name))
            *old = std::move(v);
        else
            k->values.push_back(std::move(v));
        *changed = true;
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteKeyA(HKEY key, const char* subkey)
{
    if (!key)
        return ERROR_INVALID_HANDLE;
    std::lock_guard<std::mutex> guard(store_lock);
    std::string path = join_path(key->path, subkey);
    if (path.find('\\') == std::string::npos)
        return ERROR_ACCESS_DENIED;  // a hive is never deleted
    return change_store([&](reg_store& store, bool* changed) {
        for (size_t i = 0; i < store.keys.size(); i++) {
            if (!same_name(store.keys[i].path, path))
                continue;
            if (has_subkeys(store, path))
                return ERROR_ACCESS_DENIED;
            store.keys.erase(store.keys.begin() + static_cast<std::ptrdiff_t>(i));
            *changed = true;
            return ERROR_SUCCESS;
        }
        return ERROR_FILE_NOT_FOUND;
    });
}

LONG RegDeleteValueA(HKEY key, const char* name)
{
    if (!key)
        return ERROR_INVALID_HANDLE;
    std::lock_guard<std::mutex> guard(store_lock);
    std::string value_name = name ? name : "";
    return change_store([&](reg_store& store, bool* changed) {
        reg_key* k = find_key(store, key->path);
        if (!k)
            return ERROR_FILE_NOT_FOUND;
        for (size_t i = 0; i < k->values.size(); i++) {
            if (same_name(k->values[i].name, value_name)) {
                k->values.erase(k->values.begin() + static_cast<std::ptrdiff_t>(i));
                *changed = true;
                return ERROR_SUCCESS;
            }
        }
        return ERROR_FILE_NOT_FOUND;
    });
}

std::string win32_registry_path()
{
    return store_path();
}

int win32_registry_canonical(const char* text, size_t size, std::string* out)
{
    reg_store store;
    parse_store(text, size, &store);
    if (out)
        *out = write_store(store);
    int n = 0;
    for (const reg_key& k : store.keys)
        n += static_cast<int>(k.values.size());
    return n;
}

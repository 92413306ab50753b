// Settings in the registry below the application's root key.
#include "qsdk/os/registry.h"

#include "qsdk/os/os.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// Path below HKEY_CURRENT_USER that registry_open_root puts in front of keys that name no hive.
char root[REGISTRY_ROOT_SIZE];
bool root_set = false;
// Text of the latest failure. A success leaves it alone, so it means something only right after a
// call that failed.
char diagnostic[REGISTRY_KEY_SIZE + 64];

template <typename... Args>
void note(const char* format, Args... args)
{
    std::snprintf(diagnostic, sizeof(diagnostic), format, args...);
}

// Opens the key for one operation: created when `create`, else opened for reading.
// Null (with the diagnostic formed) when that fails.
HKEY open_key(const char* key, bool create)
{
    char subkey[REGISTRY_KEY_SIZE];
    HKEY hive = registry_open_root(subkey, sizeof(subkey), key);
    if (!hive) {
        note("Error opening registry key '%s'\n", key ? key : "");
        return nullptr;
    }
    HKEY opened = nullptr;
    // Creating also opens a key that already exists, so writers need not check first. The caller
    // closes the returned key.
    LONG result = create ? RegCreateKeyExA(hive, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                           nullptr, &opened, nullptr)
                         : RegOpenKeyExA(hive, subkey, 0, KEY_QUERY_VALUE, &opened);
    if (result != ERROR_SUCCESS) {
        note("Error opening registry key '%s'\n", subkey);
        return nullptr;
    }
    return opened;
}

void copy_cut(char* out, int size, const char* text)
{
    // Without room for even the zero the output stays untouched; otherwise it is always
    // terminated.
    if (size < 1)
        return;
    std::snprintf(out, static_cast<size_t>(size), "%s", text ? text : "");
}

} // namespace

int registry_set_root(const char* company, const char* application)
{
    // "A" and "B" give Software\A\B; a null application gives Software\A with no trailing
    // backslash.
    std::snprintf(root, sizeof(root), "Software\\%s%s%s", company ? company : "", application ? "\\" : "",
                  application ? application : "");
    root_set = true;
    return 0;
}

void registry_clear_root()
{
    root[0] = 0;
    root_set = false;
}

const char* registry_get_root()
{
    return root;
}

HKEY registry_parse_hive(const char* text)
{
    // The position in this table is the index handed to win32_predefined_key, so the order must
    // match what that function expects.
    static const char* const names[] = { "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                         "HKEY_USERS" };
    for (int i = 0; i < 4; i++)
        if (text && strcasecmp(text, names[i]) == 0)
            return win32_predefined_key(i);
    // Does not return, so callers never have to handle an unknown hive.
    FATAL_ERROR("Bogus HKEY_ string: %s", text ? text : "");
}

namespace {

// snprintf(out, size, "%s%s%s", a, b, c) without the formatting: the joined length.
int join_cut(char* out, int size, const char* a, const char* b = "", const char* c = "")
{
    // Counts the full length even past the end of the buffer, so a result below size means that
    // everything fitted. With size 8, "abc", "\" and "defgh" leave "abc\def" and return 9.
    int n = 0;
    for (const char* part : { a, b, c }) {
        size_t length = std::strlen(part);
        // Without this test the subtraction below could go negative and turn into a huge unsigned
        // length.
        if (n + 1 < size)
            std::memcpy(out + n, part, std::min(length, static_cast<size_t>(size - 1 - n)));
        n += static_cast<int>(length);
    }
    if (size > 0)
        out[std::min(n, size - 1)] = 0;
    return n;
}

} // namespace

// Splits a key into hive and subkey without opening anything. HKEY_CURRENT_USER\Software\X gives
// that hive and Software\X, while a hive name alone gives an empty subkey. A path that had to be
// cut answers null, since the shortened path could name a different key.
HKEY registry_open_root(char* subkey_out, int size, const char* key)
{
    int n;
    if (!key) {
        n = join_cut(subkey_out, size, root);
        return n < size ? HKEY_CURRENT_USER : nullptr;
    }
    // Anything starting with these four letters, in either case, is taken as a hive name and must
    // be a known one.
    if (strncasecmp(key, "hkey", 4) != 0) {
        n = join_cut(subkey_out, size, root, "\\", key);
        return n < size ? HKEY_CURRENT_USER : nullptr;
    }
    const char* slash = std::strchr(key, '\\');
    size_t hive_length = slash ? static_cast<size_t>(slash - key) : std::strlen(key);
    // Leaves room for the terminating zero in hive_name.
    if (hive_length >= REGISTRY_KEY_SIZE)
        FATAL_ERROR("Bogus HKEY_ string: %.*s", 64, key);
    char hive_name[REGISTRY_KEY_SIZE];
    std::memcpy(hive_name, key, hive_length);
    hive_name[hive_length] = 0;
    HKEY hive = registry_parse_hive(hive_name);
    n = std::snprintf(subkey_out, static_cast<size_t>(size), "%s", slash ? slash + 1 : "");
    return n < size ? hive : nullptr;
}

int registry_read(const char* key, const char* name, void* buffer, int size)
{
    // A value shorter than the buffer keeps zeros behind it, which registry_read_string and
    // registry_read_dword rely on.
    if (size > 0)
        std::memset(buffer, 0, static_cast<size_t>(size));
    // A value that is there is read in one look-up; anything else goes the long way,
    // which tells what is missing.
    char subkey[REGISTRY_KEY_SIZE];
    if (HKEY hive = registry_open_root(subkey, sizeof(subkey), key)) {
        DWORD length = size > 0 ? static_cast<DWORD>(size) : 0;
        if (RegGetValueA(hive, subkey, name, RRF_RT_ANY, nullptr, buffer, &length) == ERROR_SUCCESS)
            return 0;
    }
    HKEY k = open_key(key, false);
    if (!k)
        return -1;
    // The length is capacity on the way in and bytes on the way out, so the second query needs a
    // fresh one.
    DWORD length = size > 0 ? static_cast<DWORD>(size) : 0;
    LONG result = RegQueryValueExA(k, name, nullptr, nullptr, static_cast<BYTE*>(buffer), &length);
    RegCloseKey(k);
    if (result != ERROR_SUCCESS) {
        note("Couldn't find registry key '%s', using default value.\n", name ? name : "");
        // A failed query may have left part of the data behind; the caller gets zeros instead.
        if (size > 0)
            std::memset(buffer, 0, static_cast<size_t>(size));
        return -1;
    }
    return 0;
}

int registry_read_string(const char* key, const char* name, char* buffer, int size)
{
    // Reading into a buffer of its own lets a value longer than the caller's be cut instead of
    // failing. One longer than REGISTRY_STRING_SIZE still fails, and the caller's buffer is then
    // left unchanged.
    char text[REGISTRY_STRING_SIZE + 1];  // the extra zero terminates a full-length value
    if (registry_read(key, name, text, REGISTRY_STRING_SIZE) != 0)
        return -1;
    text[REGISTRY_STRING_SIZE] = 0;
    copy_cut(buffer, size, text);
    return 0;
}

int registry_read_string_default(const char* key, const char* name, char* buffer, int size, const char* def)
{
    if (registry_read_string(key, name, buffer, size) == 0)
        return 0;
    // The default is delivered together with -1, so the result only tells whether the value was
    // found.
    copy_cut(buffer, size, def);
    return -1;
}

int registry_read_dword(const char* key, const char* name, DWORD* value, DWORD def)
{
    // Joined low byte first: 34 12 00 00 in hex gives 0x1234. The stored type is not checked, so
    // what registry_write_binary stores reads back too; a value longer than four bytes yields the
    // default.
    BYTE bytes[4];
    if (registry_read(key, name, bytes, 4) != 0) {
        *value = def;
        return -1;
    }
    *value = bytes[0] | (DWORD(bytes[1]) << 8) | (DWORD(bytes[2]) << 16) | (DWORD(bytes[3]) << 24);
    return 0;
}

int registry_read_int(const char* key, const char* name, int* value, int def)
{
    // The default passes through unsigned and back unchanged: -1 becomes 0xFFFFFFFF and then -1
    // again.
    DWORD v;
    int result = registry_read_dword(key, name, &v, static_cast<DWORD>(def));
    *value = static_cast<int>(v);
    return result;
}

int registry_write(const char* key, const char* name, DWORD type, const void* data, int size)
{
    // Null data is accepted only with size 0, which stores an empty value.
    if (size < 0 || (!data && size > 0))
        return -1;
    HKEY k = open_key(key, true);
    if (!k)
        return -1;
    LONG result = RegSetValueExA(k, name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size));
    RegCloseKey(k);
    if (result != ERROR_SUCCESS) {
        note("Error writing registry key '%s'\n", name ? name : "");
        return -1;
    }
    return 0;
}

int registry_write_string(const char* key, const char* name, const char* text)
{
    // Null is stored as an empty string, whereas registry_write refuses null data that has a size.
    if (!text)
        text = "";
    return registry_write(key, name, REG_SZ, text, static_cast<int>(std::strlen(text)));
}

int registry_write_dword(const char* key, const char* name, DWORD value)
{
    // Split low byte first whatever the machine's own order, matching registry_read_dword.
    BYTE bytes[4] = { BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24) };
    return registry_write(key, name, REG_DWORD, bytes, 4);
}

int registry_write_binary(const char* key, const char* name, DWORD value)
{
    BYTE bytes[4] = { BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24) };
    return registry_write(key, name, REG_BINARY, bytes, 4);
}

// With a null name the whole key goes, otherwise just the one value.
int registry_delete(const char* key, const char* name)
{
    char subkey[REGISTRY_KEY_SIZE];
    HKEY hive = registry_open_root(subkey, sizeof(subkey), key);
    if (!hive) {
        note("Error opening registry key '%s'\n", key ? key : "");
        return -1;
    }
    if (!name) {
        // an empty subkey names the hive itself: never wipe it
        bool empty = true;
        // A subkey made only of backslashes counts as empty too, so it is refused like the bare
        // hive.
        for (const char* p = subkey; *p; p++)
            empty = empty && *p == '\\';
        if (empty || RegDeleteKeyA(hive, subkey) != ERROR_SUCCESS) {
            note("Error removing registry key '%s'\n", subkey);
            return -1;
        }
        return 0;
    }
    // Opened in create mode because the other mode grants only the right to query, which is not
    // enough to delete a value.
    HKEY k = open_key(key, true);
    if (!k)
        return -1;
    LONG result = RegDeleteValueA(k, name);
    RegCloseKey(k);
    if (result != ERROR_SUCCESS) {
        note("Error removing registry value '%s'\n", name);
        return -1;
    }
    return 0;
}

const char* registry_last_diagnostic()
{
    // Points at the shared buffer, so the next failure overwrites the text; copy it to keep it.
    return diagnostic;
}

// The engine's persistent settings in the registry, below one root key
// ("Software\<company>\<application>" under HKEY_CURRENT_USER once the host program
// has set it; empty until then, so keys resolve directly below HKEY_CURRENT_USER).
// A key text that begins with "HKEY" names a hive of its own, as in
// "HKEY_LOCAL_MACHINE\Software\X". Every operation opens its key, does its one thing and closes it.
// Failures answer -1 and leave the caller's default in place; the diagnostic text
// is formed and shown nowhere. Only a hive name outside the four is fatal.
#pragma once

#include "platform/win32/win32_registry.h"

constexpr int REGISTRY_ROOT_SIZE = 256;     // the root text: at most 255 characters
constexpr int REGISTRY_KEY_SIZE = 1024;     // a resolved subkey with its zero
constexpr int REGISTRY_STRING_SIZE = 1024;  // longest string value read

// The root becomes "Software\" + company (when given) + "\" + application (when
// given), cut at 255 characters. Returns 0.
int registry_set_root(const char* company, const char* application);
const char* registry_get_root();
// Empties the root again, as in a program that never set it.
void registry_clear_root();
// Resolves a key text into its hive and subkey (size bytes at `subkey_out`). Null
// when the subkey does not fit; a key beginning with "hkey" that names no hive stops
// in the fatal error box.
HKEY registry_open_root(char* subkey_out, int size, const char* key);
// "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE" or "HKEY_USERS"
// (any case); anything else is fatal ("Bogus HKEY_ string: %s").
HKEY registry_parse_hive(const char* text);

// Zero-fills the buffer and reads at most size bytes of the value's data (any type).
// 0, or -1 when the key or the value is missing or larger than the buffer.
int registry_read(const char* key, const char* name, void* buffer, int size);
// Reads a text of up to 1024 bytes into the caller's buffer of `size` bytes, cut to
// fit and always terminated; the buffer is untouched on failure.
int registry_read_string(const char* key, const char* name, char* buffer, int size);
// As above; on failure the default (cut to fit) is copied instead.
int registry_read_string_default(const char* key, const char* name, char* buffer, int size, const char* def);
// The same into a dyn_string (or any string type that takes a const char*).
template <typename S>
int registry_read_dyn_string(const char* key, const char* name, S* out)
{
    char text[REGISTRY_STRING_SIZE + 1];
    int result = registry_read_string(key, name, text, sizeof(text));
    if (result == 0)
        *out = text;
    return result;
}
// Reads 4 bytes; on failure stores the default.
int registry_read_dword(const char* key, const char* name, DWORD* value, DWORD def);
int registry_read_int(const char* key, const char* name, int* value, int def);

// Creates the key when missing and sets the value. 0 or -1.
int registry_write(const char* key, const char* name, DWORD type, const void* data, int size);
// A string value, its length without the terminating zero.
int registry_write_string(const char* key, const char* name, const char* text);
int registry_write_dword(const char* key, const char* name, DWORD value);
// The raw-bytes type with the 4 bytes of the value.
int registry_write_binary(const char* key, const char* name, DWORD value);
// Without a value name deletes the key itself (refused for a hive: a key text and a
// root that are both empty delete nothing); otherwise deletes the value. 0 or -1.
int registry_delete(const char* key, const char* name);

// The last diagnostic text formed, empty when none.
const char* registry_last_diagnostic();

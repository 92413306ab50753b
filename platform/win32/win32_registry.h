// The registry calls the engine makes, kept in one text file per user instead of
// the system's hives. The file's location comes from the environment variable
// TARN_REGISTRY; without it, ~/.tarnhold/registry (/tmp/tarnhold-<uid>/registry
// when there is no home).
//
// The file reads like an INI file: a section per key, named by its hive and path
// ("[HKEY_CURRENT_USER\Software\Acme\Tool]"), and one line per value:
//   name=sz:text        a string
//   name=dword:0000002a a 32-bit number (hexadecimal)
//   name=hex:01ff       raw bytes (any other type t: hex(t):...)
// Key and value names compare without regard to case. In names and texts the
// characters "%", "[", "]", "=", ";", "#", control characters, bytes above 126 and
// leading or trailing blanks are written as %HH. Lines that fit none of these forms
// are ignored, so a damaged file loses only its damaged lines.
//
// Every change reads the newest file, changes it and writes it whole under a
// temporary name renamed over the store, all while holding an exclusive lock on
// "<store>.lock", so two processes never lose each other's values. A store that
// cannot be read reads as empty; one that cannot be written refuses changes.
#pragma once

#include "platform/win32/win32.h"

#include <cstddef>
#include <string>

using LONG = int32_t;
using BYTE = uint8_t;
using REGSAM = uint32_t;
struct win32_registry_key;
using HKEY = win32_registry_key*;

// The predefined keys are fixed handles that are never closed.
HKEY win32_predefined_key(int index);
#define HKEY_CLASSES_ROOT (win32_predefined_key(0))
#define HKEY_CURRENT_USER (win32_predefined_key(1))
#define HKEY_LOCAL_MACHINE (win32_predefined_key(2))
#define HKEY_USERS (win32_predefined_key(3))

constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_MORE_DATA = 234;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Opens an existing key below `key` (a null or empty subkey opens `key` itself).
LONG RegOpenKeyExA(HKEY key, const char* subkey, DWORD options, REGSAM access, HKEY* result);
// Opens the key, creating it (and its parents) when missing.
LONG RegCreateKeyExA(HKEY key, const char* subkey, DWORD reserved, char* class_name, DWORD options,
                     REGSAM access, void* security, HKEY* result, DWORD* disposition);
LONG RegCloseKey(HKEY key);
// Reads a value: its type, and its bytes when `data` is given and *size holds them
// (ERROR_MORE_DATA and nothing copied otherwise); *size becomes the value's size.
LONG RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
// RegQueryValueExA of the value `name` of the key `subkey` below `key`, without
// opening the key (ERROR_FILE_NOT_FOUND when the key or the value is missing).
constexpr DWORD RRF_RT_ANY = 0x0000FFFF;
LONG RegGetValueA(HKEY key, const char* subkey, const char* name, DWORD flags, DWORD* type, void* data, DWORD* size);
LONG RegSetValueExA(HKEY key, const char* name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
// Deletes a subkey that has no subkeys of its own (ERROR_ACCESS_DENIED otherwise).
LONG RegDeleteKeyA(HKEY key, const char* subkey);
LONG RegDeleteValueA(HKEY key, const char* name);

// The store's path as the calls above use it now.
std::string win32_registry_path();
// Reads a store text and writes it back in the canonical form (what a change would
// write): for tests and the fuzz target. Returns the number of values kept.
int win32_registry_canonical(const char* text, size_t size, std::string* out);

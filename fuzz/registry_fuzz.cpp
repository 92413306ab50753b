// Fuzz target: the registry store's text reader. Whatever it reads, writing it back
// and reading that again gives the same text (the canonical form is stable).
#include "fuzz/fuzz_support.h"

#include "platform/win32/win32_registry.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// Canonicalises the input, canonicalises the result again and aborts unless both passes agree. The
// first pass may change the text; only its output has to survive unchanged. The seeds come from
// two sources, a store produced by registry calls and a hand-written text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string first, second;
    int n1 = win32_registry_canonical(reinterpret_cast<const char*>(data), size, &first);
    int n2 = win32_registry_canonical(first.data(), first.size(), &second);
    // The counts are compared too, so a second pass that returns another number aborts even when
    // the text is identical.
    if (n1 != n2 || first != second)
        std::abort();
    return 0;
}

#ifdef TARN_FUZZ_SEEDS
bool tarn_fuzz_write_seeds(const std::string& dir)
{
    // a store written through the registry calls themselves
    std::string store = dir + "/written.reg";
    // Set before the first registry call, so that the store is the file in the corpus folder.
    setenv("TARN_REGISTRY", store.c_str(), 1);
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Acme\\Tool\\Video", 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const BYTE vsync[4] = { 1, 0, 0, 0 };
    const char name[] = "Main = [window]; 100%";
    const BYTE raw[] = { 0, 0xFF, 0x80, 0x0A };
    // The title goes in as 21 bytes, without its terminating zero. The chain stops at the first
    // value that fails.
    bool ok = RegSetValueExA(key, "Vsync", 0, REG_DWORD, vsync, 4) == ERROR_SUCCESS &&
              RegSetValueExA(key, "Title", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), sizeof(name) - 1) ==
                  ERROR_SUCCESS &&
              RegSetValueExA(key, "Raw", 0, REG_BINARY, raw, 4) == ERROR_SUCCESS &&
              RegSetValueExA(key, "Odd", 0, 11, raw, 2) == ERROR_SUCCESS;
    RegCloseKey(key);
    std::remove((store + ".lock").c_str());
    unsetenv("TARN_REGISTRY");
    std::string text = "; comment\r\n[hkey_local_machine\\Software\\X]\r\nConnectionSpeed=dword:00000003\r\n";
    return ok && fuzz_write_seed(dir, "hand.reg", std::vector<uint8_t>(text.begin(), text.end()));
}
#endif

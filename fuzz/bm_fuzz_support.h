// Shared by the image fuzz targets: a scratch folder for the input written as a
// file, and a bitmap manager that is restarted now and then (released names leave
// their hash pointers behind until the manager closes).
#pragma once

#include "qsdk/bmpman/bmpman.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace bm_fuzz {

inline std::string& folder()
{
    static std::string path;
    return path;
}

inline void remove_folder()
{
    std::error_code ec;
    std::filesystem::remove_all(folder(), ec);
}

// Writes the input as `name` in the scratch folder; answers its absolute name, or
// an empty text when the write failed.
inline std::string write_input(const char* name, const uint8_t* data, size_t size)
{
    if (folder().empty()) {
        char pattern[] = "/tmp/tarn-fuzz-bm-XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        folder() = pattern;
        std::atexit(remove_folder);
    }
    std::string path = folder() + "/" + name;
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp)
        return "";
    bool ok = size == 0 || std::fwrite(data, 1, size, fp) == size;
    ok = std::fclose(fp) == 0 && ok;
    return ok ? path : "";
}

// The manager, restarted every 2000 inputs.
inline void ready_manager()
{
    static int uses = 0;
    if (uses++ % 2000 == 0) {
        bm_close();
        bm_init();
    }
}

// Loads a file through the manager, locks every frame (and the bitmap itself), and
// gives everything back.
inline void load_lock_release(const std::string& path, bool mip_chain)
{
    ready_manager();
    bm_set_mip_flag(mip_chain);
    int handle = bm_load(path.c_str());
    if (handle < 0)
        return;
    uint8_t* pixels = nullptr;
    uint8_t* palette = nullptr;
    int frames = bm_get_frame_count(handle, nullptr);
    bm_lock(handle, &pixels, &palette);
    bm_unlock(handle);
    if (frames > 1 && frames <= 64) {
        for (int k = 1; k <= frames; k++) {
            if (bm_lock(handle + k, &pixels, &palette)) {
                // touch the whole frame, so that a short block is seen
                int bytes = bm_get_data_size(handle + k);
                volatile uint8_t sum = 0;
                for (int i = 0; i < bytes; i++)
                    sum = static_cast<uint8_t>(sum + pixels[i]);
            }
        }
        for (int k = 1; k <= frames; k++)
            bm_unlock(handle + k);
    }
    bm_unload(handle, true);
    for (int k = frames > 1 ? frames : 0; k >= 1; k--)
        bm_release(handle + k);
    bm_release(handle);
}

} // namespace bm_fuzz

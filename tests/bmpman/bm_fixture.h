// A scratch folder of image files with the file system and the bitmap manager
// started on it. Files are written first: the file system indexes a folder's files
// when the folder is registered.
#pragma once

#include "platform/win32/win32_path.h"
#include "qsdk/bmpman/bm_internal.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/gr/gr.h"
#include "qsdk/qfile/qfile.h"
#include "tests/bmpman/bm_test_util.h"

#include <gtest/gtest.h>

class bm_fixture : public testing::Test {
protected:
    void SetUp() override
    {
        frametime_total_ms = 0;
        bm_set_mip_flag(false);
        bm_reset_program_state();
    }
    void TearDown() override
    {
        bm_close();
        bm_set_texture_resolution(0);
        file_shutdown();
    }

    void write(const std::string& name, const std::vector<uint8_t>& bytes) { tarn::write_file(dir / name, bytes); }
    // Starts the file system on the folder (registering it with the image
    // extensions) and the bitmap manager.
    void start()
    {
        file_init((win32_engine_path(dir.path().c_str()) + "\\").c_str(), false);
        ASSERT_EQ(file_add_path("", ".tga .pcx .qbm .qaf .m2v", 0), 0);
        bm_init();
    }

    // A Targa file of w x h pixels of `bits` (top row first).
    void write_tga(const std::string& name, int w, int h, int bits, const std::vector<uint8_t>& pixels,
                   int descriptor = 0x20)
    {
        bmt::tga_layout s;
        s.type = 2;
        s.bits = bits;
        s.w = w;
        s.h = h;
        s.descriptor = descriptor;
        if (bits == 8) {
            s.type = 1;
            s.colormap_present = true;
            s.colormap = std::vector<uint8_t>(768, 0x40);
        }
        write(name, bmt::make_tga(s, pixels));
    }
    std::vector<uint8_t> picture(int w, int h, int bits, uint32_t seed = 1)
    {
        return bmt::make_picture(w, h, bits / 8, seed);
    }
    void write_tga_picture(const std::string& name, int w, int h, int bits, uint32_t seed = 1)
    {
        write_tga(name, w, h, bits, picture(w, h, bits, seed));
    }

    tarn::scratch_dir dir;
};

// Locked pixels of a bitmap as a vector of `bytes`.
inline std::vector<uint8_t> locked(int handle, size_t bytes, int* format = nullptr)
{
    uint8_t* px = nullptr;
    uint8_t* pal = nullptr;
    int f = bm_lock(handle, &px, &pal);
    if (format)
        *format = f;
    if (!f || !px)
        return {};
    return std::vector<uint8_t>(px, px + bytes);
}

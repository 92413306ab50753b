// The converted mesh family's file frame, shared by the ".q3m" and ".q3c" writers:
// magic, version and count record, length-prefixed sections, the end section, and
// the count record filled in when the file is done.
#pragma once

#include "qsdk/geom/mesh_bytes.h"
#include "qsdk/geom/mesh_format.h"

#include <cstdint>
#include <vector>

struct grind_file_writer {
    mesh_byte_writer out;
    size_t counts_at = 0;
    size_t length_at = 0;
    uint32_t counts[MESH_NUM_COUNTS] = {};

    void start(uint32_t magic)
    {
        out.u32(magic);
        out.u32(MESH_FILE_VERSION);
        counts_at = out.size();
        for (int i = 0; i < MESH_NUM_COUNTS; i++)
            out.u32(0);
    }
    void begin(uint32_t id)
    {
        out.u32(id);
        length_at = out.size();
        out.u32(0);
    }
    void end() { out.patch_u32(length_at, static_cast<uint32_t>(out.size() - length_at - 4)); }
    // The end section, the counts, and the bytes handed over.
    void finish(std::vector<uint8_t>* bytes)
    {
        out.u32(MESH_ID_END);
        out.u32(0);
        for (int i = 0; i < MESH_NUM_COUNTS; i++)
            out.patch_u32(counts_at + 4 * static_cast<size_t>(i), counts[i]);
        bytes->swap(out.data());
    }
};

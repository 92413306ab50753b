// The converted mesh family's file frame, shared by the ".q3m" and ".q3c" writers:
// magic, version and count record, length-prefixed sections, the end section, and
// the count record filled in when the file is done.
#pragma once

#include "qsdk/geom/mesh_bytes.h"
#include "qsdk/geom/mesh_format.h"

#include <cstdint>
#include <vector>

struct mesh_csphere;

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
    // The end section, the counts, and the bytes handed over.
    void finish(std::vector<uint8_t>* bytes);
};

// The section's id and a length placeholder; sections are not nested.
inline void grind_begin_section(grind_file_writer* w, uint32_t id)
{
    w->out.u32(id);
    w->length_at = w->out.size();
    w->out.u32(0);
}

// The length of the section begun last, over its placeholder.
inline void grind_end_section(grind_file_writer* w)
{
    w->out.patch_u32(w->length_at, static_cast<uint32_t>(w->out.size() - w->length_at - 4));
}

// The eight counts, over the record written by start().
inline void grind_write_counts(grind_file_writer* w)
{
    for (int i = 0; i < MESH_NUM_COUNTS; i++)
        w->out.patch_u32(w->counts_at + 4 * static_cast<size_t>(i), w->counts[i]);
}

inline void grind_file_writer::finish(std::vector<uint8_t>* bytes)
{
    out.u32(MESH_ID_END);
    out.u32(0);
    grind_write_counts(this);
    bytes->swap(out.data());
}

// A CSPH section of one collision sphere; raises the sphere count.
void grind_write_csphere(grind_file_writer* w, const mesh_csphere& sphere);

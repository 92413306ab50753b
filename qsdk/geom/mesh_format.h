// The mesh file family's four-character codes, header layout and record sizes:
// ".q3d" and ".qcm" as the exporters write them, ".q3m" and ".q3c" as the converter
// writes them. Header-only and free of the engine, so the exporters share it.
#pragma once

#include <cstddef>
#include <cstdint>

// Four-character codes, stored as little-endian numbers whose most significant byte
// is the first character.
constexpr uint32_t mesh_fourcc(const char (&code)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(code[3]));
}
constexpr uint32_t MESH_ID_TH3D = mesh_fourcc("TH3D");  // static mesh: ".q3d", ".q3m"
constexpr uint32_t MESH_ID_THCM = mesh_fourcc("THCM");  // character mesh: ".qcm", ".q3c"
constexpr uint32_t MESH_ID_SUBM = mesh_fourcc("SUBM");
constexpr uint32_t MESH_ID_CSPH = mesh_fourcc("CSPH");
constexpr uint32_t MESH_ID_DUMB = mesh_fourcc("DUMB");
constexpr uint32_t MESH_ID_BONE = mesh_fourcc("BONE");
constexpr uint32_t MESH_ID_WAIT = mesh_fourcc("WAIT");
constexpr uint32_t MESH_ID_END = 0;
static_assert(MESH_ID_SUBM == 0x5355424Du);

constexpr size_t MESH_SECTION_HEADER_SIZE = 8;  // a section's id and length

constexpr uint32_t MESH_FILE_VERSION = 0x40000;  // static exporter and converter
constexpr int MESH_NUM_COUNTS = 8;
constexpr size_t MESH_HEADER_SIZE = 8 + 4 * MESH_NUM_COUNTS;
// Order of the eight header counts.
constexpr int MESH_COUNT_SUBMESHES = 0;
constexpr int MESH_COUNT_VERTICES = 1;
constexpr int MESH_COUNT_FACES = 2;
constexpr int MESH_COUNT_NORMALS = 3;
constexpr int MESH_COUNT_MATERIALS = 4;
constexpr int MESH_COUNT_LODS = 5;
constexpr int MESH_COUNT_DUMMIES = 6;
constexpr int MESH_COUNT_SPHERES = 7;

constexpr int MESH_NAME_SIZE = 24;          // names of submeshes, levels, dummies, spheres
constexpr int MESH_TEXTURE_NAME_SIZE = 32;  // texture and reflection map names
constexpr size_t MESH_MATERIAL_RECORD_SIZE = 84;
constexpr size_t MESH_FACE_RECORD_SIZE = 52;
constexpr size_t MESH_NORMAL_RECORD_SIZE = 16;
constexpr size_t MESH_DUMMY_RECORD_SIZE = MESH_NAME_SIZE + 4 + 16 + 12;
constexpr size_t MESH_CSPHERE_RECORD_SIZE = MESH_NAME_SIZE + 4 + 12 + 4;
// The smallest exchange-form SUBM payload: two names, four zero counts, centre,
// radius, box and the level-of-detail count.
constexpr size_t MESH_MIN_SUBMESH_SIZE = 2 * MESH_NAME_SIZE + 4 * 4 + 12 + 4 + 24 + 4;

// Material record flags of the exchange form.
constexpr uint32_t MESH_MATERIAL_TWO_SIDED = 1;
constexpr uint32_t MESH_MATERIAL_ADDITIVE = 2;


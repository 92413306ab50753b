// Triangle meshes: faces, map channels, selections and bounding boxes.
#pragma once

#include "platform/maxsdk/maxsdk_math.h"

// Meshes ---------------------------------------------------------------------------

class MAXAPI Face {
public:
    uint32_t v[3] = {};
    uint32_t smGroup = 0;
    uint32_t flags = 0;  // the material id in the top 16 bits
    uint16_t getMatID() const { return static_cast<uint16_t>(flags >> 16); }
    void setMatID(uint16_t id) { flags = (flags & 0xFFFFu) | static_cast<uint32_t>(id) << 16; }
    void setVerts(uint32_t a, uint32_t b, uint32_t c)
    {
        v[0] = a;
        v[1] = b;
        v[2] = c;
    }
};

struct TVFace {
    uint32_t t[3] = {};
};

// One map channel: 0 vertex colours, 1 and up texture coordinates.
struct MeshMap {
    std::vector<TVFace> tf;  // one per face, or none
    std::vector<Point3> tv;
    int getNumFaces() const { return static_cast<int>(tf.size()); }
    int getNumVerts() const { return static_cast<int>(tv.size()); }
};

constexpr int MAX_MESHMAPS = 100;

// The channels of an object that a modifier reads or changes.
constexpr ChannelMask TOPO_CHANNEL = 0x01, GEOM_CHANNEL = 0x02, TEXMAP_CHANNEL = 0x04, MTL_CHANNEL = 0x08,
                      SELECT_CHANNEL = 0x10, SUBSEL_TYPE_CHANNEL = 0x20, DISP_ATTRIB_CHANNEL = 0x40;
constexpr PartID PART_TOPO = TOPO_CHANNEL, PART_GEOM = GEOM_CHANNEL, PART_TEXMAP = TEXMAP_CHANNEL,
                 PART_SELECT = SELECT_CHANNEL, PART_SUBSEL_TYPE = SUBSEL_TYPE_CHANNEL;

// A row of bits (a mesh's vertex selection). Indices outside the row read as clear
// and are not set.
class MAXAPI BitArray {
public:
    void SetSize(int n) { bits_.assign(n > 0 ? static_cast<size_t>(n) : 0, false); }
    int GetSize() const { return static_cast<int>(bits_.size()); }
    void Set(int i, bool on = true)
    {
        if (i >= 0 && static_cast<size_t>(i) < bits_.size())
            bits_[static_cast<size_t>(i)] = on;
    }
    void Clear(int i) { Set(i, false); }
    void ClearAll() { bits_.assign(bits_.size(), false); }
    void SetAll() { bits_.assign(bits_.size(), true); }
    bool operator[](int i) const { return i >= 0 && static_cast<size_t>(i) < bits_.size() && bits_[static_cast<size_t>(i)]; }
    int NumberSet() const;

private:
    std::vector<bool> bits_;
};

struct Box3 {
    Point3 pmin{ 1e30f, 1e30f, 1e30f }, pmax{ -1e30f, -1e30f, -1e30f };
    bool IsEmpty() const { return pmin.x > pmax.x; }
};

// Selection levels and display flags of a mesh.
constexpr DWORD MESH_OBJECT = 1, MESH_VERTEX = 2, MESH_FACE = 4;
constexpr DWORD DISP_VERTTICKS = 0x0001, DISP_SELVERTS = 0x0004;

class MAXAPI Mesh {
public:
    int getNumVerts() const { return static_cast<int>(verts.size()); }
    int getNumFaces() const { return static_cast<int>(faces.size()); }
    Point3 getVert(int i) const { return verts[static_cast<size_t>(i)]; }
    // The channel's data; channels that were never set are empty.
    MeshMap& Map(int channel);
    const MeshMap& Map(int channel) const;
    BOOL mapSupport(int channel) const;
    int getNumMaps() const { return static_cast<int>(maps.size()); }
    // Builds the face normals (and the flag that they are built).
    void buildNormals();
    // A face's unit normal from its winding (a, b, c counter-clockwise seen from
    // the front); built by buildNormals. A degenerate face has the zero normal.
    Point3 getFaceNormal(int face) const { return face_normals[static_cast<size_t>(face)]; }
    bool normals_built() const { return face_normals.size() == faces.size(); }
    // Copies the channels of `from` that the mask names: TOPO faces, GEOM vertices,
    // TEXMAP the map channels, SELECT the vertex selection, SUBSEL_TYPE the selection
    // level, DISP_ATTRIB the display flags. Face normals go with faces or vertices.
    void DeepCopy(const Mesh* from, ChannelMask channels);
    // The box around the vertices (empty without vertices).
    void buildBoundingBox();
    Box3 getBoundingBox() const { return box; }
    void SetDispFlag(DWORD f) { dispFlags |= f; }
    void ClearDispFlag(DWORD f) { dispFlags &= ~f; }

    std::vector<Point3> verts;
    std::vector<Face> faces;
    std::vector<MeshMap> maps;
    std::vector<Point3> face_normals;
    BitArray vertSel;
    DWORD selLevel = MESH_OBJECT;
    DWORD dispFlags = 0;
    Box3 box;
};

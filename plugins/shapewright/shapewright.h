// The static mesh exporter: writes the selected nodes of the host scene into one
// ".q3d" mesh file (magic TH3D): geometric nodes as SUBM sections, sphere primitives
// named "csphere..." as CSPH sections, dummy helpers as DUMB sections. The module
// exports only the host's plug-in entry points; everything here is internal.
#pragma once

#include "plugins/common/export_common.h"

constexpr uint32_t Q3D_EXPORTER_VERSION = 432;
constexpr int Q3D_VERSION_MAJOR = 4;
constexpr int Q3D_VERSION_MINOR = 32;
constexpr Class_ID Q3D_EXPORTER_CLASS_ID(0x766B6905, 0x5D460E01);
constexpr int Q3D_MAX_LOD_ENTRIES = 2;  // LOD entries of one section

// What a written SUBM section names as its further levels, kept until every node is
// exported: a level whose node was not written as a mesh is then left out.
struct q3d_section_levels {
    INode* node = nullptr;              // the section's node; null: no SUBM was written
    char name[MESH_NAME_SIZE] = {};     // its name as written
    uint64_t offset = 0;                // where the section's id lies in the file
    uint64_t length = 0;                // the whole section, id and size words included
    int count = 0;                      // the entries written, the last bytes of the section
    export_lod_entry entries[Q3D_MAX_LOD_ENTRIES] = {};
    int keys[Q3D_MAX_LOD_ENTRIES] = {};  // the property of each: 1 for "LOD1", 2 for "LOD2"
    bool kept[Q3D_MAX_LOD_ENTRIES] = {};
};

// The magic and the file version.
void q3d_write_header(byte_writer& out);

// One selected node as its section; true when a section was written. A refused node
// leaves no bytes (its message box has been shown). For a SUBM section `levels`
// (when not null) receives the node, its name and its LOD entries.
bool q3d_export_node(INode* node, byte_writer& out, Interface* ip, export_counts& counts,
                     q3d_section_levels* levels = nullptr);

// One geometric node as a SUBM section: names, game-space vertices about their box's
// centre, vertex-normal groups, materials, triangles, centre, radius, box and up to
// two LOD entries from the user properties "LOD1" and "LOD2". False after a node
// error (nothing written). The counts receive the section's numbers; `levels` (when
// not null) the node, its name and its entries.
bool q3d_write_submesh(INode* node, byte_writer& out, Interface* ip, export_counts& counts,
                       q3d_section_levels* levels = nullptr);

class Q3dExporter : public SceneExport {
public:
    ~Q3dExporter() override;
    int ExtCount() override;
    const char* Ext(int n) override;
    const char* LongDesc() override;
    const char* ShortDesc() override;
    const char* AuthorName() override;
    const char* CopyrightMessage() override;
    const char* OtherMessage1() override;
    const char* OtherMessage2() override;
    unsigned int Version() override;
    void ShowAbout(HWND owner) override;
    // 1 when the file was written; 0 when refused, cancelled or not writable (then no
    // file, nor a part of one, is left under the name).
    int DoExport(const char* name, ExpInterface* ei, Interface* ip, BOOL suppress_prompts = FALSE,
                 DWORD options = 0) override;
};

// Conversions, header counts, section framing, node messages and the name, dummy and
// collision-sphere sections.
#include "plugins/common/export_common.h"

#include <cstdarg>
#include <cstring>
#include <string>

namespace {

// One offset serves the whole file, so chunks can't nest and two writers can't each have one open.
// A second begin before the end would overwrite it and leave the first chunk's size word at 0.
size_t chunk_size_offset = 0;  // the size word of the open section
FILE* log_file = nullptr;

// A host name cut to what the fixed buffers of the format hold.
std::string host_name(const char* name)
{
    // A null name becomes an empty string, because building a std::string from a null pointer is
    // undefined.
    std::string s = name ? name : "";
    if (s.size() > EXPORT_HOST_NAME_SIZE - 1)
        s.resize(EXPORT_HOST_NAME_SIZE - 1);
    return s;
}

// The caller's text buffer must hold EXPORT_MESSAGE_SIZE bytes. A null node is reported as
// "<null>", and a null log skips the file output but still fills the buffer for a message box.
void node_message(INode* node, const char* message, FILE* log, char* text)
{
    export_format(text, EXPORT_MESSAGE_SIZE, "%s: %s", node ? host_name(node->GetName()).c_str() : "<null>",
                  message ? message : "");
    if (log) {
        std::fputs(text, log);
        std::fputc('\n', log);
    }
}

// The node's name, cut to 23 characters with the warning for a longer one.
std::string section_name(INode* node)
{
    std::string name = host_name(node->GetName());
    if (name.size() > static_cast<size_t>(EXPORT_NAME_LENGTH)) {
        char message[EXPORT_MESSAGE_SIZE];
        export_format(message, sizeof(message),
                      "node name too long.\nmax allowed characters is %d.  export will continue anyway.",
                      EXPORT_NAME_LENGTH);
        // The null log keeps this warning out of the log file, and the answer is dropped, so
        // Cancel does not stop the export.
        export_node_warning(node, message, nullptr);
        name.resize(EXPORT_NAME_LENGTH);
    }
    return name;
}

// The node's transform as the dummy and sphere sections take it.
Matrix3 section_transform(INode* node, int parent, const Matrix3* parent_tm)
{
    // Multiplying by the parent's inverse on the right gives the node's transform relative to its
    // parent. Without a parent the object transform is used, which also includes the object's
    // offset from its node.
    if (parent >= 0 && parent_tm)
        return node->GetNodeTM(0) * Inverse(*parent_tm);
    return node->GetObjectTM(0);
}

} // namespace

void export_format(char* out, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(out, size, format, args);
    va_end(args);
}

// Swaps y and z, negates x and the old y, and scales: with U units per inch, (1, 2, 3) becomes
// (-1U, 3U, -2U). This mirrors the space, so handedness changes.
void export_point(Point3& p)
{
    p = Point3(-p.x * EXPORT_UNITS_PER_INCH, p.z * EXPORT_UNITS_PER_INCH, -p.y * EXPORT_UNITS_PER_INCH);
}

// Matches export_point: under a mirroring, the rotation axis takes the opposite sign to a point,
// so (x, y, z) goes to (x, -z, y) while w stays.
void export_quat(Quat& q)
{
    q = Quat(q.x, -q.z, q.y, q.w);
}

void export_direction(Point3& p)
{
    p = Point3(-p.x, p.z, -p.y);
}

void export_length(float& length)
{
    length *= EXPORT_UNITS_PER_INCH;
}

// The exact reverse of export_point's mapping: (-1U, 3U, -2U) gives back (1, 2, 3). Change both
// together.
void export_unpoint(Point3& p)
{
    p = Point3(-p.x / EXPORT_UNITS_PER_INCH, -p.z / EXPORT_UNITS_PER_INCH, p.y / EXPORT_UNITS_PER_INCH);
}

// Returns the index of a bitwise equal point, or appends a new one. Comparing bits means 0.0 and
// -0.0 count as different vertices. A full table still finds existing points; only a new one gets
// -1.
int export_add_vertex(Point3* points, int& count, const Point3& p)
{
    for (int i = 0; i < count; i++)
        if (std::memcmp(&points[i].x, &p.x, 4) == 0 && std::memcmp(&points[i].y, &p.y, 4) == 0 &&
            std::memcmp(&points[i].z, &p.z, 4) == 0)
            return i;
    if (count >= EXPORT_MAX_VERTICES) {
        assert1(__LINE__, __FILE__);
        return -1;
    }
    points[count] = p;
    return count++;
}

void export_counts::write(byte_writer& out) const
{
    for (uint32_t v : { submeshes, vertices, faces, normals, materials, lods, dummies, spheres })
        out.u32(v);
}

// Overwrites eight words in place, so offset must be where write() put them and the order of the
// list must be the same in both.
void export_counts::patch(byte_writer& out, size_t offset) const
{
    size_t at = offset;
    for (uint32_t v : { submeshes, vertices, faces, normals, materials, lods, dummies, spheres }) {
        out.patch_u32(at, v);
        at += 4;
    }
}

void export_begin_chunk(byte_writer& out, uint32_t id)
{
    out.u32(id);
    chunk_size_offset = out.size();
    out.u32(0);
}

// The size leaves out the id and the size word itself. With the size word at 104 and 10 bytes of
// payload, the writer ends at 118, and 118 - 104 - 4 = 10.
void export_end_chunk(byte_writer& out)
{
    out.patch_u32(chunk_size_offset, static_cast<uint32_t>(out.size() - chunk_size_offset - 4));
}

void export_set_log(FILE* log)
{
    log_file = log;
}

FILE* export_get_log()
{
    return log_file;
}

// Blocks until the user answers; true means OK and false means Cancel.
bool export_node_warning(INode* node, const char* message, FILE* log)
{
    char text[EXPORT_MESSAGE_SIZE];
    node_message(node, message, log, text);
    return MessageBox(GetActiveWindow(), text, "Node Warning!", MB_OKCANCEL | MB_ICONWARNING) == IDOK;
}

void export_node_log(INode* node, const char* message, FILE* log)
{
    char text[EXPORT_MESSAGE_SIZE];
    node_message(node, message, log, text);
}

void export_node_error(INode* node, const char* message, FILE* log)
{
    char text[EXPORT_MESSAGE_SIZE];
    node_message(node, message, log, text);
    MessageBox(GetActiveWindow(), text, "Node Error!", MB_OK);
}

bool export_write_names(INode* node, byte_writer* out)
{
    if (!node || !out)
        return false;
    std::string name = section_name(node);
    out->name(name.c_str(), MESH_NAME_SIZE);
    INode* parent = node->GetParentNode();
    // A top-level node hangs from the scene's root node, which is written as "None" just like a
    // missing parent.
    std::string parent_name = !parent || parent->IsRootNode() ? "None" : host_name(parent->GetName());
    if (parent_name.size() > static_cast<size_t>(EXPORT_NAME_LENGTH)) {
        char text[EXPORT_MESSAGE_SIZE];
        export_format(text, sizeof(text),
                      "node parent name too long: %s.\n(max allowed characters is %d.)\nexport will continue but this "
                      "file is hosed.",
                      parent_name.c_str(), EXPORT_NAME_LENGTH);
        MessageBox(GetActiveWindow(), text, "Node Error!", MB_OK);
    }
    out->name(parent_name.c_str(), MESH_NAME_SIZE);
    return true;
}

bool export_write_dummy(INode* node, byte_writer* out, Interface*, export_counts& counts, int parent,
                        const Matrix3* parent_tm)
{
    if (!node || !out) {
        assert1(__LINE__, __FILE__);
        return false;
    }
    Object* obj = node->EvalWorldState(0).obj;
    // Tested before anything is written, so a node of another kind returns false and leaves the
    // output and counts untouched.
    if (!obj || obj->SuperClassID() != HELPER_CLASS_ID || !(obj->ClassID() == DUMMY_CLASS_ID))
        return false;
    export_begin_chunk(*out, MESH_ID_DUMB);
    out->name(section_name(node).c_str(), MESH_NAME_SIZE);
    out->i32(parent);
    Matrix3 tm = section_transform(node, parent, parent_tm);
    // Scale and skew must go before the quaternion is taken, since it can only represent a pure
    // rotation.
    tm.NoScale();
    tm.Orthogonalize();
    Quat q(tm);
    export_quat(q);
    out->f32(q.x);
    out->f32(q.y);
    out->f32(q.z);
    out->f32(q.w);
    Point3 pos = tm.GetTrans();
    export_point(pos);
    export_write_point(*out, pos);
    export_end_chunk(*out);
    counts.dummies++;
    return true;
}

bool export_write_csphere(INode* node, byte_writer* out, Interface*, export_counts& counts, int parent,
                          const Matrix3* parent_tm)
{
    if (!node || !out) {
        assert1(__LINE__, __FILE__);
        return false;
    }
    Object* obj = node->EvalWorldState(0).obj;
    if (!obj || obj->SuperClassID() != GEOMOBJECT_CLASS_ID || !(obj->ClassID() == SPHERE_CLASS_ID))
        return false;
    export_begin_chunk(*out, MESH_ID_CSPH);
    out->name(section_name(node).c_str(), MESH_NAME_SIZE);
    out->i32(parent);
    // Only the position is kept; a sphere looks the same however it is turned, so no quaternion is
    // written.
    Point3 pos = section_transform(node, parent, parent_tm).GetTrans();
    export_point(pos);
    export_write_point(*out, pos);
    float radius = 0.0f;
    Interval valid = FOREVER;
    // Parameter 0 of the sphere's block, read at time 0, is taken as the radius, still in the
    // host's units until export_length scales it.
    obj->GetParamBlock()->GetValue(0, 0, radius, valid);
    export_length(radius);
    out->f32(radius);
    export_end_chunk(*out);
    counts.spheres++;
    return true;
}

DWORD export_progress(void*)
{
    return 0;
}

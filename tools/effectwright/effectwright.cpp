// effectwright: module entry, the exporter classes, the export driver and what every
// chunk writer shares (buffer, counts, conversions, node messages).
#include "tools/effectwright/effectwright.h"

#include "platform/win32/win32_path.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

// Exports the selected nodes of the modelling program as one effect file. DoExport builds the
// whole file in memory, sending each selected node through export_node_checked and qfx_export_node
// to the writer for its kind, then adds materials and the selection sets named with a '$', and
// opens the output last. The counts go into the header as zeros and are patched when everything is
// written. The range, camera, modifier and warp globals carry state between the writers, so
// DoExport sets them up before the first node.
#define PLUGIN_ENTRY extern "C" __attribute__((visibility("default")))

// Output buffer -------------------------------------------------------------------------

void qfx_file::u32(uint32_t v)
{
    // Shifts fix the byte order as little-endian whatever the host's: 0x01020304 is stored as 04
    // 03 02 01.
    uint8_t b[4] = { static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                     static_cast<uint8_t>(v >> 24) };
    bytes_.insert(bytes_.end(), b, b + 4);
}

void qfx_file::i16(int16_t v)
{
    uint16_t u = static_cast<uint16_t>(v);
    bytes_.push_back(static_cast<uint8_t>(u));
    bytes_.push_back(static_cast<uint8_t>(u >> 8));
}

void qfx_file::f32(float v)
{
    // An infinity or NaN is counted but still written, so the layout stays whole. Callers compare
    // nonfinite() before and after a writer to learn whether it produced one, then drop the
    // output.
    if (!std::isfinite(v))
        nonfinite_++;
    uint32_t u;
    std::memcpy(&u, &v, 4);
    u32(u);
}

void qfx_file::point(const Point3& p)
{
    // Written as given: a caller that needs the file's axes and units runs qfx_convert_point
    // first.
    f32(p.x);
    f32(p.y);
    f32(p.z);
}

void qfx_file::quat(const Quat& q)
{
    f32(q.x);
    f32(q.y);
    f32(q.z);
    f32(q.w);
}

void qfx_file::text(const char* s)
{
    size_t n = std::strlen(s);
    // The extra byte is the terminating zero, which is what marks the end, as no length is stored.
    bytes_.insert(bytes_.end(), s, s + n + 1);
}

size_t qfx_file::begin_chunk(const char tag[4])
{
    // The returned offset is that of the tag, and end_chunk needs it to find the size field 4
    // bytes later. Offsets are used rather than pointers because the vector may move its storage
    // as it grows.
    size_t start = bytes_.size();
    bytes_.insert(bytes_.end(), tag, tag + 4);
    u32(0);
    return start;
}

void qfx_file::patch_u32(size_t at, uint32_t v)
{
    // Overwrites in place, so the four bytes at `at` must already be in the buffer.
    for (int i = 0; i < 4; i++)
        bytes_[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

void qfx_file::end_chunk(size_t start)
{
    // The size counts its own 4 bytes but not the tag: a chunk with 12 bytes of content stores 16.
    patch_u32(start + 4, static_cast<uint32_t>(bytes_.size() - (start + 4)));
}

// Counts ------------------------------------------------------------------------------------

void qfx_counts::clear()
{
    for (uint32_t& v : n)
        v = 0;
}

void qfx_counts::write(qfx_file& f) const
{
    // The file's order is not the index order: n[3] comes before n[2], and n[15] follows n[25].
    // Each of the 28 slots appears once. DoExport patches 28 numbers in place, so a change in
    // length here must be made there too.
    static const int file_order[28] = { 0,  1,  3,  2,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                        14, 16, 17, 18, 19, 20, 21, 22, 25, 15, 24, 23, 26, 27 };
    for (int k : file_order)
        f.u32(n[k]);
}

// Export state --------------------------------------------------------------------------------

int qfx_frame_count = 0;
// In ticks, 4800 to the second. qfx_count_frames sets both ends, and the stretch loop and the
// sample check read them.
TimeValue qfx_range_start = 0, qfx_range_end = 0;
INode* qfx_camera_node = nullptr;
INode* qfx_material_modifier_node = nullptr;
// Lets DoExport pass over a warp that is already in the file and refuse another node with the same
// name.
std::vector<qfx_written_warp> qfx_written_warps;

const keyword_flag qfx_object_keywords[10] = {
    { 0x1, "facing" },     { 0x2, "no-interp" },   { 0x4, "morph" }, { 0x8, "fire" },       { 0x10, "fullbright" },
    { 0x20, "seethrough" }, { 0x40, "corona" },    { 0x80, "sky" },  { 0x100, "dump-UVs" }, { 0x800, "facing-rod" },
};
// Chains take three of the object keywords, with the same bits.
const keyword_flag qfx_chain_keywords[3] = { { 0x2, "no-interp" }, { 0x4, "morph" }, { 0x8, "fire" } };
const keyword_flag qfx_scene_keywords[1] = { { 0x1, "rotate-placement" } };

// Conversions ---------------------------------------------------------------------------------

namespace {
constexpr float UNIT = 0.0254f;
}

void qfx_convert_point(Point3& p)
{
    // y is saved because p.y is overwritten before p.z needs it. The mapping is (x, y, z) to (-x,
    // z, -y), scaled: (100, 200, 300) becomes (-2.54, 7.62, -5.08). It mirrors space, which
    // qfx_convert_quat has to allow for.
    float y = p.y;
    p.x = -p.x * UNIT;
    p.y = p.z * UNIT;
    p.z = -y * UNIT;
}

void qfx_convert_length(float& l)
{
    l *= UNIT;
}

void qfx_convert_quat(Quat& q)
{
    // The axis of a rotation changes sign under a mirroring map, so it takes the negative of what
    // qfx_convert_point does to a direction: (-x, z, -y) turns into (x, -z, y), and w stays.
    // Change the two functions together, or positions and rotations will disagree.
    float y = q.y;
    q.y = -q.z;
    q.z = y;
}

void qfx_abs_point(Point3& p)
{
    // Swaps y and z as qfx_convert_point does, but drops the signs and applies no scale.
    float y = p.y;
    p.x = std::fabs(p.x);
    p.y = std::fabs(p.z);
    p.z = std::fabs(y);
}

// Node messages ---------------------------------------------------------------------------------

namespace {

std::string node_text(INode* node, const char* message)
{
    // A null node is allowed, so a message can be shown even when the node could not be found.
    std::string text = node ? node->GetName() : "<null>";
    text += ": ";
    text += message;
    if (text.size() > 1023)
        text.resize(1023);
    return text;
}

} // namespace

bool qfx_node_warning(INode* node, const char* message)
{
    // False means that the user pressed Cancel or that the box gave no OK.
    return MessageBox(GetActiveWindow(), node_text(node, message).c_str(), "Node Warning!",
                       MB_OKCANCEL | MB_ICONWARNING) == IDOK;
}

void qfx_node_error(INode* node, const char* message)
{
    MessageBox(GetActiveWindow(), node_text(node, message).c_str(), "Node Error!", MB_OK);
}

void qfx_node_errorf(INode* node, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    // Longer text is cut to fit and still ends in a zero.
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    qfx_node_error(node, text);
}

bool qfx_check_fps(INode* node, int fps)
{
    // Callers divide the tick rate by fps, so this check has to come before the division.
    if (fps >= 1 && fps <= QFX_MAX_FPS)
        return true;
    qfx_node_errorf(node, "Invalid framerate: %d", fps);
    return false;
}

bool qfx_check_samples(INode* node, TimeValue start, TimeValue end, int step, int64_t most)
{
    // Both ends are sampled, hence the + 1: ticks 0 to 4800 at step 320 give 16 samples. The
    // subtraction is done in 64 bits because the distance between two 32-bit ticks can overflow
    // 32. `step` must not be zero.
    int64_t samples = (static_cast<int64_t>(end) - start) / step + 1;
    if (samples <= most)
        return true;
    qfx_node_errorf(node, "Too many samples: %lld (at most %lld)", static_cast<long long>(samples),
                    static_cast<long long>(most));
    return false;
}

// Shared node pieces ---------------------------------------------------------------------------

std::vector<std::string> qfx_property_lines(INode* node)
{
    TSTR text;
    node->GetUserPropBuffer(text);
    std::vector<std::string> lines;
    std::string token;
    for (char c : text) {
        // Spaces stay inside a line. Empty lines are dropped, so "\r\n" makes one break and no
        // blank entry.
        if (c == '\t' || c == '\r' || c == '\n') {
            if (!token.empty())
                lines.push_back(token);
            token.clear();
        } else {
            token += c;
        }
    }
    // The last line may have no line end after it.
    if (!token.empty())
        lines.push_back(token);
    return lines;
}

bool qfx_has_line(const std::vector<std::string>& lines, const char* line)
{
    // The whole line must match, case included; a keyword with a trailing space does not count.
    for (const std::string& l : lines)
        if (l == line)
            return true;
    return false;
}

std::string qfx_parent_name(INode* node)
{
    INode* parent = node->GetParentNode();
    // A node directly under the scene root counts as having no parent, and gives an empty name.
    return parent && !parent->IsRootNode() ? parent->GetName() : "";
}

void qfx_write_names(qfx_file& f, INode* node)
{
    f.text(node->GetName());
    f.text(qfx_parent_name(node).c_str());
}

namespace {

Matrix3 parent_inverse(INode* node, TimeValue t)
{
    // Unlike qfx_parent_name, this takes the root node as a parent too.
    INode* parent = node->GetParentNode();
    return parent ? Inverse(parent->GetNodeTM(t)) : Matrix3();
}

} // namespace

Matrix3 qfx_node_tm(INode* node, TimeValue t, bool save_parent)
{
    Matrix3 m = node->GetNodeTM(t);
    // Vectors are rows here, so the node's matrix stands on the left and the inverse of the
    // parent's follows it: world space first, then into the parent's space.
    return save_parent ? m * parent_inverse(node, t) : m;
}

Matrix3 qfx_object_tm(INode* node, TimeValue t, bool save_parent)
{
    // The object transform includes the offset of the object from its node, which qfx_node_tm
    // leaves out.
    Matrix3 m = node->GetObjectTM(t);
    return save_parent ? m * parent_inverse(node, t) : m;
}

Matrix3 qfx_offset_matrix(INode* node)
{
    Matrix3 m;
    m.IdentityMatrix();
    // The Pre calls put their step in front of what the matrix holds, so they stand in the reverse
    // of the order in which they act: a point is rotated first and then moved. Swapping them would
    // rotate the offset position as well.
    m.PreTranslate(node->GetObjOffsetPos());
    m.PreRotateMatrix(node->GetObjOffsetRot());
    m.ApplyScaling(node->GetObjOffsetScale());
    return m;
}

void qfx_write_pose(qfx_file& f, const Matrix3& m)
{
    Point3 p, s;
    Quat q;
    // The scale is split off and not written, so a caller that needs it must store it separately.
    DecomposeMatrix(m, p, q, s);
    qfx_convert_point(p);
    qfx_convert_quat(q);
    f.point(p);
    f.quat(q);
}

IdentityView::IdentityView()
{
    screenW = 640.0f;
    screenH = 480.0f;
    worldToView.IdentityMatrix();
}

// Export driver ---------------------------------------------------------------------------------

namespace {

bool qfx_count_frames(Interface* ip)
{
    Interval range = ip->GetAnimRange();
    qfx_range_start = range.Start();
    qfx_range_end = range.End();
    // 15 frames a second make 320 ticks a frame: 0 to 4800 gives 15, and 0 to 319 gives 0, which
    // fails the export. The product is taken in 64 bits so that a long range cannot overflow.
    int64_t frames = (static_cast<int64_t>(qfx_range_end) - qfx_range_start) * 15 / 4800;
    qfx_frame_count = frames > INT32_MAX ? INT32_MAX : static_cast<int>(frames);
    return qfx_frame_count > 0;
}

void qfx_write_header(qfx_file& f)
{
    f.u8('Q');
    f.u8('S');
    f.u8('F');
    f.u8('X');
    f.u32(QFX_VERSION);
}

uint32_t scene_flags(Interface* ip)
{
    PROPSPEC spec;
    spec.ulKind = PRSPEC_PROPID;
    spec.propid = PIDSI_COMMENTS;
    // The keywords stand in the comments field of the scene's summary information. A missing
    // field, or one of another type, means no flags.
    int index = ip->FindProperty(PROPSET_SUMMARYINFO, &spec);
    if (index == -1)
        return 0;
    const PROPVARIANT* value = ip->GetPropertyVariant(PROPSET_SUMMARYINFO, index);
    if (!value || value->vt != VT_LPSTR || !value->pszVal)
        return 0;
    uint32_t flags = 0;
    std::string word;
    const char* s = value->pszVal;
    for (size_t i = 0;; i++) {
        // The final zero is handled like a separator, so the last word is matched before the loop
        // ends. Unknown words are ignored.
        char c = s[i];
        if (c == ' ' || c == '\n' || c == '\0') {
            for (const keyword_flag& k : qfx_scene_keywords)
                if (word == k.keyword)
                    flags |= k.flag;
            word.clear();
            if (c == '\0')
                break;
        } else {
            word += c;
        }
    }
    return flags;
}

// Runs the writer once per visibility stretch of the node.
template <typename Writer>
bool for_each_stretch(INode* node, int step, Writer write)
{
    bool open = false;
    TimeValue first = 0, last = 0;
    // t is 64 bits wide because it steps past the end of the range, which may lie near the largest
    // tick. A node that is hidden at all samples returns true without the writer having run.
    for (int64_t t = qfx_range_start;; t += step) {
        if (t > qfx_range_end && !open)
            return true;
        // The last step may overshoot: with a range of 0 to 1000 and step 320, t reaches 1280 and
        // the tick used is 1000.
        TimeValue tick = static_cast<TimeValue>(t > qfx_range_end ? qfx_range_end : t);
        if (open) {
            last = tick;
            // A stretch runs to the first hidden sample, included, or to the end of the range.
            // With step 320, a node visible at 320 and 640 and hidden at 960 is written as 320 to
            // 960.
            if (node->GetVisibility(tick) > 0.0f && t < qfx_range_end)
                continue;
            if (!write(Interval(first, last)))
                return false;
            open = false;
            first = last = tick;
            // Reached when the node first shows at the last sample, or when the end falls between
            // two steps; the stretch has been written, so the walk is over.
            if (t > qfx_range_end)
                return true;
        } else if (node->GetVisibility(tick) > 0.0f) {
            open = true;
            first = last = tick;
        }
    }
}

} // namespace

bool qfx_export_node(INode* node, qfx_file& f, Interface* ip, qfx_counts* counts)
{
    if (!counts) {
        assert1(__LINE__, __FILE__);
        return false;
    }
    if (!node) {
        MessageBox(GetActiveWindow(), "Cannot find this object.", "Node Error!", MB_OK);
        return false;
    }
    // The parent's name is held to the same limit because qfx_write_names stores both.
    if (std::strlen(node->GetName()) > QFX_MAX_NAME || qfx_parent_name(node).size() > QFX_MAX_NAME) {
        qfx_node_errorf(node, "Name is too long! (more than %zu characters)", QFX_MAX_NAME);
        return false;
    }
    // The kind is judged by the object after its modifiers are evaluated at the current time, not
    // by the base object.
    ObjectState os = node->EvalWorldState(ip->GetTime(), TRUE);
    if (!os.obj) {
        qfx_node_error(node, "Cannot handle this type of object yet.");
        return false;
    }
    SClass_ID super = os.obj->SuperClassID();
    if (super == HELPER_CLASS_ID)
        return qfx_write_dummy(node, f, ip, *counts);
    if (super == SHAPE_CLASS_ID)
        return qfx_write_chain(node, f, ip, *counts);
    if (super == WSM_OBJECT_SUPER_CLASS_ID)
        return qfx_write_warp(node, f, ip, *counts);
    // Tested by class and ahead of the geometry cases, so that a particle system whose super class
    // is geometry does not reach the mesh writer.
    if (os.obj->ClassID() == QFX_PARTICLE_CLASS_ID)
        return qfx_write_particles(node, f, ip, *counts);
    // The reserved name must be tested before the general geometry case, which would otherwise
    // write the node as a mesh.
    if (super == GEOMOBJECT_CLASS_ID && std::strcmp(node->GetName(), "$material_modifier") == 0) {
        if (qfx_material_modifier_node) {
            MessageBox(GetActiveWindow(), "Only one material modifier allowed per effect!.",
                        "Too many material modifiers!", MB_OK);
            return false;
        }
        qfx_material_modifier_node = node;
        return qfx_write_material_modifier(node, f, ip);
    }
    if (super == GEOMOBJECT_CLASS_ID) {
        int fps = 15;
        if (node->UserPropExists("fps"))
            node->GetUserPropInt("fps", fps);
        if (!qfx_check_fps(node, fps))
            return false;
        // The fraction is cut off: 30 frames a second give 160 ticks, and 7 give 685.
        int step = static_cast<int>(4800.0 / fps);
        // Tests the full range at once, before the first stretch is written, so a refusal here
        // leaves nothing in the buffer.
        if (!qfx_check_samples(node, qfx_range_start, qfx_range_end, step))
            return false;
        return for_each_stretch(node, step, [&](Interval s) {
            return qfx_write_mesh_object(node, f, ip, s, fps, *counts);
        });
    }
    if (super == LIGHT_CLASS_ID)
        return qfx_write_light(node, f, ip, *counts);
    if (super == CAMERA_CLASS_ID) {
        // The same node may come again; a second, different camera is refused.
        if (qfx_camera_node && qfx_camera_node != node) {
            MessageBox(GetActiveWindow(), "Only one camera object allowed per effect!.", "Too many cameras!", MB_OK);
            return false;
        }
        qfx_camera_node = node;
        return for_each_stretch(node, QFX_TICKS_PER_SAMPLE, [&](Interval s) {
            return qfx_write_camera(node, f, ip, s, 15, *counts);
        });
    }
    qfx_node_error(node, "Cannot handle this type of object yet.");
    return false;
}

namespace {

// qfx_export_node, refusing a node whose values overflow the floats of the file (a
// position, size or vertex of 1e30 scaled up by its parents), and one that would take
// the effect's samples of mesh objects and chains past what the engine's reader takes
// in one file: everything the node wrote and counted is taken back, and the node
// gets its message.
bool export_node_checked(INode* node, qfx_file& f, Interface* ip, qfx_counts& counts)
{
    // Remembers the buffer length and the shared state, so that a node refused after its writer
    // succeeded can be undone as if it had not been tried.
    size_t start = f.size(), nonfinite = f.nonfinite(), warps = qfx_written_warps.size();
    qfx_counts before = counts;
    INode* camera = qfx_camera_node;
    INode* modifier = qfx_material_modifier_node;
    if (!qfx_export_node(node, f, ip, &counts))
        return false;
    // These are totals for the whole effect, so the node refused is the one that crosses the
    // limit, however few samples it adds itself.
    uint64_t samples = counts.n[qfx_counts::object_samples], uv_frames = counts.n[qfx_counts::uv_frames];
    bool too_many = samples > static_cast<uint64_t>(QFX_MAX_SAMPLES) || uv_frames > static_cast<uint64_t>(QFX_MAX_SAMPLES);
    if (f.nonfinite() == nonfinite && !too_many)
        return true;
    f.rewind(start);
    counts = before;
    // The added entries are removed from the front: with 2 before and 3 now, the first one goes.
    // This depends on new warps being inserted at the front of the vector.
    qfx_written_warps.erase(qfx_written_warps.begin(),
                            qfx_written_warps.begin() + static_cast<std::ptrdiff_t>(qfx_written_warps.size() - warps));
    qfx_camera_node = camera;
    qfx_material_modifier_node = modifier;
    if (too_many)
        qfx_node_errorf(node, "Too many samples in the effect: %llu (at most %lld)!",
                        static_cast<unsigned long long>(samples > uv_frames ? samples : uv_frames),
                        static_cast<long long>(QFX_MAX_SAMPLES));
    else
        qfx_node_error(node, "Values overflow: a position, size or vertex of this object is beyond what an effect holds!");
    return false;
}

} // namespace

int QfxExporter::DoExport(const char* name, ExpInterface*, Interface* ip, BOOL, DWORD)
{
    qfx_counts counts;
    counts.clear();
    int selected = ip->GetSelNodeCount();
    qfx_reset_materials();
    // These globals outlive an export, so leftovers from the last run would make this one skip
    // warps or refuse its camera.
    qfx_written_warps.clear();
    qfx_camera_node = nullptr;
    qfx_material_modifier_node = nullptr;
    if (selected <= 0) {
        MessageBox(GetActiveWindow(), "No objects selected!", "Error!", MB_OK);
        return 0;
    }
    uint32_t flags = scene_flags(ip);
    if (!qfx_count_frames(ip)) {
        MessageBox(GetActiveWindow(), "Animation range must contain > 0 frames!", "Error!", MB_OK);
        return 0;
    }
    // Every writer samples the range from its start; a range of more export frames
    // than the engine takes is refused before anything is sampled.
    if (qfx_frame_count > QFX_MAX_SAMPLES - 1) {
        // A range of n frames has n + 1 samples, counting both ends, so the limit on frames is one
        // below the limit on samples.
        char text[160];
        std::snprintf(text, sizeof(text), "Animation range is too long: %d frames (at most %lld)!", qfx_frame_count,
                      static_cast<long long>(QFX_MAX_SAMPLES - 1));
        MessageBox(GetActiveWindow(), text, "Error!", MB_OK);
        return 0;
    }
    qfx_file f;
    qfx_write_header(f);
    f.u32(flags);
    f.u32(static_cast<uint32_t>(qfx_frame_count));
    size_t counts_at = f.size();
    // Holds the place with zeros; the real counts are known only after the last writer has run.
    counts.write(f);

    int refused = 0;
    for (int i = 0; i < selected; i++) {
        INode* node = ip->GetSelNode(i);
        bool written = false, duplicate = false;
        for (const qfx_written_warp& w : qfx_written_warps) {
            // A warp already in the file is passed over silently and does not count as refused.
            if (w.node == node) {
                written = true;
                break;
            }
            // A null node skips this test and is reported by qfx_export_node.
            if (node && w.name == node->GetName()) {
                qfx_node_error(node, "Duplicate spacewarp name found. Skipping object.");
                duplicate = true;
            }
        }
        if (duplicate)
            refused++;
        if (written || duplicate)
            continue;
        // A writer that fails after beginning its chunk takes the chunk back itself.
        if (!export_node_checked(node, f, ip, counts)) {
            qfx_node_error(node, "Failed to process.  Skipping object.");
            refused++;
        }
    }
    // One accepted node is enough to go on; the others have had their messages.
    if (refused == selected) {
        MessageBox(GetActiveWindow(), "No effect was exported: every selected node was refused.", "Error!", MB_OK);
        return 0;
    }
    // Runs after the nodes, since the material list was reset at the start and is filled while
    // they are written.
    for (int m = 0; m < qfx_material_count(); m++) {
        if (qfx_material_entry(m).kind == -1)
            continue;
        size_t nonfinite = f.nonfinite();
        // A bad material ends the whole export, unlike a bad node. Nothing has reached the disk
        // yet, so returning is enough.
        if (!qfx_write_material(m, f, counts) || f.nonfinite() != nonfinite) {
            char text[300];
            std::snprintf(text, sizeof(text), "Unable to write material! (\"%s\")",
                          qfx_material_entry(m).material ? qfx_material_entry(m).material->GetName().c_str() : "");
            MessageBox(GetActiveWindow(), text, "Error!", MB_OK);
            return 0;
        }
    }
    for (int k = 0; k < ip->GetNumNamedSelSets(); k++) {
        const char* set = ip->GetNamedSelSetName(k);
        if (set && set[0] == '$')
            qfx_write_selection_set(ip, k, f, counts);
    }
    // Writing the counts to a scratch buffer reuses the slot order of qfx_counts::write. Its bytes
    // are then put back together as 32-bit numbers and patched over the zeros in the header.
    qfx_file record;
    counts.write(record);
    for (size_t i = 0; i < 28; i++)
        f.patch_u32(counts_at + 4 * i, static_cast<uint32_t>(record.bytes()[4 * i]) |
                                          static_cast<uint32_t>(record.bytes()[4 * i + 1]) << 8 |
                                          static_cast<uint32_t>(record.bytes()[4 * i + 2]) << 16 |
                                          static_cast<uint32_t>(record.bytes()[4 * i + 3]) << 24);

    win32_output_file out;
    if (!out.open(name)) {
        // the system's message, and why
        char text[400];
        std::snprintf(text, sizeof(text), "Cannot create \"%s\"! (%s)", name, out.reason());
        MessageBox(GetActiveWindow(), text, "Error!", MB_OK);
        return 0;
    }
    // commit is not tried when the write failed, and its own failure counts as a failed export
    // too.
    if (!out.write(f.bytes().data(), f.size()) || !out.commit()) {
        char text[400];
        std::snprintf(text, sizeof(text), "Cannot write \"%s\"! (%s)", name, out.reason());
        MessageBox(GetActiveWindow(), text, "Error!", MB_OK);
        return 0;
    }
    return 1;
}

// The exporter classes ------------------------------------------------------------------------

namespace {
// LongDesc and ShortDesc share this buffer, so the text from one lasts until either is called
// again.
char desc_text[128];
HINSTANCE module_instance = nullptr;
bool controls_initialised = false;
QfxExporterClassDesc class_desc;
} // namespace

const char* QfxExporter::LongDesc()
{
    std::snprintf(desc_text, sizeof(desc_text), "Quarrix F/X Exporter - Version %d.%d", 4, 6);
    return desc_text;
}

const char* QfxExporter::ShortDesc()
{
    std::snprintf(desc_text, sizeof(desc_text), "QFX  - V %d.%d", 4, 6);
    return desc_text;
}

void* QfxExporterClassDesc::Create(BOOL)
{
    // Running out of memory gives a null pointer rather than an exception thrown into the host.
    return new (std::nothrow) QfxExporter();
}

PLUGIN_ENTRY BOOL DllMain(HINSTANCE module, ULONG, void*)
{
    module_instance = module;
    // The system calls this entry for several reasons, so the flag keeps the controls from being
    // set up twice.
    if (!controls_initialised) {
        controls_initialised = true;
        InitCustomControls(module_instance);
        InitCommonControls();
    }
    return TRUE;
}

PLUGIN_ENTRY const char* LibDescription()
{
    return "QFX Effect Exporter";
}

PLUGIN_ENTRY int LibNumberClasses()
{
    return 1;
}

PLUGIN_ENTRY ClassDesc* LibClassDesc(int i)
{
    // The valid indexes must agree with LibNumberClasses. The descriptor is a static object, so
    // the caller must not delete it.
    return i == 0 ? &class_desc : nullptr;
}

PLUGIN_ENTRY ULONG LibVersion()
{
    // The host compares this with its own version before it accepts the module.
    return VERSION_3DSMAX_4;
}

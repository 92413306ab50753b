// The plug-in's entry points, its class descriptor, the modifier's host operations,
// its references and its chunks in the host's scene file.
#include "plugins/skinwright/skelmod.h"
#include "qsdk/geom/skeleton_check.h"

#include "platform/win32/win32_path.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

// C linkage keeps the names unmangled, so the host can look the entry points up by name; default
// visibility keeps them exported even in a build that hides symbols.
#define PLUGIN_ENTRY extern "C" __attribute__((visibility("default")))

namespace {

HINSTANCE module_handle = nullptr;
bool controls_initialised = false;
GenSubObjType vertex_type("SubObjectIcons", 1);

// Create makes the modifier with new and DeleteThis ends it with delete, so both halves of its
// lifetime stay inside this module.
class SkinwrightClassDesc : public ClassDesc {
public:
    ~SkinwrightClassDesc() override = default;
    int IsPublic() override { return 1; }
    void* Create(BOOL) override { return new Skinwright(); }
    const char* ClassName() override { return "Skinwright"; }
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
    Class_ID ClassID() override { return SKINWRIGHT_CLASS_ID; }
    const char* Category() override { return "Quarrix Tools"; }
};

// LibClassDesc hands out a pointer to this object, so it has to live as long as the module is
// loaded.
SkinwrightClassDesc skin_desc;

// The parameter block: the bone count, one integer, not animated.
const ParamBlockDescID param_desc[] = { { TYPE_INT, nullptr, FALSE, 0 } };

// A short write counts as a failure even when the host answers IO_OK.
bool save_bytes(ISave* isave, const void* data, ULONG size)
{
    ULONG n = 0;
    return isave->Write(data, size, &n) == IO_OK && n == size;
}

// Writes the raw bytes of the value, so the type of the argument fixes the width in the file. That
// is why Save converts its plain ints to int32_t: Load must read the same widths in the same
// order.
template <typename T> bool save_value(ISave* isave, T v)
{
    return save_bytes(isave, &v, sizeof(v));
}

template <typename T> bool load_value(ILoad* iload, T* v)
{
    ULONG n = 0;
    return iload->Read(v, sizeof(T), &n) == IO_OK;
}

// NaN and the infinities fail the finite test, so the two comparisons after it see ordinary
// numbers.
bool valid_weight(float w)
{
    return std::isfinite(w) && w >= 0.0f && w <= 1e6f;
}

// An influence as read from a chunk: a bone outside the table or a weight that is no
// weight makes the slot empty; a zero weight keeps its bone index, as the table does.
skin_influence checked_influence(float w, int32_t bone)
{
    // A weight of 0.5 for bone -1 becomes an empty slot, while a weight of 0 for bone 4 stays as
    // it is.
    if (!valid_weight(w) || bone < -1 || bone >= SKIN_MAX_BONES || (bone < 0 && w != 0.0f))
        return { 0.0f, -1 };
    return { w, bone };
}

} // namespace

void skin_trace(const char* format, ...)
{
    // Longer text is cut to 511 characters and still terminated.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    OutputDebugStringA(text);
}

HINSTANCE skin_module()
{
    return module_handle;
}

// The whole field is cleared first because Save writes all MESH_NAME_SIZE bytes of it; otherwise
// the tail of an earlier, longer name would end up in the scene file. A null name gives an empty
// one.
void skin_copy_bone_name(char* field, const char* name)
{
    std::memset(field, 0, MESH_NAME_SIZE);
    std::strncpy(field, name ? name : "", EXPORT_NAME_LENGTH);
}

// `path` works both ways: on entry it must hold a terminated string, which the dialog proposes as
// the file name, and on success it holds the chosen path. False covers a cancelled dialog as well
// as one that failed.
bool skin_ask_export_name(HWND owner, const char* filter, const char* title, const char* extension, char* path,
                          DWORD path_size)
{
    OPENFILENAMEA ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter;
    ofn.lpstrFile = path;
    ofn.nMaxFile = path_size;
    ofn.lpstrTitle = title;
    ofn.lpstrDefExt = extension;
    // a new file may be chosen; an existing one is replaced only when confirmed
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
    return GetSaveFileNameA(&ofn) != FALSE;
}

bool skin_save_export(const char* path, const byte_writer& out)
{
    win32_output_file file;
    // The steps stop at the first failure, so a file that was not written in full is not
    // committed. The discard below then serves all three failures.
    if (!file.open(path) || !file.write(out.data().data(), out.size()) || !file.commit()) {
        file.discard();
        // the file and why it was not written, on the line after the message
        std::string text = std::string("Could not save file.  You probably\nhave to check it out first.\n") + path +
                           ": " + file.reason();
        MessageBox(GetActiveWindow(), text.c_str(), "Export Error", MB_OK | MB_ICONERROR);
        return false;
    }
    return true;
}

// Informs the artist and changes nothing; the caller shortens the name itself. Null is shown as an
// empty name.
void skin_bone_name_warning(const char* name)
{
    char text[EXPORT_MESSAGE_SIZE];
    std::string shown = name ? name : "";
    if (shown.size() > EXPORT_HOST_NAME_SIZE - 1)
        shown.resize(EXPORT_HOST_NAME_SIZE - 1);
    export_format(text, sizeof(text),
                  "Bone name too long - %s. (max name len = %d)\nIf this keeps up you will be beaten with sticks.",
                  shown.c_str(), EXPORT_NAME_LENGTH);
    MessageBox(GetActiveWindow(), text, "Artist Error", MB_OK | MB_ICONWARNING);
}

// Entry points ------------------------------------------------------------------------

PLUGIN_ENTRY BOOL DllMain(HINSTANCE module, ULONG, void*)
{
    skin_trace("dllmain\n");
    module_handle = module;
    // The loader calls in here for more than the first attach, and the reason is not looked at, so
    // the flag keeps the controls and dialog resources from being registered twice. The handle is
    // stored first because the set-up calls use it.
    if (!controls_initialised) {
        controls_initialised = true;
        InitCustomControls(module_handle);
        InitCommonControls();
        skin_add_dialog_resources(module_handle);
    }
    return TRUE;
}

PLUGIN_ENTRY const char* LibDescription()
{
    skin_trace("libdescription\n");
    return "Tarnhold Skeletal Mesh Deformation Plugin";
}

// Has to agree with LibClassDesc, which has a descriptor for index 0 and null for the rest.
PLUGIN_ENTRY int LibNumberClasses()
{
    return 1;
}

PLUGIN_ENTRY ClassDesc* LibClassDesc(int i)
{
    skin_trace("libclassdesc\n");
    return i == 0 ? &skin_desc : nullptr;
}

// The host checks the version word of every module against its own.
PLUGIN_ENTRY ULONG LibVersion()
{
    skin_trace("libversion\n");
    return VERSION_3DSMAX;
}

// The modifier ----------------------------------------------------------------------------

Skinwright::Skinwright()
{
    skin_trace("----------\nconstructor\n");
    // Allocated once at full size, so an index below SKIN_MAX_VERTICES is valid whatever
    // vertex_count says. Load relies on this when it fills in weights.
    vertices = std::make_unique<skin_vertex[]>(SKIN_MAX_VERTICES);
    for (int i = 0; i < SKIN_MAX_VERTICES; i++) {
        // Weight 0 with bone -1 is the mark of an empty slot.
        for (skin_influence& s : vertices[i].influence)
            s = { 0.0f, -1 };
        vertices[i].rest = Point3();
    }
    for (skin_bone& b : bones) {
        std::memset(b.name, 0, sizeof(b.name));
        b.node = nullptr;
        // -1 means that the bone has no parent.
        b.parent = -1;
        b.bind = Matrix3();
        b.meshinv = Matrix3();
        b.mesh_selected = 0;
        b.anim_weight = 1.0f;
        b.mvf_selected = 0;
    }
    for (skin_tag& t : tags) {
        std::memset(t.name, 0, sizeof(t.name));
        t.frame = 0;
    }
    // MakeRefByID stores the new block through SetReference with index 0, which is what fills in
    // pblock. The bone count lives in that block, so set_num_bones can take effect only after
    // this.
    if (MakeRefByID(FOREVER, 0, CreateParameterBlock(param_desc, 1, 1)) != REF_SUCCEED || !pblock)
        assert1(__LINE__, __FILE__);
    set_num_bones(0);
    input_copy = std::make_unique<Mesh>();
    output_copy = std::make_unique<Mesh>();
}

Skinwright::~Skinwright()
{
    skin_trace("\n----------\ndestructor\n");
    // deleted while its panels were open: what the panels held goes with it
    deletespinners();
    // EndEditParams leaves this null, so after a normal close the delete does nothing.
    delete select_mode;
    select_mode = nullptr;
    input_copy.reset();
    output_copy.reset();
    // Done in this destructor and not left to a base class: letting go of the references goes
    // through this class's own virtual methods, which are no longer reachable once its destructor
    // has ended.
    DeleteAllRefsFromMe();
    skin_trace("\nbuhbye\n----------\n");
}

void Skinwright::DeleteThis()
{
    skin_trace("delete me\n");
    delete this;
}

ReferenceTarget* Skinwright::SubAnim(int)
{
    return pblock;
}

TSTR Skinwright::SubAnimName(int)
{
    return "Parameters";
}

// Reference 0 is the parameter block and reference i is the node of bone i - 1, so bone 4 is
// reference 5. SetReference and NotifyRefChanged use the same numbering, and the trace prints the
// bone index, which is -1 for the block.
ReferenceTarget* Skinwright::GetReference(int i)
{
    skin_trace("gr:%d", i - 1);
    if (i < 0) {
        assert1(__LINE__, __FILE__);
        return nullptr;
    }
    if (i == 0) {
        skin_trace(".");
        return pblock;
    }
    if (i <= SKIN_MAX_BONES) {
        skin_trace(",");
        return bones[i - 1].node;
    }
    skin_trace("?");
    return nullptr;
}

void Skinwright::SetReference(int i, ReferenceTarget* target)
{
    skin_trace("sr:%d\n", i - 1);
    if (i < 0) {
        assert1(__LINE__, __FILE__);
        return;
    }
    // The casts are checked, so a target of the wrong kind is stored as null, the same as a
    // cleared reference.
    if (i == 0)
        pblock = dynamic_cast<IParamBlock*>(target);
    else if (i <= SKIN_MAX_BONES)
        bones[i - 1].node = dynamic_cast<INode*>(target);
}

RefResult Skinwright::NotifyRefChanged(Interval, ReferenceTarget* target, PartID&, RefMessage message)
{
    skin_trace("\nrefchange: ");
    if (message == REFMSG_TARGET_DELETED) {
        int index = -1;
        // Turns the deleted target back into its reference number. The null test on the target
        // matters because a bone without a node would otherwise match a null target.
        for (int i = 0; i < SKIN_NUM_REFS && index < 0; i++)
            if (target && (i == 0 ? static_cast<ReferenceTarget*>(pblock) : bones[i - 1].node) == target)
                index = i;
        if (index <= 0) {
            skin_trace("- bad ref");
        } else if (index >= SKIN_NUM_REFS) {
            skin_trace("- too big");
        } else {
            skin_trace(" bone delete->%d", index - 1);
            // Only the pointer goes. The bone keeps its row, name and weights, and code that uses
            // the node has to allow for null.
            bones[index - 1].node = nullptr;
        }
    }
    skin_trace("\n");
    return REF_SUCCEED;
}

Modifier* Skinwright::Clone()
{
    skin_trace("clone\n");
    return new Skinwright();
}

TSTR Skinwright::GetObjectName()
{
    skin_trace("getobjectname\n");
    return "Skinwright";
}

// Index -1 asks for the type of the level now active. Levels count from 1 and types from 0, so
// level 1 becomes index 0, the vertex type. The type gets its name the first time it is asked for.
ISubObjType* Skinwright::GetSubObjType(int i)
{
    if (vertex_type.GetName()[0] == 0)
        vertex_type.SetName("Vertex");
    if (i == 0)
        return &vertex_type;
    if (i == -1 && ip && ip->GetSubObjectLevel() > 0)
        return GetSubObjType(ip->GetSubObjectLevel() - 1);
    return nullptr;
}

Interval Skinwright::LocalValidity(TimeValue)
{
    return Interval();  // never valid: evaluated at every time
}

int Skinwright::get_num_bones()
{
    skin_trace("get#bones\n");
    int n = 0;
    Interval valid = FOREVER;
    // Without a block, or when the read fails, the modifier counts as having no bones.
    if (!pblock || !pblock->GetValue(0, 0, n, valid))
        return 0;
    // the block is ours, but a count outside the table never indexes it
    return n < 0 ? 0 : n > SKIN_MAX_BONES ? SKIN_MAX_BONES : n;
}

void Skinwright::set_num_bones(int n)
{
    skin_trace("set#bones\n");
    if (pblock)
        pblock->SetValue(0, n);
}

// Scene-file chunks ---------------------------------------------------------------------

IOResult Skinwright::Save(ISave* isave)
{
    Modifier::Save(isave);
    // Gathers the result of all the writes. In the statements below `ok` stands last in the chain,
    // so an earlier failure does not stop the later chunks from being written; it only makes the
    // final answer IO_ERROR.
    bool ok = true;
    int n = get_num_bones();
    isave->BeginChunk(SKIN_CHUNK_HEADER);
    ok = save_value(isave, SKIN_TAG_THBN) && save_value(isave, uint32_t{ 1 }) && ok;
    isave->EndChunk();
    isave->BeginChunk(SKIN_CHUNK_BONE_COUNT);
    ok = save_value(isave, int32_t{ n }) && ok;
    isave->EndChunk();
    for (int i = 0; i < n; i++) {
        isave->BeginChunk(static_cast<USHORT>(SKIN_CHUNK_BONE + i));
        // Name, parent, animation weight, selection flag: the bone branch of Load reads the fields
        // in this order and with these widths, so both must change together.
        ok = save_bytes(isave, bones[i].name, MESH_NAME_SIZE) && save_value(isave, bones[i].parent) &&
             save_value(isave, bones[i].anim_weight) && save_value(isave, bones[i].mesh_selected) && ok;
        isave->EndChunk();
    }
    for (int i = 0; i < n; i++) {
        isave->BeginChunk(static_cast<USHORT>(SKIN_CHUNK_BIND_TM + i));
        ok = bones[i].bind.Save(isave) == IO_OK && ok;
        isave->EndChunk();
    }
    for (int i = 0; i < n; i++) {
        isave->BeginChunk(static_cast<USHORT>(SKIN_CHUNK_MESH_TM + i));
        ok = bones[i].meshinv.Save(isave) == IO_OK && ok;
        isave->EndChunk();
    }
    // Written ahead of the weights because Load clears the vertex weights when it meets this
    // chunk. The other way round, the weights just read would be lost.
    isave->BeginChunk(SKIN_CHUNK_VERTEX_COUNT);
    ok = save_value(isave, int32_t{ vertex_count }) && ok;
    isave->EndChunk();
    auto save_vertex = [&](int v) {
        for (const skin_influence& s : vertices[v].influence)
            ok = save_value(isave, s.weight) && save_value(isave, s.bone) && ok;
    };
    if (vertex_count <= SKIN_MAX_VERTEX_CHUNKS) {
        for (int v = 0; v < vertex_count; v++) {
            isave->BeginChunk(static_cast<USHORT>(SKIN_CHUNK_VERTEX + v));
            save_vertex(v);
            isave->EndChunk();
        }
    } else {
        // the ids of one chunk per vertex would wrap past 65535 into other chunks' ids
        isave->BeginChunk(SKIN_CHUNK_WEIGHTS);
        ok = save_value(isave, static_cast<uint32_t>(vertex_count)) && ok;
        for (int v = 0; v < vertex_count; v++)
            save_vertex(v);
        isave->EndChunk();
    }
    isave->BeginChunk(SKIN_CHUNK_MVF);
    // Load reads these five values back in the same order, two single bytes followed by three
    // 32-bit integers.
    ok = save_value(isave, death) && save_value(isave, facial) && save_value(isave, int32_t{ ramp_in }) &&
         save_value(isave, int32_t{ ramp_out }) && save_value(isave, int32_t{ frame_rate }) && ok;
    isave->EndChunk();
    isave->BeginChunk(SKIN_CHUNK_TAGS);
    for (const skin_tag& t : tags)
        ok = save_bytes(isave, t.name, SKIN_TAG_NAME_SIZE - 1) && save_value(isave, t.frame) && ok;
    isave->EndChunk();
    return ok ? IO_OK : IO_ERROR;
}

// Reads a layout that Save doesn't write: one chunk per bone, holding a count and then an integer
// weight per vertex in sixteenths. A stored 8 becomes 0.5 and 16 becomes 1.0. A bone of -1,
// meaning outside the table, stores nothing.
void Skinwright::load_old_skool_weights(ILoad* iload, int bone)
{
    skin_trace("load_old_skool_weights.");
    int32_t n = 0;
    if (load_value(iload, &n) && bone >= 0 && bone < SKIN_MAX_BONES) {
        for (int32_t i = 0; i < n; i++) {
            int32_t value = 0;
            if (!load_value(iload, &value))
                break;
            float w = static_cast<float>(value) * 0.0625f;
            // Zero weights are skipped, so they take up no influence slot. Entries past the vertex
            // table are read but not stored.
            if (w > 0.0f && i < SKIN_MAX_VERTICES && valid_weight(w))
                set_vertex_weight(i, bone, w);
        }
    }
    skin_trace("\n");
}

void Skinwright::drop_bad_parent_links(int n)
{
    // Parents past the bone count, a bone naming itself or a cycle of parents never
    // come from the scene's own links: such a link is dropped (the bone becomes a
    // root until Hierarchy links the bones again) and the artist is told. Several
    // roots stay: a skeleton not yet linked has them. Each pass drops one link, so
    // the loop ends.
    std::string dropped;
    // If bones 1 and 2 name each other as parent, the first pass cuts one of the two links and the
    // next finds no cycle. The check starts over after each cut because a single cut can mend
    // several bones at once.
    for (;;) {
        skeleton_check c = skeleton_check_parents(n, [this](int i) { return bones[i].parent; });
        if (c.fault != SKELETON_PARENT_OUTSIDE && c.fault != SKELETON_OWN_PARENT && c.fault != SKELETON_CYCLE)
            break;
        dropped += (dropped.empty() ? "" : ", ") + std::string("#") + std::to_string(c.bone) + " " +
                   bones[c.bone].name;
        bones[c.bone].parent = -1;
    }
    if (dropped.empty())
        return;
    std::string text = "Bad parent links dropped from bones " + dropped + ".\nUse Hierarchy to link the bones again.";
    MessageBox(GetActiveWindow(), text.c_str(), "Bone Hierarchy Warning", MB_OK | MB_ICONWARNING);
}

IOResult Skinwright::Load(ILoad* iload)
{
    skin_trace("load\n");
    Modifier::Load(iload);
    IOResult r;
    // Stays -1 unless a valid count chunk is read; the check after the loop then falls back on the
    // parameter block.
    int loaded_bones = -1;
    while ((r = iload->OpenChunk()) == IO_OK) {
        int id = iload->CurChunkID();
        int32_t s = 0;
        uint8_t b = 0;
        // Gives the bone number of a chunk id, or -1 past the table, which the users of it test.
        // Each call stands in a branch that has already made sure the id is not below the base, so
        // the difference is not negative.
        auto bone_of = [id](int base) { return id - base < SKIN_MAX_BONES ? id - base : -1; };
        // The first matching test wins, so the order of the branches is part of the format. An id
        // that a range leaves out with "!=" goes on to the tests further down.
        if (id == SKIN_CHUNK_BONE_COUNT) {
            skin_trace("#bones.");
            if (load_value(iload, &s) && s >= 0 && s <= SKIN_MAX_BONES) {
                set_num_bones(s);
                loaded_bones = s;
            }
        } else if (id == SKIN_CHUNK_VERTEX_COUNT) {
            skin_trace("#verts.");
            if (load_value(iload, &s) && s >= 0 && s <= SKIN_MAX_VERTICES) {
                vertex_count = s;
                // Clears what the table held before, so a vertex without weights in the file does
                // not keep old ones.
                for (int v = 0; v < vertex_count; v++)
                    for (skin_influence& inf : vertices[v].influence)
                        inf.weight = 0.0f;
            }
        } else if (id == SKIN_CHUNK_HEADER) {
            skin_trace("head.");
        } else if (id == SKIN_CHUNK_MVF) {
            skin_trace("mvf.");
            int32_t in = 0, out = 0, fps = 0;
            uint8_t d = 0, f = 0;
            // Read into locals first, so a chunk that breaks off early leaves the five settings as
            // they were.
            if (load_value(iload, &d) && load_value(iload, &f) && load_value(iload, &in) && load_value(iload, &out) &&
                load_value(iload, &fps)) {
                death = d;
                facial = f;
                ramp_in = in;
                ramp_out = out;
                frame_rate = fps;
            }
        } else if (id == SKIN_CHUNK_WEIGHTS) {
            uint32_t count = 0;
            if (load_value(iload, &count) && count <= static_cast<uint32_t>(SKIN_MAX_VERTICES)) {
                for (uint32_t v = 0; v < count; v++) {
                    // A vertex is stored once all its slots have been read. If the chunk breaks
                    // off, the vertices before that point keep their new weights and the
                    // incomplete one is not touched.
                    skin_influence read[SKIN_INFLUENCES];
                    bool whole = true;
                    for (skin_influence& inf : read)
                        whole = whole && load_value(iload, &inf.weight) && load_value(iload, &inf.bone);
                    if (!whole)
                        break;
                    for (int k = 0; k < SKIN_INFLUENCES; k++)
                        vertices[v].influence[k] = checked_influence(read[k].weight, read[k].bone);
                }
            }
        } else if (id >= 2000 && id <= 2999) {
            skin_trace("bname.");
            CStr text;
            int bone = bone_of(2000);
            if (bone >= 0 && iload->ReadCStringChunk(text) == IO_OK)
                skin_copy_bone_name(bones[bone].name, text.c_str());
        } else if (id >= 3000 && id <= 3999) {
            skin_trace("btms.");
            if (int bone = bone_of(3000); bone >= 0)
                bones[bone].bind.Load(iload);
        } else if (id >= 4000 && id <= 4999) {
            skin_trace("mtms.");
            if (int bone = bone_of(4000); bone >= 0)
                bones[bone].meshinv.Load(iload);
        } else if (id >= 5000 && id <= 5999) {
            skin_trace("vw.");
            load_old_skool_weights(iload, bone_of(5000));
        } else if (id >= 6000 && id <= 8999 && id != 7000 && id != 8000) {
            skin_trace("bw.");
            // The stored byte is in tenths: 10 becomes 1.0 and 5 becomes 0.5.
            if (int bone = bone_of(6000); bone >= 0 && load_value(iload, &b))
                bones[bone].anim_weight = static_cast<float>(b) * 0.1f;
        } else if (id == SKIN_CHUNK_OLD_RAMPS) {
            skin_trace("ramps.");
            int32_t in = 0, out = 0;
            if (load_value(iload, &in) && load_value(iload, &out)) {
                ramp_in = in;
                ramp_out = out;
            }
        } else if (id == SKIN_CHUNK_TAGS) {
            for (skin_tag& t : tags) {
                char name[SKIN_TAG_NAME_SIZE - 1];
                int32_t frame = 0;
                if (!load_value(iload, &name) || !load_value(iload, &frame))
                    break;
                // The field is cleared and the last byte read is not copied, so the name stays
                // terminated even if the file's bytes hold no zero.
                std::memset(t.name, 0, sizeof(t.name));
                std::memcpy(t.name, name, sizeof(name) - 1);
                t.frame = frame;
            }
        } else if (id >= 9000 && id <= 10999 && id != 10000) {
            skin_trace("parent.");
            // Checked against the size of the table and not the bone count, which may not be known
            // yet. Links past the count are caught by drop_bad_parent_links at the end.
            if (int bone = bone_of(9000); bone >= 0 && load_value(iload, &s))
                bones[bone].parent = s >= -1 && s < SKIN_MAX_BONES ? s : -1;
        } else if (id == SKIN_CHUNK_OLD_TAG_COUNT) {
            skin_trace("#tags.");
        } else if (id >= 11000 && id <= 16999 && id != 13000 && id != 14000 && id != 15000 && id != 16000) {
            skin_trace("tag.");
        } else if (id == SKIN_CHUNK_OLD_FPS) {
            skin_trace("fps.");
            if (load_value(iload, &s))
                frame_rate = s;
        } else if (id == SKIN_CHUNK_OLD_CUTSCENE) {
            skin_trace("cutscene.");
        } else if (id == SKIN_CHUNK_OLD_DEATH) {
            skin_trace("death.");
            if (load_value(iload, &b))
                death = b;
        } else if (id >= SKIN_CHUNK_BONE && id <= 17999) {
            skin_trace("bone.");
            char name[MESH_NAME_SIZE];
            int32_t parent = 0;
            float weight = 0.0f;
            uint8_t selected = 0;
            int bone = bone_of(SKIN_CHUNK_BONE);
            // The fields are stored after all four have been read, so an incomplete chunk leaves
            // the bone unchanged.
            if (bone >= 0 && load_value(iload, &name) && load_value(iload, &parent) && load_value(iload, &weight) &&
                load_value(iload, &selected)) {
                name[MESH_NAME_SIZE - 1] = 0;
                skin_copy_bone_name(bones[bone].name, name);
                bones[bone].parent = parent >= -1 && parent < SKIN_MAX_BONES ? parent : -1;
                // An unusable weight falls back to 1.0, the value the constructor gives.
                bones[bone].anim_weight = valid_weight(weight) ? weight : 1.0f;
                bones[bone].mesh_selected = selected;
            }
        } else if (id >= SKIN_CHUNK_VERTEX) {
            skin_trace("vert.");
            // The vertex number is the distance from the base id: SKIN_CHUNK_VERTEX + 7 holds
            // vertex 7.
            int v = id - SKIN_CHUNK_VERTEX;
            skin_influence read[SKIN_INFLUENCES];
            bool whole = true;
            for (skin_influence& inf : read)
                whole = whole && load_value(iload, &inf.weight) && load_value(iload, &inf.bone);
            if (whole) {
                for (int k = 0; k < SKIN_INFLUENCES; k++)
                    vertices[v].influence[k] = checked_influence(read[k].weight, read[k].bone);
            }
        }
        iload->CloseChunk();
    }
    // A frame rate outside the panel's range would stall or break the movement
    // sampling; the panel's limits hold it.
    if (frame_rate < 1 || frame_rate > 30)
        frame_rate = frame_rate < 1 ? 1 : 30;
    // the parameter block (with the bone count) comes back after the chunks
    drop_bad_parent_links(loaded_bones >= 0 ? loaded_bones : get_num_bones());
    // IO_END is the normal way out of the loop. Another result is reported as an error, but what
    // was read up to then stays in the modifier.
    return r == IO_END ? IO_OK : IO_ERROR;
}

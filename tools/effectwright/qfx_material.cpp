// The material table of one export, its MATL chunks, and the SELS chunks.
#include "tools/effectwright/effectwright.h"

#include "platform/win32/win32_number.h"

#include <cstring>

namespace {

// Entries 0 to table_count - 1 are in use. A material that was refused keeps its slot too, marked
// with kind -1, so an index in this table is not the id that goes into the file.
qfx_material table[QFX_MAX_MATERIALS];
int table_count = 0;
// Grows with usable materials alone, which keeps the written ids free of gaps: if the first and
// third materials are usable and the second is not, their ids are 0, -1 and 1.
int next_file_id = 0;

bool is_standard(Mtl* m)
{
    return m && (m->ClassID() == StdMat || m->ClassID() == QStdMat);
}

// The added half makes dropping the fraction round to the nearest step: 0.5 becomes 127.5 + 0.5 =
// 128.
int channel(float v)
{
    return win32_float_to_int_checked(v * 255.0f + 0.5f, 0, 255);
}

// File name and extension of a path, and the name without extension.
void split_path(const char* path, std::string* file, std::string* stem)
{
    std::string p = path ? path : "";
    // The colon counts as a separator so that a drive-relative path such as c:fire.tga loses its
    // drive.
    size_t slash = p.find_last_of("\\/:");
    *file = slash == std::string::npos ? p : p.substr(slash + 1);
    // The last dot decides, so fire.01.tga has the stem fire.01, and a file without a dot is its
    // own stem.
    size_t dot = file->rfind('.');
    *stem = dot == std::string::npos ? *file : file->substr(0, dot);
}

} // namespace

// Judges by the text after the last dot and does not open the file: a.TGA passes, a.tga.bak and a
// name without a dot do not.
bool qfx_known_image_kind(const std::string& file)
{
    size_t dot = file.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string ext = file.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const char* kind : { "tga", "pcx", "qbm", "qaf", "m2v" })
        if (ext == kind)
            return true;
    return false;
}

namespace {

// Fills one map slot and returns a QFX_MTL code. The name is set for the two failures whose
// messages show it. A slot may be half filled when the end condition is refused, which does no
// harm because the whole entry is then marked unusable.
int fill_map(qfx_material_map& slot, Texmap* map, std::string* name)
{
    if (!map || map->ClassID() != BMTEX_CLASS_ID)
        return QFX_MTL_UNUSABLE;
    auto* bitmap = static_cast<BitmapTex*>(map);
    std::string file, stem;
    split_path(bitmap->GetMapName(), &file, &stem);
    // The limit applies to the name without its extension, so 21 characters plus .tga still pass.
    if (stem.size() > 21) {
        *name = stem;
        return QFX_MTL_NAME_TOO_LONG;
    }
    if (!qfx_known_image_kind(file)) {
        *name = file;
        return QFX_MTL_UNKNOWN_IMAGE;
    }
    slot.name = file;
    // Goes from ticks to whole host frames, then to frames at 15 per second. At 30 frames per
    // second, 1600 ticks are 1600 / 160 = 10 frames, and 10 * 15 / 30 = 5. Each division drops its
    // remainder.
    slot.start_frame = bitmap->GetStartTime() / GetTicksPerFrame() * 15 / GetFrameRate();
    slot.rate = bitmap->GetPlaybackRate();
    int end = bitmap->GetEndCondition();
    if (end < 0 || end > 2)
        return QFX_MTL_UNUSABLE;
    slot.end_condition = end;
    return QFX_MTL_OK;
}

// Returns at the first problem and may leave the entry partly filled. The caller,
// qfx_collect_material, sets the final kind and id, so an entry must not be used straight from
// here.
int collect(qfx_material& e, Mtl* m, std::string* name)
{
    if (!is_standard(m))
        return QFX_MTL_NOT_STANDARD;
    e = qfx_material();
    e.material = m;
    // Colours are read at time 0, so an animated diffuse colour is not followed.
    Color c = m->GetDiffuse(0);
    e.red = channel(c.r);
    e.green = channel(c.g);
    e.blue = channel(c.b);
    e.two_sided = m->GetTwoSided() ? 1 : 0;
    e.additive = m->GetTransparencyType() == TRANSP_ADDITIVE ? 1 : 0;
    // The diffuse map picks the kind: none gives 2 (plain colour), a two-map blend gives 1, a
    // single bitmap gives 0. qfx_write_material chooses the chunk layout by this number.
    Texmap* diffuse = m->GetSubTexmap(ID_DI);
    if (!diffuse) {
        e.kind = 2;
        return QFX_MTL_OK;
    }
    if (diffuse->ClassID() == TWO_MAP_TEX_CLASS_ID) {
        e.kind = 1;
        e.blend_map = diffuse;
        for (int i = 0; i < 2; i++) {
            Texmap* sub = diffuse->GetSubTexmap(i);
            // These two names are kept as they are, without a bitmap, so the length and extension
            // checks must be passed over. The slot's other fields keep their defaults.
            if (sub && (sub->GetName() == "$original_map" || sub->GetName() == "$original_map_rgb")) {
                e.map[i].name = sub->GetName();
                continue;
            }
            int r = fill_map(e.map[i], sub, name);
            if (r != QFX_MTL_OK)
                return r;
        }
    } else if (diffuse->ClassID() == BMTEX_CLASS_ID) {
        e.kind = 0;
        int r = fill_map(e.map[0], diffuse, name);
        if (r != QFX_MTL_OK)
            return r;
    } else {
        return QFX_MTL_UNUSABLE;
    }
    if (m->ClassID() == QStdMat) {
        e.shader_value[0] = m->GetShader()->GetGlossiness(0);
        e.shader_value[1] = m->GetShader()->GetSpecularLevel(0);
        // The parameters of block 3 are tables with one value per map channel, hence the channel
        // index in both reads. Without the block both values stay zero and the reflection is
        // ignored.
        int ch = m->StdIDToChannel(ID_RL);
        IParamBlock* maps = m->GetParamBlock(3);
        int enabled = 0;
        float amount = 0.0f;
        Interval valid = FOREVER;
        if (maps) {
            maps->GetValue(0, 0, enabled, valid, ch);
            maps->GetValue(2, 0, amount, valid, ch);
        }
        Texmap* reflection = m->GetSubTexmap(ID_RL);
        // A reflection that is switched off or has no amount is not checked at all, so its file
        // name cannot refuse the material.
        if (enabled == 1 && amount > 0.0f && reflection) {
            if (reflection->ClassID() != BMTEX_CLASS_ID)
                return QFX_MTL_UNUSABLE;
            std::string file, stem;
            split_path(static_cast<BitmapTex*>(reflection)->GetMapName(), &file, &stem);
            if (stem.size() > 21) {
                *name = stem;
                return QFX_MTL_NAME_TOO_LONG;
            }
            if (!qfx_known_image_kind(file)) {
                *name = file;
                return QFX_MTL_UNKNOWN_IMAGE;
            }
            e.reflection_map = file;
            e.reflection_amount = amount;
        }
    }
    return QFX_MTL_OK;
}

// A list sampled once per export frame: one value when all are equal.
void write_sampled(qfx_file& f, uint32_t& count, float (*value)(void*, TimeValue), void* arg)
{
    // The end of the range is not sampled: 3200 ticks at 320 per sample give 10 values, the last
    // at 2880. A range shorter than one sample still gives one value.
    int n = (qfx_range_end - qfx_range_start) / QFX_TICKS_PER_SAMPLE;
    if (n < 1)
        n = 1;
    std::vector<float> v(static_cast<size_t>(n));
    bool constant = true;
    for (int i = 0; i < n; i++) {
        v[static_cast<size_t>(i)] = value(arg, qfx_range_start + QFX_TICKS_PER_SAMPLE * i);
        // The comparison is exact, so the smallest change makes the full list go out.
        constant = constant && v[static_cast<size_t>(i)] == v[0];
    }
    size_t written = constant ? 1 : v.size();
    f.u32(static_cast<uint32_t>(written));
    for (size_t i = 0; i < written; i++)
        f.f32(v[i]);
    count += static_cast<uint32_t>(written);
}

void write_map(qfx_file& f, const qfx_material_map& m)
{
    f.text(m.name.c_str());
    f.i32(m.start_frame);
    f.f32(m.rate);
    f.i32(m.end_condition);
}

} // namespace

// Must run before each new export. Otherwise materials would be found by pointers kept from the
// last one, with ids belonging to another file.
void qfx_reset_materials()
{
    table_count = 0;
    next_file_id = 0;
}

int qfx_material_count()
{
    return table_count;
}

// The index is not checked, so a -1 from qfx_find_material must be caught first. The reference
// stays valid while more materials are collected, since the table does not move.
const qfx_material& qfx_material_entry(int index)
{
    return table[index];
}

int qfx_find_material(Mtl* material)
{
    for (int i = 0; i < table_count; i++)
        if (table[i].material == material)
            return i;
    return -1;
}

// Examines a material once and remembers the outcome. A refused one returns its precise reason the
// first time and QFX_MTL_UNUSABLE on later calls.
int qfx_collect_material(Mtl* material, std::string* name)
{
    int found = qfx_find_material(material);
    if (found >= 0)
        return table[found].kind == -1 ? QFX_MTL_UNUSABLE : QFX_MTL_OK;
    // Tested after the lookup, so that materials already in a full table can still be used.
    if (table_count >= QFX_MAX_MATERIALS)
        return QFX_MTL_FULL;
    qfx_material& e = table[table_count];
    int result = collect(e, material, name);
    // Set again because collect returns before storing the pointer when the material is not
    // standard, and the entry must be found next time.
    e.material = material;
    if (result == QFX_MTL_OK) {
        e.file_id = next_file_id++;
    } else {
        e.kind = -1;
        e.file_id = -1;
    }
    table_count++;
    return result;
}

// Reports nothing for QFX_MTL_UNUSABLE, which callers have to handle themselves.
void qfx_material_failure(INode* node, int result, const std::string& name, const char* not_standard)
{
    if (result == QFX_MTL_NAME_TOO_LONG)
        qfx_node_errorf(node, "Material name is too long! (%s)", name.c_str());
    else if (result == QFX_MTL_NOT_STANDARD)
        qfx_node_error(node, not_standard);
    else if (result == QFX_MTL_FULL)
        qfx_node_errorf(node, "Too many materials in this effect! (> %d)", QFX_MAX_MATERIALS);
    else if (result == QFX_MTL_UNKNOWN_IMAGE)
        qfx_node_errorf(node, "Bitmap %s is of no image kind the engine reads (.tga, .pcx, .qbm, .qaf, .m2v)!",
                        name.c_str());
}

Mtl* qfx_node_sub_material(INode* node, int index)
{
    Mtl* m = node ? node->GetMtl() : nullptr;
    if (!m)
        return nullptr;
    // A single material acts as a list with one slot, so indexes other than 0 give null.
    if (is_standard(m) || m->ClassID().PartA() == QStdMat.PartA() || m->ClassID().PartA() == 2)
        return index == 0 ? m : nullptr;
    if (m->ClassID().PartA() == MULTI_CLASS_ID.PartA() && index >= 0 && index < m->NumSubMtls())
        return m->GetSubMtl(index);
    return nullptr;
}

// Takes a table index, not a file id. Refused entries return false before the chunk is opened, so
// nothing is written for them.
bool qfx_write_material(int index, qfx_file& f, qfx_counts& counts)
{
    const qfx_material& e = table[index];
    if (e.kind < 0 || e.kind > 2)
        return false;
    size_t start = f.begin_chunk("MATL");
    f.u32(static_cast<uint32_t>(e.kind));
    f.u32(15);
    f.u8(e.additive);
    if (e.kind == 0 || e.kind == 1) {
        write_map(f, e.map[0]);
        if (e.kind == 1) {
            write_map(f, e.map[1]);
            // Sample functions get their state through a void pointer, so the block is cast to
            // IParamBlock first, the type the function casts back to. Without a block each sample
            // is 0 and the list shrinks to one value.
            ReferenceTarget* ref = e.blend_map ? e.blend_map->GetReference(0) : nullptr;
            auto* block = static_cast<IParamBlock*>(ref);
            write_sampled(f, counts.n[qfx_counts::blend_values], [](void* b, TimeValue t) {
                float v = 0.0f;
                Interval valid = FOREVER;
                if (b)
                    static_cast<IParamBlock*>(b)->GetValue(2, t, v, valid);
                return v;
            }, block);
        }
        f.f32(e.shader_value[0]);
        f.f32(e.shader_value[1]);
        f.f32(e.reflection_amount);
        f.text(e.reflection_map.c_str());
    } else {
        f.i32(e.red);
        f.i32(e.green);
        f.i32(e.blue);
    }
    write_sampled(f, counts.n[qfx_counts::self_illum_values],
                  [](void* m, TimeValue t) { return static_cast<Mtl*>(m)->GetSelfIllum(t); }, e.material);
    write_sampled(f, counts.n[qfx_counts::opacity_values],
                  [](void* m, TimeValue t) { return static_cast<Mtl*>(m)->GetOpacity(t); }, e.material);
    f.end_chunk(start);
    counts.add(qfx_counts::materials, 1);
    return true;
}

bool qfx_write_selection_set(Interface* ip, int set, qfx_file& f, qfx_counts& counts)
{
    struct member {
        uint32_t kind;
        INode* node;
    };
    std::vector<member> members;
    for (int i = 0; i < ip->GetNamedSelSetItemCount(set); i++) {
        INode* node = ip->GetNamedSelSetItem(set, i);
        // Set members that are not selected at the moment are left out.
        if (!node || !node->Selected())
            continue;
        Object* o = node->EvalWorldState(ip->GetTime(), TRUE).obj;
        if (!o)
            continue;
        // Tested first, so that a particle object is written as kind 1 even if its superclass also
        // matches below.
        if (o->ClassID() == QFX_PARTICLE_CLASS_ID)
            members.push_back({ 1, node });
        else if (o->SuperClassID() == GEOMOBJECT_CLASS_ID || o->SuperClassID() == SHAPE_CLASS_ID)
            members.push_back({ 0, node });
    }
    // Members are gathered before the chunk opens because their number precedes them, and an empty
    // set leaves no chunk.
    if (members.empty())
        return false;
    size_t start = f.begin_chunk("SELS");
    f.text(ip->GetNamedSelSetName(set));
    f.u32(static_cast<uint32_t>(members.size()));
    for (const member& m : members) {
        f.u32(m.kind);
        f.text(m.node->GetName());
    }
    f.end_chunk(start);
    counts.add(qfx_counts::selection_sets, 1);
    counts.add(qfx_counts::selection_members, static_cast<uint32_t>(members.size()));
    return true;
}

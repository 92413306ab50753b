// Base characters: the table of 64, the character mesh reader (THCM files with one
// submesh, the skeleton and the bone weights), attach points and motion lists.
#include "qsdk/ca/character.h"
#include "qsdk/geom/skeleton_check.h"

#include "qsdk/geom/mesh_bytes.h"
#include "qsdk/gr/gr.h"
#include "qsdk/os/os.h"
#include "qsdk/parse/text.h"
#include "qsdk/qfile/qfile.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace {

// The table of slots. A slot's life begins when it is first handed out (slots
// [0, slots_seen)); the table itself is never destroyed at exit, since shutdown frees
// what the slots hold. A program that loads no character (the converter packing
// files, say) touches none of its pages.
union character_table {
    // This is the member active at start-up. It lets the table be constant-initialised without
    // constructing a single base_character.
    char none;
    base_character slots[MAX_BASE_CHARACTERS];
    constexpr character_table() : none() {}
    ~character_table() {}
};
constinit character_table table;
// Slots below this count are constructed and those from it on are raw memory. It only grows, so
// freeing a character leaves its slot constructed and ready for reuse.
int slots_seen = 0;

// Constructs each slot up to and including index, so the constructed ones stay one unbroken run:
// with slots_seen at 2, index 4 builds slots 2, 3 and 4 and leaves slots_seen at 5. The caller
// must keep index below MAX_BASE_CHARACTERS.
base_character* slot_at(int index)
{
    for (; slots_seen <= index; slots_seen++) {
        std::construct_at(&table.slots[slots_seen]);
        table.slots[slots_seen].reset();
    }
    return &table.slots[index];
}

// Covers free slots as well as occupied ones, so callers test the flags or the name themselves.
// The span is fixed when taken and doesn't include a slot that slot_at constructs later.
std::span<base_character> used_slots()
{
    return { table.slots, static_cast<size_t>(slots_seen) };
}

// Number of ancestors of a bone, or -1 when its parents run in a cycle.
int bone_depth(const base_character* c, int bone)
{
    int depth = 0;
    // a tree of n bones has no chain longer than n - 1 parents
    for (int b = c->bones[bone].parent; b >= 0; b = c->bones[b].parent) {
        // The root has depth 0. With 3 bones the deepest valid bone has depth 2, so a third step
        // up proves a cycle. The upper bound of a parent isn't checked here; read_bones calls this
        // only once skeleton_check_parents has reported a tree.
        if (++depth >= c->num_bones)
            return -1;
    }
    return depth;
}

} // namespace

base_character* character_slot(int index)
{
    // Asking for a high index also constructs the slots below it, and the slot returned may hold
    // no character.
    return index >= 0 && index < MAX_BASE_CHARACTERS ? slot_at(index) : nullptr;
}

// Reading ------------------------------------------------------------------------------

bool base_character::read_bones(mesh_byte_reader& in, bool* refused)
{
    *refused = false;
    // False with *refused still false means the character already has a skeleton. Nothing was read
    // from the section, so the caller has to skip it.
    if (num_bones > 0)
        return false;
    uint32_t count = in.u32();
    // The count is bounded before it is multiplied. Zero is refused because num_bones of 0 stands
    // for "no skeleton" everywhere else.
    if (in.failed() || count < 1 || count > CHARACTER_MAX_BONES || count * CHARACTER_BONE_RECORD_SIZE > in.remaining()) {
        *refused = true;
        return false;
    }
    for (uint32_t i = 0; i < count; i++) {
        character_bone& b = bones[i];
        if (!in.name(b.name, sizeof(b.name))) {
            *refused = true;
            // num_bones is still 0 here. A root_bone set by an earlier record is cleared by
            // refuse() in read_bytes.
            return false;
        }
        // find_bone_containing searches these names case-sensitively, so it depends on them being
        // lower case.
        str_to_lower(b.name);
        // Orientation, position and parent must be read in file order. Short data isn't tested for
        // each bone but once after the loop, through in.failed().
        quaternion q = in.quat().normalized();
        vector p = in.vec();
        b.base.set(q, p);
        b.parent = in.i32();
        if (b.parent == -1)
            root_bone = static_cast<int>(i);
    }
    // One tree, by the rule the character writer keeps too.
    bool tree = !in.failed() &&
                skeleton_check_parents(static_cast<int>(count), [this](int i) { return bones[i].parent; }).fault ==
                    SKELETON_TREE;
    // Must be set before the depths are computed, because bone_depth uses num_bones as its limit
    // on chain length. A bad tree sets it back to 0 below.
    num_bones = static_cast<int>(count);
    int depth[CHARACTER_MAX_BONES];
    int deepest = 0;
    for (int i = 0; tree && i < num_bones; i++) {
        depth[i] = bone_depth(this, i);
        tree = depth[i] >= 0;
        if (depth[i] > deepest)
            deepest = depth[i];
    }
    if (!tree) {
        num_bones = 0;
        root_bone = -1;
        *refused = true;
        return false;
    }
    int placed = 0;
    // Lists the bones level by level so that a parent comes before its children, even where the
    // file stores them the other way round. Parents {1, -1, 1} give depths {1, 0, 1} and the order
    // 1, 0, 2.
    for (int d = 0; d <= deepest; d++) {
        for (int i = 0; i < num_bones; i++) {
            if (depth[i] == d)
                bone_order[placed++] = static_cast<uint8_t>(i);
        }
    }
    return true;
}

// A WAIT section's body: the count, then four (weight, bone) pairs per vertex.
static bool read_wait_section(mesh_byte_reader& in, std::vector<vertex_bone_weights>* out)
{
    uint32_t count = in.u32();
    // The product is taken in 64 bits, since a count of 0x20000000 times 8 would wrap to 0 in 32
    // bits and pass. Checking before the resize also keeps a false count from claiming memory.
    if (in.failed() || count * 8ull > in.remaining())
        return false;
    out->resize(count);
    for (vertex_bone_weights& w : *out) {
        for (int k = 0; k < CHARACTER_INFLUENCES; k++) {
            w.weights[k] = in.u8();
            w.bones[k] = in.u8();
        }
    }
    return !in.failed();
}

bool character_mesh::read_weights(mesh_byte_reader& in)
{
    std::vector<vertex_bone_weights> list;
    // The submesh must already be loaded, as its vertex count decides whether the list fits. On
    // failure the mesh keeps its earlier weights, though the reader has moved on.
    if (!sub || !read_wait_section(in, &list) || list.size() != static_cast<size_t>(sub->num_vertices))
        return false;
    num_weights = sub->num_vertices;
    // The spare record gives the array an element even when the submesh has no vertices.
    weights = std::make_unique<vertex_bone_weights[]>(list.size() + 1);
    if (!list.empty())
        std::memcpy(weights.get(), list.data(), list.size() * sizeof(vertex_bone_weights));
    // The influences are derived from the weights and have to be rebuilt whenever those change.
    group_influences();
    return true;
}

// A counting sort of the vertices by their number of bones, so that each group can be handled in
// one run. Vertices with 2, 0, 2 and 1 influences give influence_groups 0, 1, 2, 4, 4, 4 and the
// vertex order 1, 3, 0, 2; group n spans influence_groups[n] up to influence_groups[n + 1].
void character_mesh::group_influences()
{
    constexpr float WEIGHT_SCALE = 0.003921569f;  // 1/255: a weight byte of 255 is 1
    auto count_of = [](const vertex_bone_weights& w) {
        int n = 0;
        // Counting stops at the first zero weight, so weights 128, 0, 127, 0 count as one
        // influence and the 127 is ignored.
        while (n < CHARACTER_INFLUENCES && w.weights[n] != 0)
            n++;
        return n;
    };
    int size[CHARACTER_INFLUENCES + 1] = {};
    for (int v = 0; v < num_weights; v++)
        size[count_of(weights[v])]++;
    influence_groups[0] = 0;
    for (int n = 0; n <= CHARACTER_INFLUENCES; n++)
        influence_groups[n + 1] = influence_groups[n] + size[n];
    influences = std::make_unique<skin_influences[]>(static_cast<size_t>(num_weights) + 1);
    int at[CHARACTER_INFLUENCES + 1];
    // Copies only the group starts; the last entry of influence_groups is an end and needs no
    // cursor. Each cursor moves on as its group fills, which keeps vertices in ascending order
    // within a group.
    std::memcpy(at, influence_groups, sizeof(at));
    for (int v = 0; v < num_weights; v++) {
        const vertex_bone_weights& w = weights[v];
        int n = count_of(w);
        skin_influences& s = influences[at[n]++];
        s = {};
        s.vertex = v;
        for (int k = 0; k < n; k++) {
            s.bones[k] = w.bones[k];
            s.weights[k] = static_cast<float>(w.weights[k]) * WEIGHT_SCALE;
        }
    }
}

void character_mesh::free()
{
    // The submesh belongs to the mesh_file, so sub has to be cleared along with it. Zeroed group
    // bounds make each group empty, and the mesh can then be read again.
    file.reset();
    sub = nullptr;
    weights.reset();
    num_weights = 0;
    influences.reset();
    std::memset(influence_groups, 0, sizeof(influence_groups));
}

bool character_mesh::read(base_character* character, const char* file_name)
{
    file_object f;
    if (f.open(file_name, FILE_MODE_READ, FILE_ALL_PATHS) != 0)
        return false;
    int size = f.size();
    std::vector<uint8_t> bytes(size > 0 ? static_cast<size_t>(size) : 0);
    // A short read counts as a failure. An empty file skips the read and goes to read_bytes with
    // no data.
    bool ok = size >= 0 && (size == 0 || f.read(bytes.data(), size) == size);
    // The file is closed even after a failed read, and a failed close refuses the mesh too. Up to
    // this point the mesh's earlier contents are untouched.
    if (f.close() != 0)
        ok = false;
    return ok && read_bytes(character, file_name, bytes.data(), bytes.size());
}

// Parses into a local mesh_file and hands it to the member only after all checks have passed. In
// the meantime sub points into that local object, so a failure after the submesh is read must go
// through refuse(), whose free() clears sub before the object dies.
bool character_mesh::read_bytes(base_character* character, const char* file_name, const uint8_t* data, size_t size)
{
    free();
    // Remembered so that a refused file takes away only a skeleton it brought itself. When level 0
    // supplied the bones and a later level is malformed, the bones stay.
    bool had_bones = character->num_bones > 0;
    auto m = std::make_unique<mesh_file>();
    std::snprintf(m->name, sizeof(m->name), "%s", file_name ? file_name : "");
    mesh_byte_reader in(data, size);
    uint32_t magic = in.u32();
    m->version = static_cast<int>(in.u32());
    uint32_t counts[MESH_NUM_COUNTS];
    for (uint32_t& c : counts)
        c = in.u32();
    if (in.failed() || magic != MESH_ID_THCM)
        return false;

    // The counts come from the file, so each pool's capacity is worked out from its count together
    // with the bytes left and the size of a record.
    size_t rest = in.remaining();
    uint32_t dummy_capacity =
        mesh_pool_capacity(counts[MESH_COUNT_DUMMIES], rest, MESH_SECTION_HEADER_SIZE + MESH_DUMMY_RECORD_SIZE);
    uint32_t sphere_capacity =
        mesh_pool_capacity(counts[MESH_COUNT_SPHERES], rest, MESH_SECTION_HEADER_SIZE + MESH_CSPHERE_RECORD_SIZE);
    m->pool_vertices = mesh_pool_capacity(counts[MESH_COUNT_VERTICES], rest, 12);
    m->pool_faces = mesh_pool_capacity(counts[MESH_COUNT_FACES], rest, MESH_FACE_RECORD_SIZE);
    m->pool_normals = mesh_pool_capacity(counts[MESH_COUNT_NORMALS], rest, MESH_NORMAL_RECORD_SIZE);
    m->pool_materials = mesh_pool_capacity(counts[MESH_COUNT_MATERIALS], rest, MESH_MATERIAL_RECORD_SIZE);
    // A character mesh has one submesh.
    m->submeshes = new submesh[1];
    m->lod_lists = new submesh_lod_list[1];
    m->dummies = mesh_new_pool<mesh_dummy>(dummy_capacity);
    m->spheres = mesh_new_pool<mesh_csphere>(sphere_capacity);
    m->vertices = mesh_new_pool<vector>(m->pool_vertices);
    m->faces = mesh_new_pool<mesh_face>(m->pool_faces);
    m->materials = mesh_new_pool<material>(m->pool_materials);
    m->normals = mesh_new_pool<vector>(m->pool_normals);
    m->normal_vertices = mesh_new_pool<int32_t>(m->pool_normals);

    mesh_pool_cursors cursors;
    cursors.vertices = m->vertices;
    cursors.normals = m->normals;
    cursors.normal_vertices = m->normal_vertices;
    cursors.faces = m->faces;
    cursors.materials = m->materials;
    cursors.vertices_left = m->pool_vertices;
    cursors.normals_left = m->pool_normals;
    cursors.faces_left = m->pool_faces;
    cursors.materials_left = m->pool_materials;

    // Any refusal undoes a skeleton this file brought and keeps nothing of the file.
    auto refuse = [&]() {
        if (!had_bones) {
            character->num_bones = 0;
            character->root_bone = -1;
        }
        free();
        return false;
    };

    // The weights may come before or after the submesh; their count is checked
    // against its vertices at the end.
    std::vector<vertex_bone_weights> read_weights_list;
    // Kept apart from the list because a WAIT section with zero records also leaves the list
    // empty, yet still counts as present.
    bool have_weights = false;
    while (in.remaining() > 0) {
        uint32_t id = in.u32();
        // Serves to skip sections that aren't wanted and to limit BONE; the other sections advance
        // by what their readers consume.
        uint32_t length = in.u32();
        if (in.failed())
            return refuse();
        // Data after the end marker is ignored. The marker is optional, as the loop also stops
        // when the bytes run out.
        if (id == MESH_ID_END)
            break;
        if (id == MESH_ID_SUBM) {
            // A second SUBM would overwrite the first's place in the pools.
            if (m->num_submeshes > 0 || !m->lod_lists[0].read(in, &cursors, &m->submeshes[0]))
                return refuse();
            m->num_submeshes = 1;
            m->num_lod_lists = 1;
            sub = &m->submeshes[0];
        } else if (id == MESH_ID_DUMB) {
            // The capacity is tested before the record is read straight into the pool, and the
            // count rises only after a complete read.
            if (static_cast<uint32_t>(m->num_dummies) >= dummy_capacity || !m->dummies[m->num_dummies].read(in))
                return refuse();
            m->num_dummies++;
        } else if (id == MESH_ID_CSPH) {
            if (static_cast<uint32_t>(m->num_spheres) >= sphere_capacity || !m->spheres[m->num_spheres].read(in))
                return refuse();
            m->num_spheres++;
        } else if (id == MESH_ID_BONE) {
            // Noted so that the bytes the bones consumed can be compared with the section's
            // declared length.
            size_t at = in.position();
            bool refused = false;
            if (!character->read_bones(in, &refused)) {
                if (refused)
                    return refuse();
                // the skeleton came with the first file
                if (!in.skip(length))
                    return refuse();
            } else if (in.position() - at > length) {
                return refuse();
            }
        } else if (id == MESH_ID_WAIT) {
            if (have_weights || !read_wait_section(in, &read_weights_list))
                return refuse();
            have_weights = true;
        } else if (!in.skip(length)) {
            // An unknown section is passed over by its length and refused only when that length
            // cannot be skipped.
            return refuse();
        }
    }
    // The skeleton may come from this file or an earlier level, so the first file read for a
    // character has to contain one.
    if (!sub || character->num_bones < 1)
        return refuse();
    // One weight record per vertex; a file without weights leaves them all zero.
    if (have_weights && read_weights_list.size() != static_cast<size_t>(sub->num_vertices))
        return refuse();
    num_weights = sub->num_vertices;
    // make_unique zeroes the records, so without a WAIT section every vertex falls into the group
    // with no influences.
    weights = std::make_unique<vertex_bone_weights[]>(static_cast<size_t>(num_weights) + 1);
    if (have_weights && num_weights > 0)
        std::memcpy(weights.get(), read_weights_list.data(), read_weights_list.size() * sizeof(vertex_bone_weights));
    // Every bone a used weight names is a bone of the skeleton (skinning reads the
    // slots up to the first zero weight; the exporter names bone 255 in the empty
    // ones), and every normal names a vertex of the submesh.
    for (int v = 0; v < num_weights; v++) {
        for (int k = 0; k < CHARACTER_INFLUENCES && weights[v].weights[k] != 0; k++) {
            if (weights[v].bones[k] >= character->num_bones)
                return refuse();
        }
    }
    for (int i = 0; i < sub->num_normals; i++) {
        if (sub->normal_vertices[i] < 0 || sub->normal_vertices[i] >= sub->num_vertices)
            return refuse();
    }
    group_influences();
    // Moving the pointer leaves the mesh_file where it is in memory, so sub stays valid.
    file = std::move(m);
    return true;
}

bool base_character::load_lod_meshes()
{
    char base_name[CHARACTER_NAME_SIZE];
    std::snprintf(base_name, sizeof(base_name), "%s", name);
    // Cuts at the first dot, so "tank.x" is looked up as "tank.qcm".
    if (char* dot = std::strchr(base_name, '.'))
        *dot = 0;
    num_lod_meshes = 0;
    for (int i = 0; i < CHARACTER_MAX_LODS; i++) {
        char file_name[CHARACTER_NAME_SIZE + 8];
        if (i == 0)
            std::snprintf(file_name, sizeof(file_name), "%s.qcm", base_name);
        else
            std::snprintf(file_name, sizeof(file_name), "%s_%c.qcm", base_name, 'a' + i);
        // The first level that cannot be read, missing or malformed, ends the list;
        // the character keeps the levels before it.
        if (!lod_meshes[i].read(this, file_name))
            break;
        num_lod_meshes = i + 1;
    }
    if (num_lod_meshes == 0)
        return false;

    // Attach points: the dummies of mesh 0, then its spheres.
    const mesh_file* m0 = lod_meshes[0].file.get();
    num_attach_points = 0;
    // Too many attach points refuse the whole character. release also clears the name, and
    // character_alloc then returns null.
    if (m0->num_dummies + m0->num_spheres > CHARACTER_MAX_ATTACH_POINTS) {
        release(false);
        return false;
    }
    for (int i = 0; i < m0->num_dummies + m0->num_spheres; i++) {
        character_attach_point& a = attach_points[num_attach_points];
        bool is_dummy = i < m0->num_dummies;
        a.dummy = is_dummy ? &m0->dummies[i] : nullptr;
        // Spheres are numbered after the dummies: with 3 dummies, i = 3 is sphere 0. The pointers
        // reach into mesh 0's pools and last only as long as that mesh does.
        a.sphere = is_dummy ? nullptr : &m0->spheres[i - m0->num_dummies];
        a.parent = is_dummy ? a.dummy->parent : a.sphere->parent;
        if (is_dummy)
            a.local.set(a.dummy->orient.normalized(), a.dummy->position);
        else
            a.local = matrix43(a.sphere->position, identity_matrix);
        // an attach point hangs from a bone or from nothing
        if (a.parent < -1 || a.parent >= num_bones) {
            release(false);
            return false;
        }
        num_attach_points++;
    }
    flags |= CHARACTER_MESHES_LOADED;
    return true;
}

// Table ----------------------------------------------------------------------------------

void base_character::reset()
{
    for (character_mesh& m : lod_meshes)
        m.free();
    name[0] = 0;
    flags = 0;
    num_bones = 0;
    root_bone = -1;
    // The motions are only forgotten here. A character that still holds some has to go through
    // release, which hands them back first.
    num_motions = 0;
    num_attach_points = 0;
    num_lod_meshes = 0;
}

void base_character::release(bool free_motions)
{
    for (character_mesh& m : lod_meshes)
        m.free();
    // A motion may be shared, so it is released only at its last use. An entry is passed over when
    // the same motion appears later in this list, under another kind for example, or in another
    // character in use. For entries A, A only the second releases A, and only if no other
    // character has it.
    for (int i = 0; i < num_motions; i++) {
        motion* m = motions[i].m;
        bool later = false;
        for (int k = i + 1; k < num_motions && !later; k++)
            later = motions[k].m == m;
        for (const base_character& other : used_slots()) {
            if (later)
                break;
            if (&other == this || !(other.flags & CHARACTER_IN_USE))
                continue;
            for (int k = 0; k < other.num_motions && !later; k++)
                later = other.motions[k].m == m;
        }
        if (!later)
            motion_release(m, free_motions);
    }
    num_motions = 0;
    // This also zeroes the flags, which makes the slot available to character_alloc.
    reset();
}

int base_character::add_motion(const char* motion_name, uint8_t kind)
{
    motion* m = motion_get(motion_name);
    if (!m)
        FATAL_ERROR("Couldn't load skeleton!\n");
    // The same motion may be listed once for each kind. The search comes before the capacity test,
    // so a motion already listed is still found when the list is full.
    for (int i = 0; i < num_motions; i++) {
        if (motions[i].m == m && motions[i].kind == kind)
            return i;
    }
    if (num_motions >= CHARACTER_MAX_MOTIONS)
        return -1;
    motions[num_motions].m = m;
    motions[num_motions].kind = kind;
    motion_load(m);
    return num_motions++;
}

void base_character::set_motion_tag(int motion_index, const char* tag_name, int frame)
{
    if (motion_index < 0 || motion_index >= num_motions || !tag_name)
        return;
    // Takes the first unnamed tag and does nothing when all are taken. Tags belong to the motion,
    // so other characters using that motion see them too.
    for (motion_tag& tag : motions[motion_index].m->tags) {
        if (tag.name[0] == 0) {
            std::snprintf(tag.name, sizeof(tag.name), "%s", tag_name);
            // Multiplied in 64 bits so that a large frame number cannot overflow int before the
            // result is narrowed.
            tag.time = static_cast<int32_t>(static_cast<int64_t>(frame) * MOTION_TICKS_PER_FRAME);
            return;
        }
    }
}

int base_character::find_bone_containing(const char* text) const
{
    if (!text)
        return -1;
    // The lowest matching bone index wins. Bone names are stored in lower case, so text with
    // capitals finds nothing.
    for (int i = 0; i < num_bones; i++) {
        if (std::strstr(bones[i].name, text))
            return i;
    }
    return -1;
}

base_character* character_find(const char* name)
{
    if (!name)
        return nullptr;
    for (base_character& c : used_slots()) {
        // Compares the full stored name, extension included, and doesn't test whether the slot is
        // in use; character_load does that itself.
        if (c.name[0] && str_compare_nocase(c.name, name) == 0)
            return &c;
    }
    return nullptr;
}

base_character* character_alloc(const char* name)
{
    base_character* slot = nullptr;
    for (base_character& c : used_slots()) {
        if (!(c.flags & CHARACTER_IN_USE)) {
            slot = &c;
            break;
        }
    }
    // A freed slot is preferred, and a new one is constructed only when no seen slot is free.
    if (!slot && slots_seen < MAX_BASE_CHARACTERS)
        slot = slot_at(slots_seen);
    if (!slot)
        FATAL_ERROR("Error loading character %s.  No more base character room.\nPlease up the constance "
                    "MAX_BASE_CHARACTERS.",
                    name ? name : "");
    slot->reset();
    // A name that doesn't fit with its terminator is refused rather than cut, which also keeps the
    // strcpy below within the field.
    if (!name || std::strlen(name) >= sizeof(slot->name))
        return nullptr;
    std::strcpy(slot->name, name);
    if (!slot->load_lod_meshes()) {
        // the slot stays free and unnamed, so a later load of the name reads again
        slot->reset();
        return nullptr;
    }
    // Set only after loading succeeds, so a slot whose load failed can be handed out again.
    slot->flags |= CHARACTER_IN_USE;
    return slot;
}

base_character* character_load(const char* name, bool keep)
{
    base_character* c = character_find(name);
    if (!c || !(c->flags & CHARACTER_IN_USE))
        c = character_alloc(name);
    // A failed load ends in a fatal error, so callers don't get null back.
    if (!c)
        FATAL_ERROR("Couldn't load character %s in charanim.tbl file.", name ? name : "");
    // The mark is only ever added: loading again with keep false leaves an earlier one in place.
    if (keep)
        c->flags |= CHARACTER_KEPT_BY_LOADER;
    return c;
}

bool character_is_loaded(const char* name)
{
    if (!name)
        return false;
    char cut[CHARACTER_NAME_SIZE];
    // The given name is cut at its first dot, so asking for "tank.qcm" finds a character stored as
    // "tank".
    std::snprintf(cut, sizeof(cut), "%s", name);
    if (char* dot = std::strchr(cut, '.'))
        *dot = 0;
    for (const base_character& c : used_slots()) {
        if ((c.flags & CHARACTER_IN_USE) && str_compare_nocase(c.name, cut) == 0)
            return true;
    }
    return false;
}

void character_free(base_character* character)
{
    if (!character)
        return;
    // The keep and permanent flags aren't looked at here; the bulk functions below test them
    // first. Pointers to the character still point at the slot, which a later load may fill with
    // another one.
    character->release(false);
    character->flags &= ~CHARACTER_IN_USE;
}

void character_free_all()
{
    for (base_character& c : used_slots()) {
        if ((c.flags & CHARACTER_IN_USE) && !(c.flags & CHARACTER_PERMANENT))
            character_free(&c);
    }
}

void character_free_unkept()
{
    for (base_character& c : used_slots()) {
        // Works with character_keep_all: what was in use at that call stays, and characters loaded
        // since go. The mark lasts until the slot is reset.
        if ((c.flags & CHARACTER_IN_USE) && !(c.flags & CHARACTER_KEEP))
            character_free(&c);
    }
}

void character_keep_all()
{
    for (base_character& c : used_slots()) {
        if (c.flags & CHARACTER_IN_USE)
            c.flags |= CHARACTER_KEEP;
    }
}

void character_keep(base_character* character)
{
    if (character)
        character->flags |= CHARACTER_KEEP;
}

void character_free_all_unkept_by_loader()
{
    for (base_character& c : used_slots()) {
        // Goes by the mark that character_load sets for its keep argument, which is separate from
        // CHARACTER_KEEP.
        if ((c.flags & CHARACTER_IN_USE) && !(c.flags & CHARACTER_KEPT_BY_LOADER))
            character_free(&c);
    }
}

void character_reset_all()
{
    // Clears permanent and kept characters as well, and doesn't pass their motions to
    // motion_release.
    for (base_character& c : used_slots())
        c.reset();
}

int character_find_bone(const base_character* character, const char* name)
{
    if (!character || !name)
        return -1;
    for (int i = 0; i < character->num_bones; i++) {
        if (str_compare_nocase(character->bones[i].name, name) == 0)
            return i;
    }
    for (int i = 0; i < character->num_attach_points; i++) {
        // Attach points are numbered after the bones: with 20 bones, attach point 3 is answered as
        // 23. A bone wins over an attach point of the same name.
        if (str_compare_nocase(character->attach_points[i].name(), name) == 0)
            return character->num_bones + i;
    }
    return -1;
}

void character_mesh::preload_textures() const
{
    if (!sub)
        return;
    for (int i = 0; i < sub->num_materials; i++)
        gr_preload_bitmap(sub->materials[i].maps[0].bitmap);
}

/*
 * Makes skinned characters in the host for other code to test, and turns them into bytes. One
 * builder generates a tube and its bone chain from numbers, the other starts from a scene text.
 * Both attach the modifier, select and evaluate the mesh, then add the bones in order and find
 * their parents last. The bone order matters because vertex weights name bones by index. The two
 * byte functions work on the character a builder returned.
 */
#include "tests/skinwright/skin_sample.h"

#include "plugins/skinwright/skelmod.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace skin_sample {

character build(int rings, int sides, int bones, int frames, int key_every)
{
    max_host::reset();
    character c;
    Mtl* mtl = max_host::create_material(DMTL_CLASS_ID, "skin");
    mtl->SetSubTexmap(1, max_host::create_bitmap("guard.tga"));
    auto* tri = new TriObject();
    Mesh& m = tri->mesh;
    float height = 10.0f * static_cast<float>(bones);
    for (int r = 0; r < rings; r++)
        for (int s = 0; s < sides; s++) {
            float a = 6.2831853f * static_cast<float>(s) / static_cast<float>(sides);
            // Rings run from z = 0 to the full height; a single ring divides by 1 instead of 0.
            m.verts.push_back(Point3(8.0f * std::cos(a), 8.0f * std::sin(a),
                                     height * static_cast<float>(r) / static_cast<float>(rings > 1 ? rings - 1 : 1)));
        }
    for (int r = 0; r + 1 < rings; r++)
        for (int s = 0; s < sides; s++) {
            // The modulo closes the tube: with 4 sides, s = 3 in ring 0 gives a = 3, b = 0, cc =
            // 7, d = 4, so the faces are (3, 0, 4) and (3, 4, 7).
            uint32_t a = static_cast<uint32_t>(r * sides + s), b = static_cast<uint32_t>(r * sides + (s + 1) % sides);
            uint32_t cc = a + static_cast<uint32_t>(sides), d = b + static_cast<uint32_t>(sides);
            Face f1, f2;
            f1.setVerts(a, b, d);
            f2.setVerts(a, d, cc);
            f1.smGroup = f2.smGroup = 1;
            m.faces.push_back(f1);
            m.faces.push_back(f2);
        }
    c.mesh = max_host::create_node("body", tri);
    c.mesh->SetMtl(mtl);
    std::vector<INode*> chain;
    int ticks = GetTicksPerFrame();
    for (int b = 0; b < bones; b++) {
        std::string name = "bone" + std::to_string(b);
        INode* node = max_host::create_node(name.c_str(), CreatePlainObject(HELPER_CLASS_ID, POINTHELP_CLASS_ID),
                                            b > 0 ? chain.back() : nullptr);
        Matrix3 local;
        local.SetTrans(Point3(0, 0, b > 0 ? 10.0f : 0.0f));
        node->SetNodeTM(0, local);
        Control* rot = CreateController(TCB_ROTATION_CLASS_ID);
        node->GetTMController()->SetRotationController(rot);
        IKeyControl* keys = GetKeyControlInterface(rot);
        // Without key_every the step is a quarter of the range, at least 1 so that the loop
        // advances.
        int step = key_every > 0 ? key_every : (frames >= 4 ? frames / 4 : 1);
        for (int f = 0;; f += step) {
            // Clamping puts a key exactly on the last frame, where the loop ends: 10 frames in
            // steps of 4 give 0, 4, 8 and 10.
            int frame = std::min(f, frames);
            ITCBRotKey key;
            key.time = frame * ticks;
            // The angle cycles through 0 to 0.4 radians, at a different pace for neighbouring
            // bones: bone 1 at its third key has 2 x 2 = 4, so 0.4.
            key.val = Quat::from_axis_angle(Point3(1, 0, 0), 0.1f * static_cast<float>((frame / step * (b + 1)) % 5));
            keys->AppendKey(&key);
            if (frame == frames)
                break;
        }
        chain.push_back(node);
    }
    max_host::set_anim_range(Interval(0, frames * ticks));
    c.mod = new Skinwright();
    max_host::add_modifier(c.mesh, c.mod);
    max_host::select(c.mesh);
    c.mesh->EvalWorldState(0);
    // Chain order becomes bone index order, which the weights below rely on.
    for (INode* node : chain)
        c.mod->add_bone_node(node);
    c.mod->build_parent_list();
    for (int v = 0; v < static_cast<int>(m.verts.size()); v++) {
        float along = m.verts[static_cast<size_t>(v)].z / 10.0f;
        // The top ring gives along == bones, one past the last index, hence the clamp. Lower down,
        // z = 12 on several bones gives lo = 1 and f = 0.2: 0.8 on bone 1 and 0.2 on bone 2.
        int lo = std::min(static_cast<int>(along), bones - 1);
        float f = std::min(along - static_cast<float>(lo), 1.0f);
        c.mod->set_vertex_weight(v, lo, 1.0f - f > 0.0f ? 1.0f - f : 0.0f);
        if (lo + 1 < bones && f > 0.0f)
            c.mod->set_vertex_weight(v, lo + 1, f);
    }
    return c;
}

character on_scene_body(const char* scene, const std::vector<std::string>& bones, bool open_panels,
                        std::string* error)
{
    character c;
    if (!max_host::load_scene_text(scene, nullptr, error))
        return c;
    Interface* ip = GetCOREInterface();
    c.mesh = ip->GetINodeByName("body");
    if (!c.mesh) {
        *error = "the scene has no node body";
        return c;
    }
    // Kept out of c until each step has passed, so an early return leaves c.mod null even though
    // the modifier is already on the node.
    auto* mod = new Skinwright();
    max_host::add_modifier(c.mesh, mod);
    max_host::select(c.mesh);
    if (open_panels)
        mod->BeginEditParams(ip, 0, nullptr);
    c.mesh->EvalWorldState(0);
    for (size_t i = 0; i < bones.size(); i++) {
        // Callers set weights by position in the list, so a bone that gets another index, or -1
        // when refused, ends the setup.
        if (mod->add_bone_node(ip->GetINodeByName(bones[i].c_str())) != static_cast<int>(i)) {
            *error = "bone " + bones[i] + " was not added in its place";
            return c;
        }
    }
    mod->build_parent_list();
    c.mod = mod;
    return c;
}

std::vector<uint8_t> qcm_bytes(character& c)
{
    byte_writer out;
    if (!qcm_build_file(c.mod, out))
        return {};
    return out.data();
}

std::vector<uint8_t> chunk_bytes(character& c)
{
    ISave isave;
    // Dereferences c.mod, so check it first after on_scene_body.
    c.mod->Save(&isave);
    return isave.bytes();
}

} // namespace skin_sample

// The small writers: lights (ALGT), space warps (WARP), particle systems (PART),
// dummies (DMMY), the camera (CMRA), the material modifier (MMOD) and spline
// chains (CHNE).
#include "tools/effectwright/effectwright.h"

#include <cmath>
#include <cstring>

namespace {

bool save_parent_of(INode* node)
{
    return qfx_has_line(qfx_property_lines(node), "save-parent");
}

Point3 position_of(const Matrix3& m)
{
    Point3 p = m.GetTrans();
    qfx_convert_point(p);
    return p;
}

// The same five floats serve the header state and each sample. The attenuation end is a length and
// is converted; intensity and colour go out unscaled.
void write_light_state(qfx_file& f, const LightState& ls)
{
    float atten = ls.attenEnd;
    qfx_convert_length(atten);
    f.f32(atten);
    f.f32(ls.intens);
    f.f32(ls.color.r);
    f.f32(ls.color.g);
    f.f32(ls.color.b);
}

// A missing parameter block reads as 0, so the writers can pass a null block without testing it.
float param_float(IParamBlock* pb, int id, TimeValue t)
{
    float v = 0.0f;
    Interval valid = FOREVER;
    if (pb)
        pb->GetValue(id, t, v, valid);
    return v;
}

int param_int(IParamBlock* pb, int id, TimeValue t)
{
    int v = 0;
    Interval valid = FOREVER;
    if (pb)
        pb->GetValue(id, t, v, valid);
    return v;
}

// Samples at 15 per second over the animation range: t = start + i x 320. Every
// writer counts its samples from the range's start, the effect's frame 0.
int range_samples()
{
    // The extra one includes the end of the range: 3200 ticks give 11 samples, the last at 3200.
    return (qfx_range_end - qfx_range_start) / QFX_TICKS_PER_SAMPLE + 1;
}

} // namespace

// Lights ---------------------------------------------------------------------------------------

bool qfx_write_light(INode* node, qfx_file& f, Interface* ip, qfx_counts& counts)
{
    bool save_parent = save_parent_of(node);
    int samples = range_samples();
    TimeValue now = ip->GetTime();
    auto* light = static_cast<LightObject*>(node->EvalWorldState(now, TRUE).obj);
    LightState ls;
    Interval valid = FOREVER;
    // The tests must stay in this order: the object may be null, and EvalLightState may be called
    // only once the superclass shows that it is a light.
    if (!light || light->SuperClassID() != LIGHT_CLASS_ID || light->EvalLightState(now, valid, &ls) != REF_SUCCEED) {
        qfx_node_error(node, "Could not evaluate this light.  Skipping.");
        return false;
    }
    // A warning that returns false drops the light. These questions come before the chunk is
    // opened, so no rewind is needed.
    if (ls.type == AMBIENT_LGT && !qfx_node_warning(node, "This light is ambient.  Is this correct?"))
        return false;
    if (ls.useNearAtten && !qfx_node_warning(node, "This light has near attenuation. These values will be ignored."))
        return false;
    if (ls.type == SPOT_LGT && ls.shape == 0 &&
        !qfx_node_warning(node, "This light is a rectangle spot.  It will be treated as a circle."))
        return false;
    if (ls.overshoot && !qfx_node_warning(node, "This light has overshoot. This value will be ignored."))
        return false;

    size_t chunk = f.begin_chunk("ALGT");
    qfx_write_names(f, node);
    f.u8(save_parent ? 1 : 0);
    // The header holds the state at the host's current time, which need not be the start of the
    // range. The samples follow separately.
    f.point(position_of(qfx_node_tm(node, now, save_parent)));
    write_light_state(f, ls);
    f.u8(ls.on ? 1 : 0);
    f.u32(static_cast<uint32_t>(samples));
    for (int i = 0; i < samples; i++) {
        TimeValue t = qfx_range_start + i * QFX_TICKS_PER_SAMPLE;
        auto* o = static_cast<LightObject*>(node->EvalWorldState(t, TRUE).obj);
        LightState s;
        // The object is evaluated anew for each sample and can fail at a later time, so the chunk
        // already begun has to be taken back.
        if (!o || o->SuperClassID() != LIGHT_CLASS_ID || o->EvalLightState(t, valid, &s) != REF_SUCCEED) {
            f.rewind(chunk);
            qfx_node_error(node, "Could not evaluate this light.  Skipping.");
            return false;
        }
        f.point(position_of(qfx_node_tm(node, t, save_parent)));
        write_light_state(f, s);
        f.u8(s.on ? 1 : 0);
    }
    f.end_chunk(chunk);
    counts.add(qfx_counts::lights, 1);
    counts.add(qfx_counts::light_samples, static_cast<uint32_t>(samples));
    return true;
}

// Space warps ------------------------------------------------------------------------------------

bool qfx_write_warp(INode* node, qfx_file& f, Interface* ip, qfx_counts& counts)
{
    // An object or block that is missing does not stop the writer; the parameters then read as 0.
    Object* o = node->EvalWorldState(ip->GetTime(), TRUE).obj;
    IParamBlock* pb = o ? o->GetParamBlock() : nullptr;
    int samples = range_samples();
    // Noted with both node and name, so that qfx_write_particles can tell a warp already written
    // from another one with the same name.
    qfx_written_warps.insert(qfx_written_warps.begin(), { node, node->GetName() });
    size_t chunk = f.begin_chunk("WARP");
    qfx_write_names(f, node);
    f.u32(static_cast<uint32_t>(param_int(pb, 2, ip->GetTime())));
    f.u32(static_cast<uint32_t>(samples));
    // From inches per tick squared to metres per second squared, at 4800 ticks per second: 0.0254
    // * 4800 * 4800 = 585216.
    const float accel = 0.0254f * 4800.0f * 4800.0f;
    for (int i = 0; i < samples; i++) {
        TimeValue t = qfx_range_start + i * QFX_TICKS_PER_SAMPLE;
        Object* ot = node->EvalWorldState(t, TRUE).obj;
        // Falls back to the block of the current time when the object cannot be evaluated at this
        // sample.
        IParamBlock* p = ot ? ot->GetParamBlock() : pb;
        // Warps use the object matrix directly; save-parent has no effect on them.
        qfx_write_pose(f, node->GetObjectTM(t));
        f.f32(param_float(p, 0, t) * accel);
        // Divided where lengths are multiplied, because this value counts per unit of length:
        // 0.0254 per inch is 1 per metre.
        f.f32(param_float(p, 1, t) / 0.0254f);
        f.f32(param_float(p, 4, t) * accel);
        f.f32(param_float(p, 5, t));
        f.f32(param_float(p, 6, t));
    }
    f.end_chunk(chunk);
    counts.add(qfx_counts::warps, 1);
    counts.add(qfx_counts::warp_samples, static_cast<uint32_t>(samples));
    return true;
}

// Particle systems ---------------------------------------------------------------------------------

bool qfx_write_particles(INode* node, qfx_file& f, Interface* ip, qfx_counts& counts)
{
    // A node of another class is turned down without a message.
    Object* o = node->EvalWorldState(ip->GetTime(), TRUE).obj;
    if (!o || o->ClassID() != QFX_PARTICLE_CLASS_ID)
        return false;
    IParamBlock* pb = o->GetParamBlock();
    int samples = range_samples();
    bool save_parent = save_parent_of(node);

    // Bound warps: each has its WARP chunk before this PART chunk.
    std::vector<INode*> warps;
    for (int i = 0; i < node->NumBoundWarps(); i++)
        if (INode* w = node->GetBoundWarp(i))
            warps.push_back(w);
    // Counts the warps that exist; empty bindings were left out above.
    if (warps.size() > 3) {
        qfx_node_error(node, "This particle system is bound to more than 3 space warps!");
        return false;
    }
    // Writes missing warps first, since the PART chunk refers to them by name and chunks must not
    // nest. A warp written here stays in the file even if a later check refuses the particle
    // system.
    for (INode* w : warps) {
        if (std::strlen(w->GetName()) > QFX_MAX_NAME) {
            qfx_node_errorf(w, "Name is too long! (more than %zu characters)", QFX_MAX_NAME);
            return false;
        }
        bool found = false;
        for (const qfx_written_warp& e : qfx_written_warps) {
            // The node is compared before the name: the same node means the warp is already
            // written, while another node with the same name would make the reference ambiguous.
            if (e.node == w) {
                found = true;
                break;
            }
            if (e.name == w->GetName()) {
                qfx_node_error(w, "Duplicate spacewarp name!");
                return false;
            }
        }
        if (!found && !qfx_write_warp(w, f, ip, counts))
            return false;
    }

    // Material.
    Mtl* mtl = node->GetMtl();
    std::string name;
    if (!mtl) {
        qfx_node_error(node, "This particle system doesn't have a material!");
        return false;
    }
    // A particle system has one material, so a multi-material is refused.
    ULONG a = mtl->ClassID().PartA();
    if (a != StdMat.PartA() && a != QStdMat.PartA()) {
        qfx_node_error(node, "Particle has unhandled material type");
        return false;
    }
    int r = qfx_collect_material(mtl, &name);
    // Unlike a mesh, which can leave faces without a material, a particle system needs a valid
    // file id and is refused.
    if (r == QFX_MTL_UNUSABLE) {
        qfx_node_error(node, "This particle system doesn't have a material!");
        return false;
    }
    if (r != QFX_MTL_OK) {
        qfx_material_failure(node, r, name, "Object material is not StdMat or QStdMat!");
        return false;
    }
    // The lookup cannot fail here, because a successful collect has put the material in the table.
    const qfx_material& entry = qfx_material_entry(qfx_find_material(mtl));

    // Settings that are written once are taken at the start of the range; an animation of them is
    // not followed.
    TimeValue s = qfx_range_start;
    float shrink_birth = param_float(pb, 17, s), shrink_death = param_float(pb, 18, s);
    float fade_birth = param_float(pb, 21, s), fade_death = param_float(pb, 22, s);
    if (shrink_birth > shrink_death) {
        qfx_node_error(node, "Shrink at birth is greater than shrink at death!");
        return false;
    }
    if (fade_birth > fade_death) {
        qfx_node_error(node, "Fade at birth is greater than fade at death!");
        return false;
    }
    uint32_t flags = 0;
    int facing = param_int(pb, 5, s);
    // This flag also announces one more float in the header, written further down.
    if (facing == 0)
        flags |= 0x100;
    if (param_int(pb, 14, s))
        flags |= 0x2;
    if (param_int(pb, 16, s))
        flags |= 0x4;
    if (param_int(pb, 19, s))
        flags |= 0x8;
    if (param_int(pb, 20, s))
        flags |= 0x10;
    if (param_int(pb, 23, s))
        flags |= 0x20;
    // Kind 2 is a plain colour without a bitmap, which is accepted just for particles that do not
    // face the viewer.
    if (facing != 0 && entry.kind == 2) {
        qfx_node_error(node, "Material for facing particles must have a bitmap!");
        return false;
    }
    int p0 = param_int(pb, 0, s), p7 = param_int(pb, 7, s);
    // Both limits are allowed, so 0 particles pass.
    if (p0 < 0 || p0 > QFX_MAX_PARTICLES) {
        qfx_node_errorf(node, "Particle count %d is outside 0 to %d!", p0, QFX_MAX_PARTICLES);
        return false;
    }
    bool rate_from_counts = param_int(pb, 12, s) != 0;

    size_t chunk = f.begin_chunk("PART");
    qfx_write_names(f, node);
    f.u8(save_parent ? 1 : 0);
    f.u32(flags);
    f.u32(static_cast<uint32_t>(warps.size()));
    for (INode* w : warps)
        f.text(w->GetName());
    // The engine counts effect frames from the start of the exported range.
    f.u32(0);
    f.u32(static_cast<uint32_t>(samples));
    f.i32(entry.file_id);
    f.i32(p0);
    // Turns ticks into steps of a fifteenth of a second: 1600 becomes 5, and a remainder is
    // dropped.
    f.i32(param_int(pb, 6, s) / 320);
    f.i32(p7);
    f.f32(param_float(pb, 15, s));
    f.i32(param_int(pb, 13, s));
    f.f32(shrink_birth);
    f.f32(shrink_death);
    f.f32(fade_birth);
    f.f32(fade_death);
    // A reader has to test 0x100 in the flags to know whether this value is present before the
    // samples.
    if (flags & 0x100)
        f.f32(param_float(pb, 24, s));
    for (int i = 0; i < samples; i++) {
        TimeValue t = qfx_range_start + i * QFX_TICKS_PER_SAMPLE;
        Object* ot = node->EvalWorldState(t, TRUE).obj;
        IParamBlock* p = ot ? ot->GetParamBlock() : pb;
        qfx_write_pose(f, qfx_node_tm(node, t, save_parent));
        // The order of these parameter ids is the order of the values in the file, so it must not
        // be sorted.
        static const int sampled[5] = { 8, 9, 2, 3, 4 };
        for (int id : sampled)
            f.f32(param_float(p, id, t) * 0.0254f);
        // With derived rates each sample repeats the same quotient, for example 200 / 40 = 5, and
        // a zero divisor gives 0. Otherwise the rate is read at the sample's time and may change.
        float rate = rate_from_counts ? (p7 != 0 ? static_cast<float>(p0) / static_cast<float>(p7) : 0.0f)
                                      : param_float(p, 11, t);
        f.f32(rate);
    }
    f.end_chunk(chunk);
    counts.add(qfx_counts::particles, 1);
    counts.add(qfx_counts::particle_samples, static_cast<uint32_t>(samples));
    return true;
}

// Dummies, the camera, the material modifier ----------------------------------------------------------

bool qfx_write_dummy(INode* node, qfx_file& f, Interface* ip, qfx_counts& counts)
{
    bool save_parent = save_parent_of(node);
    // The limit is tested before the chunk opens, so a range that is too long leaves nothing in
    // the file.
    if (!qfx_check_samples(node, qfx_range_start, qfx_range_end, QFX_TICKS_PER_SAMPLE, QFX_MAX_DUMMY_SAMPLES))
        return false;
    int samples = range_samples();
    size_t chunk = f.begin_chunk("DMMY");
    qfx_write_names(f, node);
    f.u8(save_parent ? 1 : 0);
    // A pose at the host's current time comes ahead of the count and is not one of the samples.
    qfx_write_pose(f, qfx_node_tm(node, ip->GetTime(), save_parent));
    f.u32(static_cast<uint32_t>(samples));
    for (int i = 0; i < samples; i++)
        qfx_write_pose(f, qfx_node_tm(node, qfx_range_start + i * QFX_TICKS_PER_SAMPLE, save_parent));
    f.end_chunk(chunk);
    counts.add(qfx_counts::dummies, 1);
    counts.add(qfx_counts::dummy_samples, static_cast<uint32_t>(samples));
    return true;
}

// Writes the camera's poses relative to where it stands at the start of the stretch. The rate must
// not be zero, nor so high that the step becomes zero.
bool qfx_write_camera(INode* node, qfx_file& f, Interface*, Interval stretch, int rate, qfx_counts& counts)
{
    int step = static_cast<int>(4800.0 / rate);
    // Frames are counted from the start of the exported range, as the effect plays.
    int a = (stretch.Start() - qfx_range_start) / step, b = (stretch.End() - qfx_range_start) / step;
    // Multiplying by the inverse makes the pose at the start of the stretch the identity. If the
    // stretch starts between two frames, the first written pose differs slightly from it: with a
    // step of 320 and a start at 3300, frame 10 is sampled at 3200.
    Matrix3 inverse_start = Inverse(node->GetObjTMAfterWSM(stretch.Start()));
    size_t chunk = f.begin_chunk("CMRA");
    qfx_write_names(f, node);
    f.i32(a);
    f.i32(b);
    // Both end frames are written, hence the b - a + 1 in the count.
    for (int i = a; i <= b; i++)
        qfx_write_pose(f, inverse_start * node->GetObjTMAfterWSM(qfx_range_start + i * step));
    f.end_chunk(chunk);
    counts.add(qfx_counts::cameras, 1);
    counts.add(qfx_counts::camera_samples, static_cast<uint32_t>(b - a + 1));
    return true;
}

// The chunk refers to a material by id and carries neither a node name nor samples.
bool qfx_write_material_modifier(INode* node, qfx_file& f, Interface*)
{
    for (const std::string& line : qfx_property_lines(node))
        if (line.compare(0, 3, "fps") == 0) {
            int fps = 0;
            node->GetUserPropInt("fps", fps);
            if (!qfx_check_fps(node, fps))
                return false;
        }
    Mtl* mtl = node->GetMtl();
    if (!mtl) {
        qfx_node_error(node, "Material modifier doesn't have a material!");
        return false;
    }
    ULONG a = mtl->ClassID().PartA();
    if (a != StdMat.PartA() && a != QStdMat.PartA()) {
        qfx_node_error(node, "Material modifier has unhandled material type");
        return false;
    }
    std::string name;
    int r = qfx_collect_material(mtl, &name);
    if (r == QFX_MTL_UNUSABLE) {
        qfx_node_error(node, "Material modifier doesn't have a material!");
        return false;
    }
    if (r != QFX_MTL_OK) {
        qfx_material_failure(node, r, name, "Object material is not StdMat or QStdMat!");
        return false;
    }
    size_t chunk = f.begin_chunk("MMOD");
    // The table index leads to the entry, whose file_id is what other chunks use; writing the
    // index itself would be wrong as soon as a refused material precedes it.
    f.i32(qfx_material_entry(qfx_find_material(mtl)).file_id);
    f.end_chunk(chunk);
    return true;
}

// Spline chains ---------------------------------------------------------------------------------------

bool qfx_write_chain(INode* node, qfx_file& f, Interface* ip, qfx_counts& counts)
{
    // The defaults belong together, 4800 / 15 = 320, and a rate given in the properties replaces
    // both.
    int step = 320, fps = 15;
    std::string glow;
    float width = 0.0f;
    bool save_parent = false;
    uint32_t flags = 0;
    for (const std::string& line : qfx_property_lines(node)) {
        if (line.compare(0, 3, "fps") == 0) {
            node->GetUserPropInt("fps", fps);
            if (!qfx_check_fps(node, fps))
                return false;
            // Follows the check of the rate, which has to come before this division.
            step = static_cast<int>(4800.0 / fps);
        } else if (line.compare(0, 4, "glow") == 0) {
            if (!node->GetUserPropString("glow", glow)) {
                qfx_node_error(node, "No glow name for this object!");
                return false;
            }
            if (!glow.empty() && !qfx_known_image_kind(glow)) {
                qfx_node_errorf(node, "Bitmap %s is of no image kind the engine reads (.tga, .pcx, .qbm, .qaf, .m2v)!",
                                glow.c_str());
                return false;
            }
        } else if (line == "save-parent") {
            save_parent = true;
        } else if (line.compare(0, 5, "width") == 0) {
            if (!node->GetUserPropFloat("width", width)) {
                qfx_node_error(node, "No width for this object!");
                return false;
            }
        } else {
            // Keywords must match the whole line, and a line that matches none is ignored.
            for (const keyword_flag& k : qfx_chain_keywords)
                if (line == k.keyword)
                    flags |= k.flag;
        }
    }
    TimeValue start = qfx_range_start, end = qfx_range_end;
    if (!qfx_check_samples(node, start, end, step))
        return false;
    int frames = (end - start) / step + 1;
    auto* shape = static_cast<ShapeObject*>(node->EvalWorldState(ip->GetTime(), TRUE).obj);
    if (!shape || shape->SuperClassID() != SHAPE_CLASS_ID)
        return false;
    if (shape->NumberOfCurves() > 1) {
        qfx_node_error(node, "This spline object has multiple curves.  Skipping.");
        return false;
    }
    // Only an open curve has one point more than it has pieces, which the count below relies on.
    if (shape->CurveClosed(0, 0)) {
        qfx_node_error(node, "This spline object is closed.  Can't process. Skipping.");
        return false;
    }
    // Three pieces have four points.
    int n = shape->NumberOfPieces(0, 0) + 1;
    if (n < 2) {
        qfx_node_error(node, "This spline object has less than two verts.  Skipping.");
        return false;
    }
    // Flag 0x4 means that the points are written for each sample with the object matrix applied,
    // as for meshes.
    const bool morph = (flags & 0x4) != 0;
    qfx_motion motion;
    if (!qfx_prepare_motion(node, start, end, morph, &motion))
        return false;

    size_t chunk = f.begin_chunk("CHNE");
    qfx_write_names(f, node);
    f.u8(save_parent ? 1 : 0);
    f.u32(static_cast<uint32_t>(n));
    f.f32(width);
    f.text(glow.c_str());
    f.u32(flags);
    f.u32(static_cast<uint32_t>(fps));
    // Times from the start of the exported range, as mesh objects have them.
    f.f32(0.0f);
    f.f32(static_cast<float>(end - start) / 4800.0f);
    f.u32(static_cast<uint32_t>(frames));
    f.u8(motion.keyed ? 1 : 0);
    std::vector<Point3> points(static_cast<size_t>(n));
    for (int k = 0; k < frames; k++) {
        TimeValue t = start + k * step;
        if (morph || k == 0) {
            auto* s = static_cast<ShapeObject*>(node->EvalWorldState(t, TRUE).obj);
            // The number of points stands once in the header, so a sample with another number
            // cannot be stored.
            if (!s || s->SuperClassID() != SHAPE_CLASS_ID || s->NumberOfPieces(t, 0) + 1 != n) {
                f.rewind(chunk);
                qfx_node_error(node, "This object can't be morphed!");
                return false;
            }
            Matrix3 tm = qfx_object_tm(node, t, save_parent);
            Point3 centre;
            for (int i = 0; i < n; i++) {
                // Each point is the start of its piece, except the last, which is the end of the
                // last piece. With 4 points, points 0 to 2 start pieces 0 to 2, and point 3 is
                // piece 2 at 1.0.
                Point3 p = i < n - 1 ? s->InterpPiece3D(t, 0, i, 0.0f) : s->InterpPiece3D(t, 0, n - 2, 1.0f);
                if (morph)
                    p = p * tm;
                qfx_convert_point(p);
                points[static_cast<size_t>(i)] = p;
                centre += p;
            }
            // The centre is the average of the points, not the middle of their box as for mesh
            // objects.
            qfx_write_vertex_block(f, points, centre * (1.0f / static_cast<float>(n)));
        }
        if (!morph && !motion.keyed)
            qfx_write_sampled_transform(f, node, t, save_parent);
        // One byte per sample, since a chain covers the whole range instead of one visible
        // stretch. Partly visible counts as hidden: 0.99 gives 0.
        f.u8(node->GetVisibility(t) == 1.0f ? 1 : 0);
    }
    // Keyed motion follows the last sample, as the byte in the header announced.
    if (motion.keyed)
        qfx_write_transform_part(f, node, start, end, save_parent, counts);
    f.end_chunk(chunk);
    // Chains share these totals with mesh objects.
    counts.add(qfx_counts::objects, 1);
    counts.add(qfx_counts::object_samples, static_cast<uint32_t>(frames));
    if (!morph && !motion.keyed)
        counts.add(qfx_counts::transform_samples, static_cast<uint32_t>(frames));
    return true;
}

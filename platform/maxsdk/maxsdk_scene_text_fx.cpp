// The scene text's directives for effect scenes (the README lists them): morphing
// meshes, shapes, lights, space warps, particle systems, selection sets and the
// animation and maps of materials.
#include "platform/maxsdk/maxsdk_internal.h"

#include <cerrno>
#include <cmath>
#include <algorithm>
#include <cstdlib>

namespace {

// Carries out one line of scene text at a time, already split into words, against the context's
// current node and its node and material tables. The entry point at the end picks a branch by the
// first word and answers whether the word belongs here; a failure travels separately, in the error
// string. An object line must come first, since morph_target, spline, light and parameter lines
// fetch the object it set on the node and refuse one of the wrong class. Arguments are checked
// before the scene is changed.
bool floats(const std::vector<std::string>& t, size_t first, size_t n, float* out)
{
    // Only a shortage fails here; surplus words pass, so callers that want an exact count test it
    // themselves.
    if (t.size() < first + n)
        return false;
    // A word that does not parse leaves the earlier elements of out already written, so out is
    // only meaningful after true.
    for (size_t i = 0; i < n; i++)
        if (!parse_float(t[first + i], &out[i]))
            return false;
    return true;
}

Mtl* material(const scene_text_context& ctx, const std::string& name)
{
    auto it = ctx.materials->find(name);
    return it == ctx.materials->end() ? nullptr : it->second;
}

INode* node(const scene_text_context& ctx, const std::string& name)
{
    auto it = ctx.nodes->find(name);
    return it == ctx.nodes->end() ? nullptr : it->second;
}

// light [at <tick>] <omni|spot|directional|ambient> r g b intensity atten_end [off]
//       [near] [rectangle] [overshoot]
std::string light_state(const scene_text_context& ctx, const std::vector<std::string>& t)
{
    // One null test covers a missing node, a node without an object and an object of another
    // class, because dynamic_cast of null gives null.
    auto* light = ctx.node ? dynamic_cast<LightObject*>(ctx.node->GetObjectRef()) : nullptr;
    if (!light)
        return "light outside a light object";
    // Index of the type word: 1 normally, 3 after "at <tick>". The five numbers start at i + 1 and
    // the settings at i + 6, so in "light at 160 omni 1 1 1 2 200 off" i is 3 and "off" is word 9.
    size_t i = 1;
    int tick = 0;
    bool keyed = false;
    if (t.size() > 2 && t[1] == "at") {
        if (!parse_int(t[2], &tick))
            return "light at needs a tick";
        keyed = true;
        i = 3;
    }
    // The index found here is cast straight to LightType, so the order of the names must follow
    // the values of that enumeration.
    static const char* const types[] = { "omni", "spot", "directional", "ambient" };
    LightState s;
    int type = -1;
    for (int k = 0; k < 4; k++)
        if (t.size() > i && t[i] == types[k])
            type = k;
    float f[5];
    if (type < 0 || !floats(t, i + 1, 5, f))
        return "light needs a type, a colour, an intensity and an attenuation end";
    s.type = static_cast<LightType>(type);
    s.color = { f[0], f[1], f[2] };
    s.intens = f[3];
    s.attenEnd = f[4];
    // Settings may come in any order. They go into the local state, so an unknown word returns
    // before the light is touched.
    for (size_t k = i + 6; k < t.size(); k++) {
        if (t[k] == "off")
            s.on = FALSE;
        else if (t[k] == "near")
            s.useNearAtten = TRUE;
        else if (t[k] == "rectangle")
            s.shape = 0;
        else if (t[k] == "overshoot")
            s.overshoot = TRUE;
        else
            return "unknown light setting " + t[k];
    }
    // The state was built from LightState's defaults, not from the light's present state, so a
    // setting left out of this line goes back to its default.
    if (keyed)
        light->add_key(tick, s);
    else
        light->set_state(s);
    return {};
}

// Creates the object named by the second word and sets it on the current node. An unknown kind
// clears handled and gives no error, which lets the caller report the line as not its own.
std::string object(const scene_text_context& ctx, const std::vector<std::string>& t, bool* handled)
{
    *handled = true;
    const std::string& kind = t[1];
    Object* o = nullptr;
    // The limit counts every word, including "object" and the kind: "object warp planar 1 0 2 3 4"
    // has the full 8.
    size_t most = kind == "shape" ? 3 : kind == "warp" ? 8 : 2;
    bool known = kind == "morph" || kind == "shape" || kind == "light" || kind == "warp" || kind == "particles";
    if (known && (t.size() > most || (kind == "shape" && t.size() == 3 && t[2] != "closed"))) {
        *handled = true;
        return "object " + kind + (kind == "shape" ? " takes only closed after it" : " takes fewer values");
    }
    if (kind == "morph") {
        o = new MorphObject();
    } else if (kind == "shape") {
        auto* s = new ShapeObject();
        // The first curve is opened at once, so spline_point works without a spline_curve line
        // before it.
        s->add_curve(t.size() > 2 && t[2] == "closed");
        o = s;
    } else if (kind == "light") {
        o = new LightObject();
    } else if (kind == "warp") {
        // object warp <planar|spherical> strength decay [noise frequency scale]
        float f[5] = {};
        // The noise values come as a group of three or not at all: with 6 or 7 words the second
        // floats call runs short and fails. Without them f[2] to f[4] keep their zeros. The test
        // precedes the creation, so a bad line leaves no object to delete.
        if (t.size() < 5 || (t[2] != "planar" && t[2] != "spherical") || !floats(t, 3, 2, f) ||
            (t.size() > 5 && !floats(t, 5, 3, f + 2)))
            return "warp needs planar or spherical, a strength and a decay (and noise strength, frequency, scale)";
        o = CreatePlainObject(WSM_OBJECT_SUPER_CLASS_ID, FORCE_WARP_CLASS_ID);
        IParamBlock* pb = o->GetParamBlock();
        pb->SetValue(0, f[0]);
        pb->SetValue(1, f[1]);
        pb->SetValue(2, t[2] == "planar" ? 0 : 1);
        pb->SetValue(4, f[2]);
        pb->SetValue(5, f[3]);
        pb->SetValue(6, f[4]);
    } else if (kind == "particles") {
        o = CreatePlainObject(GEOMOBJECT_CLASS_ID, EFFECT_PARTICLE_CLASS_ID);
    } else {
        *handled = false;
        return {};
    }
    // Until SetObjectRef is called nothing else holds the new object, so this exit has to delete
    // it.
    if (!ctx.node) {
        delete o;
        return "object outside a node";
    }
    ctx.node->SetObjectRef(o);
    return {};
}

} // namespace

// Returns true when the first word is a directive of this group, even if it failed, so the caller
// must look at error too. Needs at least one word in t, and an empty error on entry, because
// several branches go on only while it is empty.
bool scene_text_fx_directive(const scene_text_context& ctx, const std::vector<std::string>& t, std::string* error)
{
    const std::string& d = t[0];
    std::string& e = *error;
    float f[4];
    // A bare "object" skips this branch, matches nothing below and returns false.
    if (d == "object" && t.size() >= 2) {
        bool handled = false;
        e = object(ctx, t, &handled);
        return handled;
    }
    if (d == "morph_target") {
        // morph_target <tick> x y z ... (one position per vertex of the mesh)
        auto* m = ctx.node ? dynamic_cast<MorphObject*>(ctx.node->GetObjectRef()) : nullptr;
        int tick = 0;
        // After the directive and the tick the words must form whole triples: "morph_target 160 0
        // 0 0 1 0 0" has 8 words, so 6 coordinates and 2 vertices. Whether that suits the mesh is
        // left to add_target.
        if (!m)
            e = "morph_target outside a morph object";
        else if (t.size() < 2 || !parse_int(t[1], &tick) || (t.size() - 2) % 3 != 0)
            e = "morph_target needs a tick and x y z per vertex";
        else {
            std::vector<Point3> verts;
            for (size_t i = 2; i + 2 < t.size() && e.empty(); i += 3) {
                if (!floats(t, i, 3, f))
                    e = "morph_target needs numbers";
                verts.push_back({ f[0], f[1], f[2] });
            }
            // A number that failed to parse has set the error, so an incomplete list never reaches
            // the morph object.
            if (e.empty() && !m->add_target(tick, verts))
                e = "morph_target needs one position per vertex of the mesh";
        }
        return true;
    }
    // Points go to the curve added last, so a spline_curve line decides where the spline_point
    // lines after it land.
    if (d == "spline_point" || d == "spline_curve") {
        auto* s = ctx.node ? dynamic_cast<ShapeObject*>(ctx.node->GetObjectRef()) : nullptr;
        if (!s)
            e = d + " outside a shape object";
        else if (d == "spline_curve" && (t.size() > 2 || (t.size() == 2 && t[1] != "closed")))
            e = "spline_curve takes only closed after it";
        else if (d == "spline_curve")
            s->add_curve(t.size() > 1 && t[1] == "closed");
        else if (t.size() != 4 || !floats(t, 1, 3, f))
            e = "spline_point needs three numbers";
        else
            s->add_point(s->NumberOfCurves() - 1, { f[0], f[1], f[2] });
        return true;
    }
    if (d == "light") {
        e = light_state(ctx, t);
        return true;
    }
    // The two directives differ in the type handed to SetValue, an int for iparam and a float for
    // fparam. A value that does not parse falls through to the last error.
    if (d == "iparam" || d == "fparam") {
        // iparam <id> <integer>, fparam <id> <number>: the object's parameter block
        int id = 0, v = 0;
        Object* o = ctx.node ? ctx.node->GetObjectRef() : nullptr;
        if (!o)
            e = d + " outside an object";
        else if (t.size() != 3 || !parse_int(t[1], &id) || id < 0 || id > 255)
            e = d + " needs a parameter number and a value";
        else if (d == "iparam" && parse_int(t[2], &v))
            o->GetParamBlock()->SetValue(id, v);
        else if (d == "fparam" && parse_float(t[2], &f[0]))
            o->GetParamBlock()->SetValue(id, f[0]);
        else
            e = d + " needs a value";
        return true;
    }
    if (d == "bind") {
        // Null stands for both a wrong word count and an unknown name; the two share one message
        // below.
        INode* warp = t.size() == 2 ? node(ctx, t[1]) : nullptr;
        if (!ctx.node)
            e = "bind outside a node";
        else if (!warp)
            e = "bind needs a known space-warp node";
        else
            ctx.node->bind_warp(warp);
        return true;
    }
    if (d == "selset") {
        // selset <name> <node>...
        std::vector<INode*> members;
        if (t.size() < 2)
            e = "selset needs a name";
        // The first unknown name stops the loop, and the set is then not added at all. A name
        // without nodes passes and adds an empty set.
        for (size_t i = 2; i < t.size() && e.empty(); i++) {
            INode* n = node(ctx, t[i]);
            if (!n)
                e = "unknown node " + t[i];
            members.push_back(n);
        }
        if (e.empty())
            max_host::add_named_set(t[1].c_str(), members);
        return true;
    }
    // These directives share the material lookup, with the material's name as the second word, so
    // each branch below can rely on m being valid.
    if (d == "diffuse" || d == "self_illum_key" || d == "opacity_key" || d == "two_map" || d == "playback") {
        Mtl* m = t.size() >= 2 ? material(ctx, t[1]) : nullptr;
        int tick = 0;
        if (!m) {
            e = d + " needs a known material";
        } else if (d == "diffuse") {
            if (t.size() != 5 || !floats(t, 2, 3, f))
                e = "diffuse needs a material and r g b";
            else
                m->SetDiffuse({ f[0], f[1], f[2] });
        } else if (d == "two_map") {
            // two_map <material> <bitmap or $original_map...> <bitmap...> <blend>
            if (t.size() != 5 || !parse_float(t[4], &f[0])) {
                e = "two_map needs a material, two maps and a blend";
            } else {
                auto* tex = static_cast<TwoMapTex*>(max_host::create_texmap(TWO_MAP_TEX_CLASS_ID, "two maps"));
                // Words 2 and 3 become sub-maps 0 and 1. The rfind from position 0 is a prefix
                // test, so any name that begins with $original_map takes the first path and the
                // others are opened as bitmaps.
                for (int i = 0; i < 2; i++) {
                    const std::string& name = t[2 + static_cast<size_t>(i)];
                    Texmap* sub = name.rfind("$original_map", 0) == 0
                                      ? max_host::create_texmap(Class_ID(0x1234, 0x5678), name.c_str())
                                      : max_host::create_bitmap(name.c_str());
                    tex->SetSubTexmap(i, sub);
                }
                tex->GetParamBlock()->SetValue(2, f[0]);
                m->SetSubTexmap(ID_DI, tex);
            }
        } else if (d == "playback") {
            // playback <material> <start tick> <rate> <end condition>: its diffuse bitmap
            Texmap* map = m->GetSubTexmap(ID_DI);
            int end = 0;
            // The class test is what makes the static_cast to BitmapTex below valid. All three
            // values are parsed before the first setter runs, so a bad line leaves the bitmap as
            // it was.
            if (!map || map->ClassID() != BMTEX_CLASS_ID)
                e = "playback needs a material with a diffuse bitmap";
            else if (t.size() != 5 || !parse_int(t[2], &tick) || !parse_float(t[3], &f[0]) || !parse_int(t[4], &end))
                e = "playback needs a start tick, a rate and an end condition";
            else {
                auto* b = static_cast<BitmapTex*>(map);
                b->SetStartTime(tick);
                b->SetPlaybackRate(f[0]);
                b->SetEndCondition(end);
            }
        } else if (t.size() != 4 || !parse_int(t[2], &tick) || !parse_float(t[3], &f[0])) {
            e = d + " needs a material, a tick and a value";
        } else {
            float_track& track = d == "opacity_key" ? m->opacity_track() : m->self_illum_track();
            track.keys.push_back({ tick, f[0] });
            // Key lines may arrive in any tick order; sorting after each one keeps the track
            // ordered. A second key at the same tick is added beside the first, not put in its
            // place.
            std::sort(track.keys.begin(), track.keys.end());
        }
        return true;
    }
    return false;
}

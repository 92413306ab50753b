// The text scene description that host programs and tests build scenes from (the
// README describes it): one directive a line, '#' starts a comment, a token with
// blanks is written in double quotes.
#include "platform/maxsdk/maxsdk.h"
#include "platform/maxsdk/maxsdk_internal.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>

namespace {

// Angles in the scene text are in degrees; both rotation directives and rotation keys multiply by
// this before calling Quat::from_axis_angle.
constexpr float DEG_TO_RAD = 3.14159265358979f / 180.0f;

// Cuts one line into tokens. Quotes and '#' have their special meaning only where a token starts,
// so a#b is one token of three characters, while a #b gives only a. A quoted token may be empty
// and still counts. Returns false only for a quote that is never closed, in which case tokens may
// hold part of the line.
bool split_line(const std::string& line, std::vector<std::string>* tokens)
{
    tokens->clear();
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        // A carriage return counts as a blank, so text with CRLF line ends parses like text with
        // plain newlines.
        if (c == ' ' || c == '\t' || c == '\r') {
            i++;
            continue;
        }
        if (c == '#')
            break;
        std::string token;
        if (c == '"') {
            size_t end = line.find('"', i + 1);
            if (end == std::string::npos)
                return false;
            token = line.substr(i + 1, end - i - 1);
            // Scanning resumes right behind the closing quote, with no blank required: "a b"c
            // gives the two tokens a b and c.
            i = end + 1;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                token += line[i++];
        }
        tokens->push_back(token);
    }
    return true;
}

// Parses a whole token as an unsigned number from 0 to max, both included. Base 0 lets strtoull
// pick the base from the prefix, so 0x10 is 16 and 010 is 8, unlike parse_int, which reads decimal
// only. out is written only on success.
bool parse_uint(const std::string& text, uint32_t* out, uint32_t max)
{
    // strtoull accepts a minus sign and wraps the value round, so signed text is turned away
    // before the call.
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // The end pointer must be at the terminator, which rejects trailing characters such as 12x.
    // ERANGE catches numbers too large even for unsigned long long, before the comparison with max
    // can mean anything.
    if (*end != '\0' || errno == ERANGE || v > max)
        return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// The node being described, with its transform kept as separate parts. A null node means that no
// node is open, and the directives that need one test for this.
struct node_build {
    INode* node = nullptr;
    Point3 position, scale{ 1, 1, 1 };
    Quat rotation;
    // Rebuilds the whole matrix from the stored parts each time one of them changes, so position,
    // rotation and scale may come in any order in the text and a repeated one replaces the earlier
    // value. The product order applies scale first, then rotation, then translation. The node must
    // not be null.
    void apply()
    {
        Matrix3 rot;
        rotation.MakeMatrix(rot);
        node->SetNodeTM(0, ScaleMatrix(scale) * rot * TransMatrix(position));
    }
};

// Runs the text line by line: run splits a line and directive dispatches it to the method for its
// first token. The methods share one convention: an empty string means success, anything else is
// the reason for failure. State carries over between lines in the current node and the two name
// tables, so a name must be defined on an earlier line than its use, and node settings, objects
// and keys apply to the node opened last.
class scene_parser {
public:
    // Stops at the first bad line and reports it with its number, counted from 1 and including
    // blank and comment lines. Lines before it have already taken effect and are not undone here.
    // Empty text succeeds. error may be null when the caller needs only the result.
    bool run(const std::string& text, max_host::scene_options* options, std::string* error)
    {
        size_t pos = 0;
        int line_no = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            // The last line may lack a newline; pos then becomes one past the size, which ends the
            // loop.
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(pos, end - pos);
            pos = end + 1;
            line_no++;
            std::vector<std::string> t;
            std::string why;
            // A line with no tokens, blank or comment only, leaves why empty and so passes without
            // reaching directive, which reads t[0] unchecked.
            if (!split_line(line, &t))
                why = "unclosed quote";
            else if (!t.empty())
                why = directive(t, line, options);
            if (!why.empty()) {
                if (error)
                    *error = "scene line " + std::to_string(line_no) + ": " + why;
                return false;
            }
        }
        return true;
    }

private:
    // The tables hold plain pointers and never delete what they point to. They live as long as the
    // parser, that is, for one load.
    std::map<std::string, Mtl*> materials_;
    std::map<std::string, INode*> nodes_;
    node_build current_;

    // Reads n numbers starting at token first. The size test makes it usable for optional
    // settings, where the numbers may be missing. On failure out may already hold some of the new
    // values, so callers must not rely on its old content.
    bool floats(const std::vector<std::string>& t, size_t first, size_t n, float* out)
    {
        if (t.size() < first + n)
            return false;
        for (size_t i = 0; i < n; i++)
            if (!parse_float(t[first + i], &out[i]))
                return false;
        return true;
    }

    // The node's track of a kind, made on its first key; null when the node already
    // has a track of another class there.
    Control* track(Control* have, Class_ID kind, BOOL (Control::*set)(Control*))
    {
        // The position and linear_position keys share the node's one position slot, so whichever
        // comes first fixes the class, and a key of the other kind then gets null here.
        if (have)
            return have->ClassID() == kind ? have : nullptr;
        // The new controller is installed through the setter passed in, which lets one function
        // serve the position, scale and rotation slots.
        Control* c = CreateController(kind);
        (current_.node->GetTMController()->*set)(c);
        return c;
    }

    // key position|linear_position|scale <tick> x y z [in x y z] [out x y z] [types <in> <out>]
    // key rotation <tick> ax ay az degrees [tcb t c b] [ease in out]
    // key visibility <tick> v [in f] [out f]
    std::string key(const std::vector<std::string>& t)
    {
        if (!current_.node)
            return "key outside a node";
        if (t.size() < 3)
            return "key needs a track and a tick";
        int tick = 0;
        if (!parse_int(t[2], &tick))
            return "bad key tick " + t[2];
        const std::string& kind = t[1];
        Control* tm = current_.node->GetTMController();
        float f[4];
        size_t i = 3;
        // Reads the optional settings from token i to the end of the line, for keys whose values
        // have width numbers. It advances the shared i and reuses the shared f as scratch space,
        // so the caller must set i and copy the key's value out of f first. Settings may come in
        // any order; a repeated one overwrites the earlier.
        auto tail = [&](size_t width, Point3* in, Point3* out, DWORD* flags) -> std::string {
            while (i < t.size()) {
                const std::string& w = t[i];
                // When the numbers are missing or malformed the test fails, and the word itself is
                // reported as an unknown setting.
                if ((w == "in" || w == "out") && floats(t, i + 1, width, f)) {
                    Point3 v(f[0], width > 1 ? f[1] : 0.0f, width > 1 ? f[2] : 0.0f);
                    *(w == "in" ? in : out) = v;
                    // Skips the word and its numbers: in 1 2 3 moves i by 4 with width 3, and in 1
                    // moves it by 2 with width 1.
                    i += 1 + width;
                } else if (w == "types" && i + 2 < t.size()) {
                    uint32_t a = 0, b = 0;
                    // The range check comes before the two types are packed into the flags, where
                    // in and out each have their own field.
                    if (!parse_uint(t[i + 1], &a, 6) || !parse_uint(t[i + 2], &b, 6))
                        return "tangent types are 0 to 6";
                    *flags = SetOutTanType(SetInTanType(*flags, static_cast<int>(a)), static_cast<int>(b));
                    i += 3;
                } else {
                    return "unknown key setting " + w;
                }
            }
            return {};
        };
        if (kind == "position" || kind == "linear_position" || kind == "scale") {
            if (!floats(t, 3, 3, f))
                return kind + " key needs three numbers";
            Point3 v(f[0], f[1], f[2]), in, out;
            DWORD flags = 0;
            // Tokens 0 to 5 are key, the kind, the tick and x y z, so optional settings start at
            // 6.
            i = 6;
            if (kind == "linear_position") {
                if (i < t.size())
                    return "a linear key has no tangents";
                Control* c = track(tm->GetPositionController(), LININTERP_POSITION_CLASS_ID,
                                   &Control::SetPositionController);
                if (!c)
                    return "the node's position track is of another kind";
                ILinPoint3Key k;
                k.time = tick;
                k.val = v;
                GetKeyControlInterface(c)->AppendKey(&k);
                return {};
            }
            // The settings are parsed before the track is fetched, so a line rejected here does
            // not leave an empty controller on the node.
            std::string why = tail(3, &in, &out, &flags);
            if (!why.empty())
                return why;
            bool pos = kind == "position";
            Control* c = pos ? track(tm->GetPositionController(), BEZIER_POSITION_CLASS_ID,
                                     &Control::SetPositionController)
                             : track(tm->GetScaleController(), BEZIER_SCALE_CLASS_ID, &Control::SetScaleController);
            if (!c)
                return "the node's position track is of another kind";
            // The position and scale key types differ but have the same field names, so a generic
            // lambda fills either one. The key is taken by value and AppendKey gets the address of
            // that local copy.
            auto append = [&](auto k) {
                k.time = tick;
                k.flags = flags;
                k.val = v;
                k.intan = in;
                k.outtan = out;
                GetKeyControlInterface(c)->AppendKey(&k);
            };
            if (pos)
                append(IBezPoint3Key());
            else
                append(IBezScaleKey());
            return {};
        }
        if (kind == "rotation") {
            if (!floats(t, 3, 4, f))
                return "rotation key needs an axis and an angle in degrees";
            // A zero vector has no direction to rotate about, so it is refused before the
            // quaternion is built.
            if (LengthSquared(Point3(f[0], f[1], f[2])) == 0.0f)
                return "rotation key needs a non-zero axis";
            ITCBRotKey k;
            k.time = tick;
            // The value must be computed before the loop below, because tcb and ease read their
            // numbers into the same f.
            k.val = Quat::from_axis_angle(Point3(f[0], f[1], f[2]), f[3] * DEG_TO_RAD);
            // Tokens 3 to 6 are the axis and angle, so settings start at 7. Each branch moves i
            // itself: tcb takes the word and three numbers, ease the word and two.
            for (i = 7; i < t.size();) {
                if (t[i] == "tcb" && floats(t, i + 1, 3, f)) {
                    k.tens = f[0];
                    k.cont = f[1];
                    k.bias = f[2];
                    i += 4;
                } else if (t[i] == "ease" && floats(t, i + 1, 2, f)) {
                    k.easeIn = f[0];
                    k.easeOut = f[1];
                    i += 3;
                } else {
                    return "unknown key setting " + t[i];
                }
            }
            Control* c = track(tm->GetRotationController(), TCB_ROTATION_CLASS_ID, &Control::SetRotationController);
            GetKeyControlInterface(c)->AppendKey(&k);
            return {};
        }
        if (kind == "visibility") {
            if (!floats(t, 3, 1, f))
                return "visibility key needs a value";
            // Copied out before tail runs, since an in or out setting overwrites f[0].
            float value = f[0];
            Point3 in, out;
            DWORD flags = 0;
            i = 4;
            std::string why = tail(1, &in, &out, &flags);
            if (!why.empty())
                return why;
            Control* c = current_.node->GetVisController();
            if (!c) {
                c = CreateController(BEZIER_FLOAT_CLASS_ID);
                current_.node->SetVisController(c);
            }
            IBezFloatKey k;
            k.time = tick;
            k.flags = flags;
            k.val = value;
            // With width 1, tail puts the single tangent number in x and leaves y and z at zero.
            k.intan = in.x;
            k.outtan = out.x;
            GetKeyControlInterface(c)->AppendKey(&k);
            return {};
        }
        return "unknown key track " + kind;
    }

    // The node's object as an editable mesh, or null when no node is open, it has no object yet,
    // or the object is of another class. The class id test is what justifies the static_cast.
    // Vertex, tvertex and face lines all go through it.
    TriObject* current_mesh()
    {
        if (!current_.node)
            return nullptr;
        Object* o = current_.node->GetObjectRef();
        return o && o->ClassID() == TRIOBJ_CLASS_ID ? static_cast<TriObject*>(o) : nullptr;
    }

    // Handles a material line outside a node, which defines a material; inside a node the same
    // word assigns one. The name is entered in the table only at the end, so a line that fails
    // defines nothing under that name. Reusing a name redirects later lookups to the new material,
    // while nodes already given the old one are not touched.
    std::string material(const std::vector<std::string>& t)
    {
        if (t.size() < 3)
            return "material needs a name and a kind";
        const std::string& kind = t[2];
        if (kind == "multi") {
            Mtl* m = max_host::create_material(MULTI_CLASS_ID, t[1].c_str());
            for (size_t i = 3; i < t.size(); i++) {
                // A dash leaves the slot empty but still uses up its number. With material m multi
                // a - b, a goes to slot 0, slot 1 is null and b goes to slot 2.
                if (t[i] == "-") {
                    m->SetSubMtl(static_cast<int>(i - 3), nullptr);
                    continue;
                }
                // Sub-materials must already be defined. A multi material cannot name itself
                // either, as it is not in the table yet.
                auto it = materials_.find(t[i]);
                if (it == materials_.end())
                    return "unknown sub-material " + t[i];
                m->SetSubMtl(static_cast<int>(i - 3), it->second);
            }
            materials_[t[1]] = m;
            return {};
        }
        Class_ID id;
        if (kind == "standard")
            id = DMTL_CLASS_ID;
        else if (kind == "extended")
            id = Class_ID(0x5E9A30D6, 0x0EFB3EAF);
        else if (kind == "other")
            id = Class_ID(0x1234, 0x5678);
        else
            return "unknown material kind " + kind;
        if (t.size() < 4)
            return "material needs its diffuse map (or -)";
        Mtl* m = max_host::create_material(id, t[1].c_str());
        if (t[3] != "-") {
            if (t[3] == "checker")
                m->SetSubTexmap(ID_DI, max_host::create_texmap(CHECKER_CLASS_ID, "checker"));
            else
                m->SetSubTexmap(ID_DI, max_host::create_bitmap(t[3].c_str()));
        }
        // Optional settings, in any order. Each branch steps over its own arguments, and the
        // loop's i++ steps over the setting word.
        for (size_t i = 4; i < t.size(); i++) {
            float f[2];
            if (t[i] == "two_sided") {
                m->SetTwoSided(TRUE);
            } else if (t[i] == "transparency" && i + 1 < t.size()) {
                // i moves on to the value here, so a recognised value needs no further step.
                const std::string& v = t[++i];
                if (v == "additive")
                    m->SetTransparencyType(TRANSP_ADDITIVE);
                else if (v == "subtractive")
                    m->SetTransparencyType(TRANSP_SUBTRACTIVE);
                else if (v == "filter")
                    m->SetTransparencyType(TRANSP_FILTER);
                else
                    return "unknown transparency " + v;
            } else if (t[i] == "self_illum" && floats(t, i + 1, 1, f)) {
                m->SetSelfIllum(f[0]);
                i++;
            } else if (t[i] == "shader" && floats(t, i + 1, 2, f)) {
                m->GetShader()->glossiness = f[0];
                m->GetShader()->specular_level = f[1];
                // For shader 30 50 the word is at i and the numbers at i + 1 and i + 2; adding 2
                // leaves i on the last number for the loop to pass.
                i += 2;
            } else if (t[i] == "reflection" && i + 2 < t.size() && floats(t, i + 2, 1, f)) {
                m->SetSubTexmap(ID_RL, max_host::create_bitmap(t[i + 1].c_str()));
                IParamBlock* maps = m->GetParamBlock(3);
                maps->SetValue(0, 1, ID_RL);
                maps->SetValue(2, f[0], ID_RL);
                i += 2;
            } else {
                return "unknown material setting " + t[i];
            }
        }
        materials_[t[1]] = m;
        return {};
    }

    // Creates the object and attaches it to the open node. Nothing is attached until the arguments
    // have been checked, so a failed line leaves the node's object as it was.
    std::string object(const std::vector<std::string>& t)
    {
        if (!current_.node)
            return "object outside a node";
        if (t.size() < 2)
            return "object needs a kind";
        const std::string& kind = t[1];
        float f[3];
        Object* o = nullptr;
        // The limit counts all tokens, including object and the kind: a box has 5 with its three
        // sizes, a sphere 4 with radius and optional segments. The other kinds take no values. The
        // message subtracts those two words again.
        size_t most = kind == "box" ? 5 : kind == "sphere" ? 4 : 2;
        if (t.size() > most)
            return "object " + kind + " takes at most " + std::to_string(most - 2) + " values";
        if (kind == "box") {
            if (!floats(t, 2, 3, f))
                return "box needs length, width and height";
            o = CreateBoxObject(f[0], f[1], f[2]);
        } else if (kind == "sphere") {
            if (!floats(t, 2, 1, f))
                return "sphere needs a radius";
            // Used when the line gives only a radius.
            uint32_t segments = 16;
            if (t.size() > 3 && !parse_uint(t[3], &segments, 200))
                return "bad sphere segments";
            o = CreateSphereObject(f[0], static_cast<int>(segments));
        } else if (kind == "mesh") {
            // Starts out empty; the vertex, tvertex and face lines that follow fill it in.
            o = new TriObject();
        } else if (kind == "dummy") {
            o = CreatePlainObject(HELPER_CLASS_ID, DUMMY_CLASS_ID);
        } else if (kind == "point") {
            o = CreatePlainObject(HELPER_CLASS_ID, POINTHELP_CLASS_ID);
        } else if (kind == "light") {
            o = CreatePlainObject(LIGHT_CLASS_ID, OMNI_LIGHT_CLASS_ID);
        } else if (kind == "camera") {
            o = CreatePlainObject(CAMERA_CLASS_ID, SIMPLE_CAM_CLASS_ID);
        } else {
            return "unknown object kind " + kind;
        }
        current_.node->SetObjectRef(o);
        return {};
    }

    // Adds one face to the current mesh. Indices count from 0 and may refer only to vertices
    // already listed. The face is built in locals and stored after the last check, so a rejected
    // line leaves the mesh unchanged.
    std::string face(const std::vector<std::string>& t)
    {
        TriObject* tri = current_mesh();
        if (!tri)
            return "face outside a mesh object";
        Mesh& mesh = tri->mesh;
        Face f;
        uint32_t nv = static_cast<uint32_t>(mesh.getNumVerts());
        // The zero test also protects nv - 1 below, which would wrap to the largest uint32_t and
        // let any index through.
        if (t.size() < 4 || nv == 0)
            return "face needs three vertex indices";
        for (int i = 0; i < 3; i++)
            if (!parse_uint(t[1 + static_cast<size_t>(i)], &f.v[i], nv - 1))
                return "face vertex index out of range";
        bool has_tface = false;
        TVFace tf;
        for (size_t i = 4; i < t.size(); i++) {
            uint32_t v = 0;
            if (t[i] == "smooth" && i + 1 < t.size() && parse_uint(t[i + 1], &v, 0xFFFFFFFFu)) {
                f.smGroup = v;
                // Steps over the value; the loop's i++ steps over the word.
                i++;
            } else if (t[i] == "matid" && i + 1 < t.size() && parse_uint(t[i + 1], &v, 0xFFFF)) {
                // The limit of 0xFFFF given to parse_uint means this cast loses nothing.
                f.setMatID(static_cast<uint16_t>(v));
                i++;
            } else if (t[i] == "tface" && i + 3 < t.size()) {
                uint32_t nt = static_cast<uint32_t>(mesh.Map(1).getNumVerts());
                // As with vertices, nt - 1 would wrap round if the map were empty.
                if (nt == 0)
                    return "tface before any tvertex";
                for (int k = 0; k < 3; k++)
                    if (!parse_uint(t[i + 1 + static_cast<size_t>(k)], &tf.t[k], nt - 1))
                        return "tface index out of range";
                has_tface = true;
                i += 3;
            } else {
                return "unknown face setting " + t[i];
            }
        }
        MeshMap& map = mesh.Map(1);
        // Keeps the map's faces parallel to the mesh's faces: either each face has a texture face
        // at the same index or none has. This works together with the rule that tvertex lines must
        // come before the first face, as otherwise earlier faces would have no entry.
        if (has_tface != (map.getNumVerts() > 0))
            return "every face of a mesh with tvertices needs its tface, and only then";
        mesh.faces.push_back(f);
        if (has_tface)
            map.tf.push_back(tf);
        return {};
    }

    // Handles directives that change the open node, and is also where unrecognised words end up.
    // It needs the raw line besides the tokens, for prop.
    std::string node_setting(const std::vector<std::string>& t, const std::string& line)
    {
        const std::string& d = t[0];
        static const char* const node_directives[] = { "position", "offset_position", "scale", "offset_scale",
                                                         "rotation", "offset_rotation", "material", "prop",
                                                         "hidden", "vertex", "tvertex", "face" };
        // The name is checked before the node, so a misspelt directive is reported as unknown even
        // when no node is open.
        bool known = false;
        for (const char* n : node_directives)
            known = known || d == n;
        if (!known)
            return "unknown directive " + d;
        if (!current_.node)
            return d + " outside a node";
        float f[4];
        if (d == "position" || d == "offset_position" || d == "scale" || d == "offset_scale") {
            if (t.size() != 4 || !floats(t, 1, 3, f))
                return d + " needs three numbers";
            Point3 p(f[0], f[1], f[2]);
            if (d == "position")
                current_.position = p;
            else if (d == "scale")
                current_.scale = p;
            else if (d == "offset_position")
                current_.node->SetObjOffsetPos(p);
            else
                current_.node->SetObjOffsetScale(p);
            // Also runs after an offset directive, where it sets the same node matrix again from
            // unchanged parts.
            current_.apply();
            return {};
        }
        if (d == "rotation" || d == "offset_rotation") {
            if (t.size() != 5 || !floats(t, 1, 4, f))
                return d + " needs an axis and an angle in degrees";
            if (LengthSquared(Point3(f[0], f[1], f[2])) == 0.0f)
                return d + " needs a non-zero axis";
            Quat q = Quat::from_axis_angle(Point3(f[0], f[1], f[2]), f[3] * DEG_TO_RAD);
            if (d == "rotation")
                current_.rotation = q;
            else
                current_.node->SetObjOffsetRot(q);
            current_.apply();
            return {};
        }
        if (d == "material") {
            // The count test comes first so that t[1] exists, and count avoids operator[] adding a
            // null entry for an unknown name.
            if (t.size() != 2 || !materials_.count(t[1]))
                return "unknown material";
            current_.node->SetMtl(materials_[t[1]]);
            return {};
        }
        if (d == "prop") {
            // Taken from the raw line because the tokens have lost quotes and the spacing between
            // words. A '#' is therefore kept as part of the property text. The line has still been
            // through split_line, so an unclosed quote before any comment fails it.
            size_t at = line.find("prop");
            std::string rest = line.substr(at + 4);
            size_t b = rest.find_first_not_of(" \t");
            rest = b == std::string::npos ? std::string() : rest.substr(b);
            while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' '))
                rest.pop_back();
            TSTR buffer;
            current_.node->GetUserPropBuffer(buffer);
            // Each prop line adds one line to the buffer. The separator goes in only between
            // entries, so the text has no leading blank line.
            if (!buffer.empty())
                buffer += "\r\n";
            current_.node->SetUserPropBuffer(buffer + rest);
            return {};
        }
        if (d == "hidden") {
            if (t.size() != 1)
                return "hidden takes nothing after it";
            current_.node->Hide(TRUE);
            return {};
        }
        TriObject* tri = current_mesh();
        if (d == "vertex" || d == "tvertex") {
            if (!tri)
                return d + " outside a mesh object";
            if (d == "vertex") {
                if (t.size() != 4 || !floats(t, 1, 3, f))
                    return "vertex needs three numbers";
                tri->mesh.verts.push_back({ f[0], f[1], f[2] });
            } else {
                if (t.size() != 3 || !floats(t, 1, 2, f))
                    return "tvertex needs two numbers";
                // A face added before any tvertex has no texture face, so a map begun later would
                // be out of step with the faces. The rule also means that all tvertices are known
                // when the first tface is checked.
                if (tri->mesh.getNumFaces() > 0)
                    return "tvertex after the first face";
                tri->mesh.Map(1).tv.push_back({ f[0], f[1], 0 });
            }
            return {};
        }
        // Only face is left of the names in the list above. A name added to that list needs its
        // own branch before this point, or it will be parsed as a face.
        return face(t);
    }

    // Dispatches one non-empty line by its first token. Words it does not know itself go on to
    // node_setting, which makes the final decision that a directive is unknown.
    std::string directive(const std::vector<std::string>& t, const std::string& line,
                          max_host::scene_options* options)
    {
        const std::string& d = t[0];
        std::string fx_error;
        // This function sees each line first, with the open node and both name tables. A true
        // result means it has dealt with the line, and the text it leaves in fx_error, empty on
        // success, becomes the result.
        if (scene_text_fx_directive({ current_.node, &nodes_, &materials_ }, t, &fx_error))
            return fx_error;
        // The meaning depends on whether a node is open, so a material definition that follows a
        // node needs an end line first.
        if (d == "material")
            return current_.node ? node_setting(t, line) : material(t);
        if (d == "end") {
            if (t.size() != 1)
                return "end takes nothing after it";
            // Closes the node, so that later keys, objects and settings are refused until another
            // node line. With no node open it changes nothing.
            current_ = node_build();
            return {};
        }
        if (d == "node") {
            if (t.size() != 2 && !(t.size() == 4 && t[2] == "parent"))
                return "node needs a name (and parent <name>)";
            INode* parent = nullptr;
            if (t.size() == 4) {
                // The parent is looked up before anything is created, so it must appear earlier in
                // the text.
                auto it = nodes_.find(t[3]);
                if (it == nodes_.end())
                    return "unknown parent " + t[3];
                parent = it->second;
            }
            // The reset gives the new node a fresh position, rotation and scale instead of those
            // of the node before it. No end line is needed between two nodes.
            current_ = node_build();
            current_.node = max_host::create_node(t[1].c_str(), nullptr, parent);
            // emplace keeps an existing entry, so with a repeated name later parent and select
            // lines find the first node, though the lines that follow still describe the new one.
            // Materials behave the other way round.
            nodes_.emplace(t[1], current_.node);
            return {};
        }
        if (d == "object")
            return object(t);
        if (d == "key")
            return key(t);
        if (d == "range") {
            int a = 0, b = 0;
            // A range whose start and end are the same tick is accepted.
            if (t.size() != 3 || !parse_int(t[1], &a) || !parse_int(t[2], &b) || b < a)
                return "range needs a start and an end tick, start first";
            max_host::set_anim_range(Interval(a, b));
            return {};
        }
        if (d == "select") {
            if (t.size() < 2)
                return "select needs nodes";
            // Nodes are selected one by one, so those named before an unknown name stay selected
            // when the line fails.
            for (size_t i = 1; i < t.size(); i++) {
                auto it = nodes_.find(t[i]);
                if (it == nodes_.end())
                    return "unknown node " + t[i];
                max_host::select(it->second);
            }
            return {};
        }
        if (d == "axis") {
            if (t.size() != 2 || (t[1] != "local" && t[1] != "world"))
                return "axis is local or world";
            max_host::set_transform_axis_local(t[1] == "local");
            return {};
        }
        if (d == "suppress_prompts") {
            if (t.size() != 1)
                return "suppress_prompts takes nothing after it";
            // Without an options object the line is still accepted, but has no effect.
            if (options)
                options->suppress_prompts = true;
            return {};
        }
        if (d == "cancel_at") {
            uint32_t n = 0;
            // The upper limit also keeps the value well inside int for the cast below.
            if (t.size() != 2 || !parse_uint(t[1], &n, 1000000))
                return "cancel_at needs a progress update number";
            max_host::set_cancel_at_update(static_cast<int>(n));
            return {};
        }
        if (d == "file_property") {
            if (t.size() != 3)
                return "file_property needs a name and a value";
            max_host::set_file_property(t[1].c_str(), t[2].c_str());
            return {};
        }
        return node_setting(t, line);
    }
};

} // namespace

// Parses a whole token as a finite number; out is written only on success. strtod accepts words
// such as inf and nan, which the isfinite test rejects. The limit of 1e30 lies inside float's
// range of about 3.4e38, so the narrowing cast cannot overflow.
bool parse_float(const std::string& text, float* out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    if (*end != '\0' || errno == ERANGE || !std::isfinite(v) || std::fabs(v) > 1e30)
        return false;
    *out = static_cast<float>(v);
    return true;
}

// Parses a whole token as a signed decimal number, so 010 is 10 and 0x10 is rejected at the x. The
// value is read as long long and then compared with the 32-bit limits, which works the same where
// long is only 32 bits wide. out is written only on success.
bool parse_int(const std::string& text, int* out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return false;
    *out = static_cast<int>(v);
    return true;
}

namespace max_host {

// Each call uses a new parser, so names from one text cannot be referred to in the next. What the
// lines create through max_host is not undone when the parser goes away or when a later line
// fails.
bool load_scene_text(const std::string& text, scene_options* options, std::string* error)
{
    scene_parser parser;
    return parser.run(text, options, error);
}

} // namespace max_host

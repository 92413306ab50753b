// Loading a 50-element, 60-frame morph effect (200 vertices and 200 faces per
// element) from its ".qfx" file, against assimp importing the same morph animation
// written here as glTF 2.0 (one mesh per element with 60 position morph targets and
// a weights animation switching from target to target, data in one .bin file).
// Goal: no slower than assimp (ratio >= 1). So that it can be checked, each side
// keeps what it loaded until its next load frees it, inside that load's clock (every
// timed run frees one load, as when it freed its own). Before the timing, and after
// every run (what each side held put out of reach before it, still freed by the
// side's next load), both sides' loaded positions (every element, frame and vertex)
// must lie within TOLERANCE of the positions written, or the program ends with exit
// code 1 naming the side. The pairs rotate among INPUTS effects (the rings of each
// moved and wobbling otherwise, each in files of its own: "morph<k>.qfx",
// "morph<k>.gltf" and "morph<k>.bin"), both sides of a pair loading the same one,
// each run held to its own effect's positions, so a side giving its first load
// again is wrong.
//   bench_fx_load [work folder]   (default: bench-fx-load in the current folder)
#include "bench/paired.h"
#include "platform/win32/win32_path.h"
#include "qsdk/geom/anim_fx.h"
#include "qsdk/qfile/qfile.h"
#include "tests/geom/qfx_writer.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int ELEMENTS = 50, FRAMES = 60, VERTICES = 200, FACES = 200;
// The ".qfx" frames hold positions in steps of 0.0001 (half a step of rounding).
constexpr double TOLERANCE = 1e-4;

// The runs' inputs: the effects written and loaded.
constexpr int INPUTS = 3;
int input = 0;

std::string name_of(int k, const char* extension)
{
    return "morph" + std::to_string(k) + extension;
}

// Vertex v of element e at frame f of the input's effect: a wobbling ring.
vector position(int e, int f, int v)
{
    float a = static_cast<float>(v) * 0.0314159f;
    float r = 1.0f + 0.2f * std::sin(static_cast<float>(f) * 0.2f + static_cast<float>(v + e + 3 * input));
    return { r * std::cos(a) + static_cast<float>(e) + 0.37f * static_cast<float>(input), r * std::sin(a),
             0.05f * static_cast<float>(v % 7) };
}

void write_bytes(const std::string& path, const void* data, size_t n)
{
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

void write_qfx(const std::string& path)
{
    qfx::effect fx;
    fx.frame_count = FRAMES;
    fx.materials.push_back(qfx::material{});
    for (int e = 0; e < ELEMENTS; e++) {
        qfx::mesh m;
        m.name = "element" + std::to_string(e);
        m.num_vertices = VERTICES;
        m.flags = 0x4;  // morph
        m.materials = { 0 };
        for (int k = 0; k < FACES; k++) {
            qfx::face f;
            f.vertex[0] = k;
            f.vertex[1] = (k + 1) % VERTICES;
            f.vertex[2] = (k + 2) % VERTICES;
            f.shading[0] = f.shading[1] = f.shading[2] = 0;
            m.faces.push_back(f);
        }
        qfx::shading_vertex s;
        s.faces = { 0 };
        m.shading.push_back(s);
        for (int f = 0; f < FRAMES; f++) {
            qfx::frame fr;
            fr.offset = vector(static_cast<float>(e), 0.0f, 0.0f);
            fr.scale = vector(0.0001f, 0.0001f, 0.0001f);
            for (int v = 0; v < VERTICES; v++) {
                vector p = position(e, f, v) - fr.offset;
                for (float c : { p.x, p.y, p.z })
                    fr.vertices.push_back(static_cast<int16_t>(std::lround(c / 0.0001f)));
            }
            if (f == 0)
                fr.uvs.assign(FACES * 6, 0.5f);
            m.frames.push_back(fr);
        }
        fx.meshes.push_back(m);
    }
    std::vector<uint8_t> bytes = qfx::write(fx);
    write_bytes(path, bytes.data(), bytes.size());
}

void write_gltf(const std::string& dir)
{
    std::vector<uint8_t> bin;
    auto put = [&](const void* p, size_t n) {
        size_t at = bin.size();
        bin.insert(bin.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
        while (bin.size() % 4)
            bin.push_back(0);
        return at;
    };
    std::ostringstream views, accessors, meshes, nodes, channels, samplers;
    int view = 0, accessor = 0;
    auto add_view = [&](size_t offset, size_t length) {
        views << (view ? "," : "") << "{\"buffer\":0,\"byteOffset\":" << offset << ",\"byteLength\":" << length << "}";
        return view++;
    };
    auto add_accessor = [&](int v, int type_float, size_t count, const char* type, const std::string& bounds) {
        accessors << (accessor ? "," : "") << "{\"bufferView\":" << v << ",\"componentType\":" << type_float
                  << ",\"count\":" << count << ",\"type\":\"" << type << "\"" << bounds << "}";
        return accessor++;
    };
    auto vec_bounds = [](const std::vector<float>& p) {
        float lo[3] = { 1e30f, 1e30f, 1e30f }, hi[3] = { -1e30f, -1e30f, -1e30f };
        for (size_t i = 0; i < p.size(); i++) {
            lo[i % 3] = std::fmin(lo[i % 3], p[i]);
            hi[i % 3] = std::fmax(hi[i % 3], p[i]);
        }
        std::ostringstream s;
        s << ",\"min\":[" << lo[0] << "," << lo[1] << "," << lo[2] << "],\"max\":[" << hi[0] << "," << hi[1] << ","
          << hi[2] << "]";
        return s.str();
    };
    std::vector<float> times(FRAMES);
    for (int f = 0; f < FRAMES; f++)
        times[static_cast<size_t>(f)] = static_cast<float>(f) / 15.0f;
    int time_view = add_view(put(times.data(), times.size() * 4), times.size() * 4);
    std::ostringstream tb;
    tb << ",\"min\":[0],\"max\":[" << times.back() << "]";
    int time_accessor = add_accessor(time_view, 5126, FRAMES, "SCALAR", tb.str());
    for (int e = 0; e < ELEMENTS; e++) {
        std::vector<float> base;
        for (int v = 0; v < VERTICES; v++) {
            vector p = position(e, 0, v);
            base.insert(base.end(), { p.x, p.y, p.z });
        }
        int pa = add_accessor(add_view(put(base.data(), base.size() * 4), base.size() * 4), 5126, VERTICES, "VEC3",
            vec_bounds(base));
        std::vector<uint16_t> idx;
        for (int k = 0; k < FACES; k++)
            idx.insert(idx.end(), { static_cast<uint16_t>(k), static_cast<uint16_t>((k + 1) % VERTICES),
                                      static_cast<uint16_t>((k + 2) % VERTICES) });
        int ia = add_accessor(add_view(put(idx.data(), idx.size() * 2), idx.size() * 2), 5123, idx.size(), "SCALAR", "");
        std::ostringstream targets;
        for (int f = 0; f < FRAMES; f++) {
            std::vector<float> delta;
            for (int v = 0; v < VERTICES; v++) {
                vector d = position(e, f, v) - position(e, 0, v);
                delta.insert(delta.end(), { d.x, d.y, d.z });
            }
            int ta = add_accessor(add_view(put(delta.data(), delta.size() * 4), delta.size() * 4), 5126, VERTICES,
                "VEC3", vec_bounds(delta));
            targets << (f ? "," : "") << "{\"POSITION\":" << ta << "}";
        }
        meshes << (e ? "," : "") << "{\"primitives\":[{\"attributes\":{\"POSITION\":" << pa << "},\"indices\":" << ia
               << ",\"targets\":[" << targets.str() << "]}],\"weights\":[";
        for (int f = 0; f < FRAMES; f++)
            meshes << (f ? "," : "") << "0";
        meshes << "]}";
        nodes << (e ? "," : "") << "{\"mesh\":" << e << "}";
        std::vector<float> weights(static_cast<size_t>(FRAMES) * FRAMES, 0.0f);
        for (int f = 0; f < FRAMES; f++)
            weights[static_cast<size_t>(f) * FRAMES + static_cast<size_t>(f)] = 1.0f;
        int wa = add_accessor(add_view(put(weights.data(), weights.size() * 4), weights.size() * 4), 5126,
            weights.size(), "SCALAR", "");
        samplers << (e ? "," : "") << "{\"input\":" << time_accessor << ",\"output\":" << wa
                 << ",\"interpolation\":\"LINEAR\"}";
        channels << (e ? "," : "") << "{\"sampler\":" << e << ",\"target\":{\"node\":" << e
                 << ",\"path\":\"weights\"}}";
    }
    write_bytes(dir + "/" + name_of(input, ".bin"), bin.data(), bin.size());
    std::ostringstream json;
    json << "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[";
    for (int e = 0; e < ELEMENTS; e++)
        json << (e ? "," : "") << e;
    json << "]}],\"nodes\":[" << nodes.str() << "],\"meshes\":[" << meshes.str() << "],\"buffers\":[{\"uri\":\"" << name_of(input, ".bin") << "\",\"byteLength\":"
         << bin.size() << "}],\"bufferViews\":[" << views.str() << "],\"accessors\":[" << accessors.str()
         << "],\"animations\":[{\"samplers\":[" << samplers.str() << "],\"channels\":[" << channels.str() << "]}]}";
    std::string text = json.str();
    write_bytes(dir + "/" + name_of(input, ".gltf"), text.data(), text.size());
}

// The largest distance of a loaded position (any element, frame, vertex and axis)
// from the one written; infinite when the effect is missing or not the one written.
double ours_apart(const anim_fx* fx)
{
    if (!fx || fx->num_meshes != ELEMENTS)
        return HUGE_VAL;
    double worst = 0.0;
    for (int e = 0; e < ELEMENTS; e++) {
        const fx_mesh& m = fx->meshes[e];
        if (m.num_frames != FRAMES)
            return HUGE_VAL;
        for (int f = 0; f < FRAMES; f++) {
            const fx_frame& fr = m.frames[f];
            if (!fr.vertices)
                return HUGE_VAL;
            for (int v = 0; v < VERTICES; v++) {
                const vector want = position(e, f, v);
                const int16_t* q = fr.vertices + 3 * v;
                const vector got(fr.offset.x + q[0] * fr.scale.x, fr.offset.y + q[1] * fr.scale.y,
                                 fr.offset.z + q[2] * fr.scale.z);
                for (int k = 0; k < 3; k++)
                    worst = std::fmax(worst, std::fabs(got[k] - want[k]));
            }
        }
    }
    return worst;
}

// The same for assimp's scene: every morph target's positions.
double peer_apart(const aiScene* scene)
{
    if (!scene || scene->mNumMeshes != ELEMENTS)
        return HUGE_VAL;
    double worst = 0.0;
    for (int e = 0; e < ELEMENTS; e++) {
        const aiMesh* am = scene->mMeshes[e];
        if (am->mNumAnimMeshes != FRAMES || am->mNumVertices != VERTICES)
            return HUGE_VAL;
        for (int f = 0; f < FRAMES; f++) {
            const aiAnimMesh* target = am->mAnimMeshes[f];
            if (!target->mVertices || target->mNumVertices != VERTICES)
                return HUGE_VAL;
            for (int v = 0; v < VERTICES; v++) {
                const vector want = position(e, f, v);
                const aiVector3D& a = target->mVertices[v];
                for (int k = 0; k < 3; k++)
                    worst = std::fmax(worst, std::fabs(a[static_cast<unsigned>(k)] - want[k]));
            }
        }
    }
    return worst;
}

} // namespace

int main(int argc, char** argv)
{
    std::string dir = argc > 1 ? argv[1] : "bench-fx-load";
    mkdir(dir.c_str(), 0755);
    if (_chdir(dir.c_str()) != 0) {
        std::fprintf(stderr, "no folder %s\n", dir.c_str());
        return 1;
    }
    for (input = 0; input < INPUTS; input++) {
        write_qfx(name_of(input, ".qfx"));
        write_gltf(".");
    }
    input = 0;
    char cwd[FILE_PATH_SIZE];
    if (!_getcwd(cwd, sizeof(cwd)))
        return 1;
    file_init(cwd, false);
    file_add_path("", ".qfx", 0);
    space_warp_list_init();

    // What each side loaded last, kept until its next load frees it (wiped before
    // each run: kept aside until then).
    std::unique_ptr<anim_fx> ours_fx, ours_aside;
    std::unique_ptr<Assimp::Importer> peer_importer, peer_aside;
    const aiScene* peer_scene = nullptr;
    auto ours = [&] {
        return tarn_bench::seconds_of([&] {
            ours_fx.reset();
            ours_aside.reset();
            ours_fx = std::make_unique<anim_fx>();
            if (!ours_fx->read(name_of(input, ".qfx").c_str(), FILE_ALL_PATHS) || ours_fx->num_meshes != ELEMENTS ||
                ours_fx->meshes[0].num_frames != FRAMES) {
                std::fprintf(stderr, "the effect did not load\n");
                std::exit(1);
            }
        });
    };
    auto peer = [&] {
        return tarn_bench::seconds_of([&] {
            peer_importer.reset();
            peer_aside.reset();
            peer_importer = std::make_unique<Assimp::Importer>();
            peer_scene = peer_importer->ReadFile(name_of(input, ".gltf"), 0);
            if (!peer_scene || peer_scene->mNumMeshes != ELEMENTS || peer_scene->mMeshes[0]->mNumAnimMeshes != FRAMES) {
                std::fprintf(stderr, "assimp did not import the morph animation: %s\n", peer_importer->GetErrorString());
                std::exit(1);
            }
        });
    };
    for (input = INPUTS - 1; input >= 0; input--) {
        ours();
        peer();
        const double ours_worst = ours_apart(ours_fx.get()), peer_worst = peer_apart(peer_scene);
        std::printf("effect %d: largest difference from the positions written: ours %.2g, assimp %.2g (at most %.0e "
                    "allowed)\n",
                    input, ours_worst, peer_worst, TOLERANCE);
        tarn_bench::require(ours_worst <= TOLERANCE && peer_worst <= TOLERANCE,
                            "effect %d: loaded positions apart from those written: ours %.2g, assimp %.2g", input,
                            ours_worst, peer_worst);
    }
    input = 0;
    std::printf("files: morph<k>.qfx and morph<k>.gltf + morph<k>.bin, k from 0 to %d, in %s\n", INPUTS - 1,
                dir.c_str());
    auto wrong = [](double worst) {
        return worst <= TOLERANCE ? std::string()
                                  : tarn_bench::text_of("loaded positions %.2g from those written", worst);
    };
    tarn_bench::run_timed_pairs_on(
        "loading a 50-element, 60-frame morph", "anim_fx::read (.qfx)", "assimp (glTF 2.0)", 15,
        tarn_bench::run_inputs{ INPUTS, [](int k) { input = k; } }, ours, peer,
        { [&] { ours_aside = std::move(ours_fx); }, [&] { return wrong(ours_apart(ours_fx.get())); } },
        { [&] {
             peer_aside = std::move(peer_importer);
             peer_scene = nullptr;
         },
          [&] { return wrong(peer_apart(peer_scene)); } });
    ours_fx.reset();
    ours_aside.reset();
    peer_importer.reset();
    peer_aside.reset();
    file_shutdown();
    return 0;
}

// Export benchmark: effectwright (loaded as the host loads it) writing a morph effect
// of 50 elements over 60 frames to ".qfx", against assimp exporting the same morph
// animation (every frame a morph target of its mesh, weighted in turn by a morph
// channel) to binary glTF. Both start from the host's scene built in memory
// beforehand, and each side's time holds the same preparation: ours samples the
// morphing meshes at every frame inside its export, the peer samples them the same
// way (the host's render mesh at each frame) into assimp's scene and then exports
// it. A sync before each run stays outside the clock. Pairs alternate through the
// shared paired protocol. The file each side's warm-up writes must be read back by
// its format's reader (ours: the engine's effect loader, with its recorded digest;
// the peer's: assimp), and the file of every timed run (removed before it) must
// hold the bytes of the first run on its input, or the program ends with exit code
// 1. The pairs rotate among INPUTS effects (the same waves in another phase: the
// host's scene built again outside the clock before each pair), both sides of a
// pair exporting the same, so a side writing its first file again is wrong; the
// first file of each input is read back and held to its recorded digest.
//   bench_effectwright <plug-in module> <work folder> [pairs] [ours|peer|both]
// With "ours" or "peer" only that side runs, once, and the peak memory that its
// export adds to the process (beyond the scene built beforehand) is printed.
#include "bench/paired.h"
#include "bench/plugin_bench.h"
#include "qsdk/geom/anim_fx.h"
#include "platform/maxsdk/maxsdk.h"

#include <assimp/Exporter.hpp>
#include <assimp/anim.h>
#include <assimp/material.h>
#include <assimp/scene.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int ELEMENTS = 50, FRAMES = 60, N = 16;  // N x N quads per element
constexpr int TICKS = 320;                         // one frame at 15 per second
constexpr int INPUTS = 3;

struct element {
    std::vector<Point3> base;                  // (N + 1)^2 vertices
    std::vector<std::vector<Point3>> frames;   // FRAMES positions per vertex
    std::vector<Point3> uvs;
    std::vector<std::array<uint32_t, 3>> faces;
};

// Element s of the effect of input k.
element make_element(int s, int k)
{
    element e;
    float ox = static_cast<float>(s % 10) * 20.0f, oy = static_cast<float>(s / 10) * 20.0f;
    for (int y = 0; y <= N; y++)
        for (int x = 0; x <= N; x++) {
            e.base.push_back({ ox + static_cast<float>(x), oy + static_cast<float>(y), 0.0f });
            e.uvs.push_back({ static_cast<float>(x) / N, static_cast<float>(y) / N, 0.0f });
        }
    for (int y = 0; y < N; y++)
        for (int x = 0; x < N; x++) {
            uint32_t a = static_cast<uint32_t>(y * (N + 1) + x), b = a + 1, c = a + N + 2, d = a + N + 1;
            e.faces.push_back({ a, b, c });
            e.faces.push_back({ a, c, d });
        }
    for (int f = 0; f < FRAMES; f++) {
        std::vector<Point3> p = e.base;
        for (Point3& v : p)
            v.z = 2.0f * std::sin(0.4f * v.x + 0.3f * v.y + 0.2f * static_cast<float>(f) + 0.1f * static_cast<float>(s) +
                              0.5f * static_cast<float>(k));
        e.frames.push_back(std::move(p));
    }
    return e;
}

void build_host_scene(const std::vector<element>& elements)
{
    max_host::reset();
    max_host::set_anim_range(Interval(0, (FRAMES - 1) * TICKS));
    Mtl* flame = max_host::create_material(DMTL_CLASS_ID, "flame");
    flame->SetSubTexmap(ID_DI, max_host::create_bitmap("flame.tga"));
    for (size_t s = 0; s < elements.size(); s++) {
        const element& e = elements[s];
        auto* obj = new MorphObject();
        Mesh& mesh = obj->mesh;
        mesh.verts = e.base;
        for (const auto& f : e.faces) {
            Face face;
            face.setVerts(f[0], f[1], f[2]);
            face.smGroup = 1;
            mesh.faces.push_back(face);
            mesh.Map(1).tf.push_back({ { f[0], f[1], f[2] } });
        }
        mesh.Map(1).tv = e.uvs;
        for (int f = 0; f < FRAMES; f++)
            obj->add_target(f * TICKS, e.frames[static_cast<size_t>(f)]);
        INode* node = max_host::create_node(("flame" + std::to_string(s)).c_str(), obj);
        node->SetUserPropBuffer("morph");
        node->SetMtl(flame);
        max_host::select(node);
    }
}

aiVector3D ai(const Point3& p)
{
    return { p.x, p.y, p.z };
}

// The view the peer asks render meshes through (the exporter's own is alike).
class bench_view : public View {
public:
    Point2 ViewToScreen(Point3 p) override { return { p.x, p.y }; }
};

// The host's render mesh of `node` at `t`, kept in `out` (null when there is none).
std::unique_ptr<Mesh> render_mesh_at(INode* node, TimeValue t)
{
    Object* o = node->EvalWorldState(t, TRUE).obj;
    if (!o)
        return nullptr;
    bench_view view;
    BOOL owned = FALSE;
    Mesh* m = o->GetRenderMesh(t, node, view, owned);
    if (m && !owned)
        return std::make_unique<Mesh>(*m);
    return std::unique_ptr<Mesh>(m);
}

// The peer's side of the work, timed with its export: the selection sampled from
// the host as the exporter samples it (each node's render mesh at every frame), as
// assimp meshes, each with its frames as morph targets and a morph channel that
// weights target f fully at frame f. Every mesh keeps one texture position per
// vertex (the scene's texture faces are its faces).
aiScene* sample_assimp_scene()
{
    Interface* ip = GetCOREInterface();
    auto* scene = new aiScene();
    scene->mRootNode = new aiNode("root");
    scene->mNumMaterials = 1;
    scene->mMaterials = new aiMaterial*[1];
    scene->mMaterials[0] = new aiMaterial();
    aiString map("flame.tga");
    scene->mMaterials[0]->AddProperty(&map, AI_MATKEY_TEXTURE_DIFFUSE(0));
    size_t n = static_cast<size_t>(ip->GetSelNodeCount());
    scene->mNumMeshes = static_cast<unsigned>(n);
    scene->mMeshes = new aiMesh*[n];
    scene->mRootNode->mNumChildren = static_cast<unsigned>(n);
    scene->mRootNode->mChildren = new aiNode*[n];
    scene->mNumAnimations = 1;
    scene->mAnimations = new aiAnimation*[1];
    aiAnimation* anim = scene->mAnimations[0] = new aiAnimation();
    anim->mName = "morph";
    anim->mTicksPerSecond = 15.0;
    anim->mDuration = FRAMES - 1;
    anim->mNumMorphMeshChannels = static_cast<unsigned>(n);
    anim->mMorphMeshChannels = new aiMeshMorphAnim*[n];
    TimeValue start = ip->GetAnimRange().Start();
    for (size_t s = 0; s < n; s++) {
        INode* node = ip->GetSelNode(static_cast<int>(s));
        std::unique_ptr<Mesh> base = render_mesh_at(node, start);
        if (!base) {
            std::fprintf(stderr, "no mesh for %s\n", node->GetName());
            std::exit(1);
        }
        auto* mesh = new aiMesh();
        mesh->mName = node->GetName();
        mesh->mMaterialIndex = 0;
        mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
        size_t nv = base->verts.size();
        mesh->mNumVertices = static_cast<unsigned>(nv);
        mesh->mVertices = new aiVector3D[nv];
        mesh->mTextureCoords[0] = new aiVector3D[nv];
        mesh->mNumUVComponents[0] = 2;
        for (size_t i = 0; i < nv; i++)
            mesh->mVertices[i] = ai(base->verts[i]);
        const MeshMap& uv = base->Map(1);
        size_t nf = base->faces.size();
        mesh->mNumFaces = static_cast<unsigned>(nf);
        mesh->mFaces = new aiFace[nf];
        for (size_t f = 0; f < nf; f++) {
            const Face& face = base->faces[f];
            mesh->mFaces[f].mNumIndices = 3;
            mesh->mFaces[f].mIndices = new unsigned[3]{ face.v[0], face.v[1], face.v[2] };
            for (int k = 0; k < 3; k++)
                mesh->mTextureCoords[0][face.v[k]] = ai(uv.tv[uv.tf[f].t[k]]);
        }
        mesh->mNumAnimMeshes = FRAMES;
        mesh->mAnimMeshes = new aiAnimMesh*[FRAMES];
        for (int f = 0; f < FRAMES; f++) {
            std::unique_ptr<Mesh> at = render_mesh_at(node, start + f * TICKS);
            auto* am = new aiAnimMesh();
            am->mNumVertices = static_cast<unsigned>(nv);
            am->mVertices = new aiVector3D[nv];
            for (size_t i = 0; i < nv; i++)
                am->mVertices[i] = ai(at->verts[i]);
            am->mWeight = 0.0f;
            mesh->mAnimMeshes[f] = am;
        }
        scene->mMeshes[s] = mesh;
        auto* holder = new aiNode(node->GetName());
        holder->mParent = scene->mRootNode;
        holder->mNumMeshes = 1;
        holder->mMeshes = new unsigned[1]{ static_cast<unsigned>(s) };
        scene->mRootNode->mChildren[s] = holder;
        auto* channel = new aiMeshMorphAnim();
        channel->mName = node->GetName();
        channel->mNumKeys = FRAMES;
        channel->mKeys = new aiMeshMorphKey[FRAMES];
        for (int f = 0; f < FRAMES; f++) {
            aiMeshMorphKey& k = channel->mKeys[f];
            k.mTime = f;
            k.mNumValuesAndWeights = 1;
            k.mValues = new unsigned[1]{ static_cast<unsigned>(f) };
            k.mWeights = new double[1]{ 1.0 };
        }
        anim->mMorphMeshChannels[s] = channel;
    }
    return scene;
}

// The engine's loader reading ours back: every element a mesh of every frame.
std::string engine_reads_qfx(const std::string& bytes)
{
    anim_fx fx;
    if (!fx.read_bytes("bench.qfx", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
        return "the engine's loader refuses it";
    if (fx.num_meshes != ELEMENTS || fx.meshes[0].num_frames != FRAMES)
        return tarn_bench::text_of("the engine's loader reads %d meshes of %d frames, %d of %d exported",
                                   fx.num_meshes, fx.num_meshes > 0 ? fx.meshes[0].num_frames : 0, ELEMENTS, FRAMES);
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <plug-in module> <work folder> [pairs] [ours|peer|both]\n", argv[0]);
        return 2;
    }
    int pairs = argc > 3 ? std::max(15, std::atoi(argv[3])) : 15;
    std::string mode = argc > 4 ? argv[4] : "both";
    char module_path[4096];
    if (!tarn_bench::enter_work_folder(argv[1], argv[2], module_path))
        return 2;
    bool ours = mode != "peer";

    std::vector<std::vector<element>> elements(INPUTS);
    for (int k = 0; k < INPUTS; k++)
        for (int s = 0; s < ELEMENTS; s++)
            elements[static_cast<size_t>(k)].push_back(make_element(s, k));
    // both sides export the host's scene: ours through the plug-in, the peer by
    // sampling it into assimp's scene
    build_host_scene(elements[0]);
    int input = 0;
    auto choose = [&](int k) {
        if (k != input)
            build_host_scene(elements[static_cast<size_t>(k)]);
        input = k;
    };
    max_host::plugin_module plugin;
    SceneExport* exporter = nullptr;
    if (ours) {
        if (!tarn_bench::load_plugin(plugin, module_path))
            return 2;
        exporter = static_cast<SceneExport*>(plugin.find_class(SCENE_EXPORT_CLASS_ID)->Create(FALSE));
    }
    Assimp::Exporter assimp;

    auto run_ours = [&] {
        ExpInterface ei;
        return tarn_bench::seconds_after_sync([&] {
            if (exporter->DoExport("bench.qfx", &ei, GetCOREInterface(), TRUE) != 1) {
                std::fprintf(stderr, "effectwright export failed\n");
                std::exit(1);
            }
        });
    };
    auto run_peer = [&] {
        return tarn_bench::seconds_after_sync(
            [&] { tarn_bench::assimp_export(assimp, sample_assimp_scene, "bench.glb"); });
    };

    if (mode != "both") {
        long before = tarn_bench::peak_kb();
        if (ours)
            run_ours();
        else
            run_peer();
        long after = tarn_bench::peak_kb();
        std::printf("%-12s peak memory %ld KB with the scene built, %ld KB after the export: +%ld KB\n",
                    ours ? "effectwright" : "assimp glb2", before, after, after - before);
    } else {
        tarn_bench::run_timed_pairs_on(
            "morph effect 50 x 60", "effectwright", "assimp glb2 (sampling)", pairs,
            tarn_bench::run_inputs{ INPUTS, choose }, run_ours, run_peer,
            tarn_bench::files_check(
                { { "bench.qfx", tarn_bench::recorded({ 0x9ea2f0b3ee79a0bfull, 0x54949fd1bd462e06ull, 0x1ab50ae0b2fa56a4ull }, &input, engine_reads_qfx) } },
                &input),
            tarn_bench::files_check({ { "bench.glb", tarn_bench::assimp_reads } }, &input), 1.0, "s");
    }
    delete exporter;
    max_host::reset();
    return 0;
}

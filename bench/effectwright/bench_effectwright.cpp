// Export benchmark: effectwright (loaded as the host loads it) writing a morph effect
// of 50 elements over 60 frames to ".qfx", against assimp exporting the same morph
// animation (every frame a morph target of its mesh, weighted in turn by a morph
// channel) to binary glTF; both scenes are built in memory beforehand. Pairs
// alternate through the shared paired protocol; the per-pair ratios peer / ours are
// reported with their median and spread.
//   bench_effectwright <plug-in module> <work folder> [pairs] [ours|peer|both]
// With "ours" or "peer" only that side runs, once, and the peak memory that its
// export adds to the process (beyond the scene built beforehand) is printed.
#include "bench/paired.h"
#include "bench/plugin_bench.h"
#include "platform/maxsdk/maxsdk.h"

#include <assimp/Exporter.hpp>
#include <assimp/anim.h>
#include <assimp/material.h>
#include <assimp/scene.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int ELEMENTS = 50, FRAMES = 60, N = 16;  // N x N quads per element
constexpr int TICKS = 320;                         // one frame at 15 per second

struct element {
    std::vector<Point3> base;                  // (N + 1)^2 vertices
    std::vector<std::vector<Point3>> frames;   // FRAMES positions per vertex
    std::vector<Point3> uvs;
    std::vector<std::array<uint32_t, 3>> faces;
};

element make_element(int s)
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
            v.z = 2.0f * std::sin(0.4f * v.x + 0.3f * v.y + 0.2f * static_cast<float>(f) + 0.1f * static_cast<float>(s));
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

// The same animation for assimp: each element one mesh with FRAMES morph targets and
// a morph channel that weights target f fully at frame f.
aiScene* build_assimp_scene(const std::vector<element>& elements)
{
    auto* scene = new aiScene();
    scene->mRootNode = new aiNode("root");
    scene->mNumMaterials = 1;
    scene->mMaterials = new aiMaterial*[1];
    scene->mMaterials[0] = new aiMaterial();
    aiString map("flame.tga");
    scene->mMaterials[0]->AddProperty(&map, AI_MATKEY_TEXTURE_DIFFUSE(0));
    size_t n = elements.size();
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
    for (size_t s = 0; s < n; s++) {
        const element& e = elements[s];
        std::string name = "flame" + std::to_string(s);
        auto* mesh = new aiMesh();
        mesh->mName = name.c_str();
        mesh->mMaterialIndex = 0;
        mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
        size_t nv = e.base.size();
        mesh->mNumVertices = static_cast<unsigned>(nv);
        mesh->mVertices = new aiVector3D[nv];
        mesh->mTextureCoords[0] = new aiVector3D[nv];
        mesh->mNumUVComponents[0] = 2;
        for (size_t i = 0; i < nv; i++) {
            mesh->mVertices[i] = ai(e.base[i]);
            mesh->mTextureCoords[0][i] = ai(e.uvs[i]);
        }
        mesh->mNumFaces = static_cast<unsigned>(e.faces.size());
        mesh->mFaces = new aiFace[e.faces.size()];
        for (size_t f = 0; f < e.faces.size(); f++) {
            mesh->mFaces[f].mNumIndices = 3;
            mesh->mFaces[f].mIndices = new unsigned[3]{ e.faces[f][0], e.faces[f][1], e.faces[f][2] };
        }
        mesh->mNumAnimMeshes = FRAMES;
        mesh->mAnimMeshes = new aiAnimMesh*[FRAMES];
        for (int f = 0; f < FRAMES; f++) {
            auto* am = new aiAnimMesh();
            am->mNumVertices = static_cast<unsigned>(nv);
            am->mVertices = new aiVector3D[nv];
            for (size_t i = 0; i < nv; i++)
                am->mVertices[i] = ai(e.frames[static_cast<size_t>(f)][i]);
            am->mWeight = 0.0f;
            mesh->mAnimMeshes[f] = am;
        }
        scene->mMeshes[s] = mesh;
        auto* node = new aiNode(name);
        node->mParent = scene->mRootNode;
        node->mNumMeshes = 1;
        node->mMeshes = new unsigned[1]{ static_cast<unsigned>(s) };
        scene->mRootNode->mChildren[s] = node;
        auto* channel = new aiMeshMorphAnim();
        channel->mName = name.c_str();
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
    bool ours = mode != "peer", peer = mode != "ours";

    std::vector<element> elements;
    for (int s = 0; s < ELEMENTS; s++)
        elements.push_back(make_element(s));
    max_host::plugin_module plugin;
    SceneExport* exporter = nullptr;
    if (ours) {
        if (!tarn_bench::load_plugin(plugin, module_path))
            return 2;
        build_host_scene(elements);
        exporter = static_cast<SceneExport*>(plugin.find_class(SCENE_EXPORT_CLASS_ID)->Create(FALSE));
    }
    aiScene* scene = peer ? build_assimp_scene(elements) : nullptr;
    Assimp::Exporter assimp;

    // Each side records the time of its export alone (the sync before it is not timed).
    std::vector<double> ours_t, peer_t;
    auto run_ours = [&] {
        sync();
        ExpInterface ei;
        auto start = std::chrono::steady_clock::now();
        int ok = exporter->DoExport("bench.qfx", &ei, GetCOREInterface(), TRUE);
        ours_t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (ok != 1) {
            std::fprintf(stderr, "effectwright export failed\n");
            std::exit(1);
        }
    };
    auto run_peer = [&] {
        sync();
        auto start = std::chrono::steady_clock::now();
        aiReturn ok = assimp.Export(scene, "glb2", "bench.glb");
        peer_t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (ok != aiReturn_SUCCESS) {
            std::fprintf(stderr, "assimp export failed: %s\n", assimp.GetErrorString());
            std::exit(1);
        }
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
        tarn_bench::run_pairs("morph effect 50 x 60", "assimp glb2", pairs, run_ours, run_peer);
        // per-pair ratios, the warm-up runs left out
        std::vector<double> ratios;
        for (size_t i = 1; i < ours_t.size() && i < peer_t.size(); i++)
            ratios.push_back(peer_t[i] / ours_t[i]);
        std::sort(ratios.begin(), ratios.end());
        std::printf("per-pair ratio assimp / effectwright: median %.2f, min %.2f, max %.2f, quartiles %.2f..%.2f "
                    "(%zu pairs; goal at least 2)\n",
                    tarn_bench::median_of(ratios), ratios.front(), ratios.back(), ratios[ratios.size() / 4],
                    ratios[ratios.size() * 3 / 4], ratios.size());
    }
    delete exporter;
    delete scene;
    max_host::reset();
    return 0;
}

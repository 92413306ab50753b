// Export benchmark: shapewright (loaded as the host loads it) writing a scene of 100
// meshes of 4,000 triangles to ".q3d", against assimp exporting the same geometry to
// binary glTF, both from scenes built in memory beforehand, on the shared protocol
// (bench/paired.h).
//   bench_shapewright <plug-in module> <work folder> [pairs] [ours|peer|both]
// With "ours" or "peer" only that side runs, once, and the peak memory that its
// export adds to the process (beyond the scene built beforehand) is printed.
#include "bench/paired.h"
#include "bench/plugin_bench.h"
#include "platform/maxsdk/maxsdk.h"

#include <assimp/Exporter.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int PARTS = 100, NX = 50, NY = 40;

// One part: the rippled grid of the model benchmark, a texture band every 10 columns
// (the u coordinate jumps there, so the band's edge vertices carry two positions).
struct part {
    std::vector<Point3> positions;  // grid vertices
    std::vector<Point3> uvs;        // per (grid vertex, band)
    std::vector<uint32_t> uv_vertex;  // grid vertex of each uv entry
    std::vector<std::array<uint32_t, 3>> faces, uv_faces;
};

part make_part(int s)
{
    part p;
    float ox = static_cast<float>(s % 10) * (NX + 2), oy = static_cast<float>(s / 10) * (NY + 2);
    for (int y = 0; y <= NY; y++)
        for (int x = 0; x <= NX; x++)
            p.positions.push_back({ ox + static_cast<float>(x), oy + static_cast<float>(y),
                                    0.5f * std::sin(0.3f * static_cast<float>(x) + 0.11f * static_cast<float>(s)) *
                                        std::cos(0.2f * static_cast<float>(y)) });
    int bands = (NX + 9) / 10;
    std::vector<int> uv_index(static_cast<size_t>((NX + 1) * (NY + 1) * bands), -1);
    auto uv_of = [&](int x, int y, int band) {
        int& slot = uv_index[static_cast<size_t>((y * (NX + 1) + x) * bands + band)];
        if (slot < 0) {
            slot = static_cast<int>(p.uvs.size());
            p.uvs.push_back({ static_cast<float>(x - band * 10) / 10.0f + 0.5f * static_cast<float>(band % 2),
                              static_cast<float>(y) / NY, 0 });
            p.uv_vertex.push_back(static_cast<uint32_t>(y * (NX + 1) + x));
        }
        return static_cast<uint32_t>(slot);
    };
    for (int y = 0; y < NY; y++)
        for (int x = 0; x < NX; x++) {
            const int c[4][2] = { { x, y }, { x + 1, y }, { x + 1, y + 1 }, { x, y + 1 } };
            const int tris[2][3] = { { 0, 1, 2 }, { 0, 2, 3 } };
            for (const auto& t : tris) {
                std::array<uint32_t, 3> f{}, tf{};
                for (int k = 0; k < 3; k++) {
                    f[static_cast<size_t>(k)] = static_cast<uint32_t>(c[t[k]][1] * (NX + 1) + c[t[k]][0]);
                    tf[static_cast<size_t>(k)] = uv_of(c[t[k]][0], c[t[k]][1], x / 10);
                }
                p.faces.push_back(f);
                p.uv_faces.push_back(tf);
            }
        }
    return p;
}

void build_host_scene(const std::vector<part>& parts)
{
    max_host::reset();
    std::vector<Mtl*> skins;
    for (int t = 0; t < 4; t++) {
        Mtl* m = max_host::create_material(DMTL_CLASS_ID, "skin");
        m->SetSubTexmap(ID_DI, max_host::create_bitmap(("skin" + std::to_string(t) + ".tga").c_str()));
        skins.push_back(m);
    }
    for (size_t s = 0; s < parts.size(); s++) {
        auto* tri = new TriObject();
        Mesh& mesh = tri->mesh;
        mesh.verts = parts[s].positions;
        for (size_t f = 0; f < parts[s].faces.size(); f++) {
            Face face;
            face.setVerts(parts[s].faces[f][0], parts[s].faces[f][1], parts[s].faces[f][2]);
            face.smGroup = 1;
            mesh.faces.push_back(face);
            mesh.Map(1).tf.push_back({ { parts[s].uv_faces[f][0], parts[s].uv_faces[f][1], parts[s].uv_faces[f][2] } });
        }
        mesh.Map(1).tv = parts[s].uvs;
        INode* node = max_host::create_node(("part" + std::to_string(s)).c_str(), tri);
        node->SetMtl(skins[s % 4]);
        max_host::select(node);
    }
}

// The same geometry as assimp meshes: a vertex per (position, texture position),
// with smooth normals.
aiScene* build_assimp_scene(const std::vector<part>& parts)
{
    auto* scene = new aiScene();
    scene->mRootNode = new aiNode("root");
    scene->mNumMaterials = 4;
    scene->mMaterials = new aiMaterial*[4];
    for (int t = 0; t < 4; t++) {
        auto* m = new aiMaterial();
        aiString name(("skin" + std::to_string(t) + ".tga").c_str());
        m->AddProperty(&name, AI_MATKEY_TEXTURE_DIFFUSE(0));
        scene->mMaterials[t] = m;
    }
    scene->mNumMeshes = static_cast<unsigned>(parts.size());
    scene->mMeshes = new aiMesh*[parts.size()];
    scene->mRootNode->mNumMeshes = scene->mNumMeshes;
    scene->mRootNode->mMeshes = new unsigned[parts.size()];
    for (size_t s = 0; s < parts.size(); s++) {
        const part& p = parts[s];
        auto* mesh = new aiMesh();
        mesh->mName = ("part" + std::to_string(s)).c_str();
        mesh->mMaterialIndex = static_cast<unsigned>(s % 4);
        mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
        size_t nv = p.uvs.size();
        mesh->mNumVertices = static_cast<unsigned>(nv);
        mesh->mVertices = new aiVector3D[nv];
        mesh->mNormals = new aiVector3D[nv];
        mesh->mTextureCoords[0] = new aiVector3D[nv];
        mesh->mNumUVComponents[0] = 2;
        std::vector<aiVector3D> smooth(p.positions.size(), aiVector3D(0, 0, 0));
        for (const auto& f : p.faces) {
            const Point3 &a = p.positions[f[0]], &b = p.positions[f[1]], &c = p.positions[f[2]];
            Point3 n = CrossProd(b - a, c - b);
            for (uint32_t v : f)
                smooth[v] += aiVector3D(n.x, n.y, n.z);
        }
        for (size_t i = 0; i < nv; i++) {
            const Point3& pos = p.positions[p.uv_vertex[i]];
            mesh->mVertices[i] = aiVector3D(pos.x, pos.y, pos.z);
            mesh->mNormals[i] = smooth[p.uv_vertex[i]].Normalize();
            mesh->mTextureCoords[0][i] = aiVector3D(p.uvs[i].x, p.uvs[i].y, 0);
        }
        mesh->mNumFaces = static_cast<unsigned>(p.uv_faces.size());
        mesh->mFaces = new aiFace[p.uv_faces.size()];
        for (size_t f = 0; f < p.uv_faces.size(); f++) {
            mesh->mFaces[f].mNumIndices = 3;
            mesh->mFaces[f].mIndices = new unsigned[3]{ p.uv_faces[f][0], p.uv_faces[f][1], p.uv_faces[f][2] };
        }
        scene->mMeshes[s] = mesh;
        scene->mRootNode->mMeshes[s] = static_cast<unsigned>(s);
    }
    return scene;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <plug-in module> <work folder> [runs] [ours|peer|both]\n", argv[0]);
        return 2;
    }
    int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : tarn_bench::MIN_PAIRS;
    std::string mode = argc > 4 ? argv[4] : "both";
    char module_path[4096];
    if (!tarn_bench::enter_work_folder(argv[1], argv[2], module_path))
        return 2;
    bool ours = mode != "peer", peer = mode != "ours";

    std::vector<part> parts;
    for (int s = 0; s < PARTS; s++)
        parts.push_back(make_part(s));
    max_host::plugin_module plugin;
    SceneExport* exporter = nullptr;
    if (ours) {
        if (!tarn_bench::load_plugin(plugin, module_path))
            return 2;
        build_host_scene(parts);
        exporter = static_cast<SceneExport*>(plugin.find_class(SCENE_EXPORT_CLASS_ID)->Create(FALSE));
    }
    aiScene* scene = peer ? build_assimp_scene(parts) : nullptr;
    Assimp::Exporter assimp;

    long peak_before = tarn_bench::peak_kb();
    // each side's run: a sync (outside the clock) so no run pays for the last one's
    // writes, then the timed export
    auto run_ours = [&] {
        sync();
        ExpInterface ei;
        double t = tarn_bench::seconds_of([&] {
            if (exporter->DoExport("bench.q3d", &ei, GetCOREInterface(), TRUE) != 1) {
                std::fprintf(stderr, "shapewright export failed\n");
                std::exit(1);
            }
        });
        return t;
    };
    auto run_peer = [&] {
        sync();
        return tarn_bench::seconds_of([&] {
            if (assimp.Export(scene, "glb2", "bench.glb") != aiReturn_SUCCESS) {
                std::fprintf(stderr, "assimp export failed: %s\n", assimp.GetErrorString());
                std::exit(1);
            }
        });
    };
    if (ours && peer) {
        tarn_bench::run_timed_pairs("export 100 x 4,000 triangles", "shapewright", "assimp glb2", runs, run_ours,
                                    run_peer, 1.0, "s");
    } else {
        if (ours)
            run_ours();
        else
            run_peer();
        std::printf("%-12s peak memory %ld KB with the scene built, %ld KB after the export: +%ld KB\n",
                    ours ? "shapewright" : "assimp glb2", peak_before, tarn_bench::peak_kb(),
                    tarn_bench::peak_kb() - peak_before);
    }
    delete exporter;
    delete scene;
    max_host::reset();
    return 0;
}

// Export benchmark: shapewright (loaded as the host loads it) writing a scene of 100
// meshes of 4,000 triangles to ".q3d", against assimp exporting the same geometry to
// binary glTF, on the shared protocol (bench/paired.h). Both start from the host's
// scene built in memory beforehand, and each side's time holds the same preparation:
// ours reads the meshes, splits vertices at texture seams and smooths normals inside
// its export; the peer does the same into assimp's scene and then exports it. The
// file each side's warm-up writes must be read back by its format's reader (the
// engine's mesh loader, with its recorded digest; assimp), and the file of every timed run (removed before
// it) must hold the bytes of the first run on its input, or the program ends with
// exit code 1. The pairs rotate among INPUTS scenes (the same meshes rippled in
// another phase: the meshes' positions set outside the clock before each pair), both
// sides of a pair exporting the same, so a side writing its first file again is
// wrong; the first file of each input is read back and held to its recorded digest.
//   bench_shapewright <plug-in module> <work folder> [pairs] [ours|peer|both]
// With "ours" or "peer" only that side runs, once, and the peak memory that its
// export adds to the process (beyond the scene built beforehand) is printed.
#include "bench/paired.h"
#include "bench/plugin_bench.h"
#include "platform/maxsdk/maxsdk.h"
#include "qsdk/geom/mesh.h"

#include <assimp/Exporter.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <unistd.h>
#include <vector>

namespace {

constexpr int PARTS = 100, NX = 50, NY = 40;
constexpr int INPUTS = 3;

// One part: the rippled grid of the model benchmark, a texture band every 10 columns
// (the u coordinate jumps there, so the band's edge vertices carry two positions).
struct part {
    std::vector<Point3> positions;  // grid vertices
    std::vector<Point3> uvs;        // per (grid vertex, band)
    std::vector<uint32_t> uv_vertex;  // grid vertex of each uv entry
    std::vector<std::array<uint32_t, 3>> faces, uv_faces;
};

// Part s of the scene of input k.
part make_part(int s, int k)
{
    part p;
    float ox = static_cast<float>(s % 10) * (NX + 2), oy = static_cast<float>(s / 10) * (NY + 2);
    for (int y = 0; y <= NY; y++)
        for (int x = 0; x <= NX; x++)
            p.positions.push_back({ ox + static_cast<float>(x), oy + static_cast<float>(y),
                                    0.5f * std::sin(0.3f * static_cast<float>(x) + 0.11f * static_cast<float>(s) +
                                                    0.7f * static_cast<float>(k)) *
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

// The host's scene of `parts`; the meshes, to set other positions into.
std::vector<TriObject*> build_host_scene(const std::vector<part>& parts)
{
    std::vector<TriObject*> meshes;
    max_host::reset();
    std::vector<Mtl*> skins;
    for (int t = 0; t < 4; t++) {
        Mtl* m = max_host::create_material(DMTL_CLASS_ID, "skin");
        m->SetSubTexmap(ID_DI, max_host::create_bitmap(("skin" + std::to_string(t) + ".tga").c_str()));
        skins.push_back(m);
    }
    for (size_t s = 0; s < parts.size(); s++) {
        auto* tri = new TriObject();
        meshes.push_back(tri);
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
    return meshes;
}

// The peer's side of the work, timed with its export: the selection's meshes read
// from the host as the exporter reads them (each node's object as a triangle mesh),
// a vertex per distinct (position, texture position) corner, and normals smoothed
// per position from the faces' normals.
aiScene* sample_assimp_scene()
{
    Interface* ip = GetCOREInterface();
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
    size_t n = static_cast<size_t>(ip->GetSelNodeCount());
    scene->mNumMeshes = static_cast<unsigned>(n);
    scene->mMeshes = new aiMesh*[n];
    scene->mRootNode->mNumMeshes = scene->mNumMeshes;
    scene->mRootNode->mMeshes = new unsigned[n];
    for (size_t s = 0; s < n; s++) {
        INode* node = ip->GetSelNode(static_cast<int>(s));
        Object* obj = node->EvalWorldState(0).obj;
        Object* tri = obj && obj->CanConvertToType(TRIOBJ_CLASS_ID) ? obj->ConvertToType(0, TRIOBJ_CLASS_ID) : nullptr;
        if (!tri) {
            std::fprintf(stderr, "no mesh for %s\n", node->GetName());
            std::exit(1);
        }
        const Mesh& m = static_cast<TriObject*>(tri)->GetMesh();
        const MeshMap& uv = m.Map(1);
        // corners to vertices: the first position met with each texture position is
        // kept beside it, any other goes through a hash table
        constexpr uint32_t NONE = 0xFFFFFFFF;
        std::vector<std::pair<uint32_t, uint32_t>> first(uv.tv.size(), { NONE, 0 });
        std::unordered_map<uint64_t, uint32_t> more;
        std::vector<uint32_t> corner_vertex, vertex_position, vertex_uv;
        corner_vertex.reserve(m.faces.size() * 3);
        for (size_t f = 0; f < m.faces.size(); f++)
            for (int k = 0; k < 3; k++) {
                uint32_t p = m.faces[f].v[k], t = uv.tf[f].t[k];
                uint32_t next = static_cast<uint32_t>(vertex_position.size());
                uint32_t v = next;
                if (first[t].first == NONE)
                    first[t] = { p, next };
                else if (first[t].first == p)
                    v = first[t].second;
                else
                    v = more.emplace((uint64_t(p) << 32) | t, next).first->second;
                if (v == next) {
                    vertex_position.push_back(p);
                    vertex_uv.push_back(t);
                }
                corner_vertex.push_back(v);
            }
        std::vector<aiVector3D> smooth(m.verts.size(), aiVector3D(0, 0, 0));
        for (const Face& f : m.faces) {
            const Point3 &a = m.verts[f.v[0]], &b = m.verts[f.v[1]], &c = m.verts[f.v[2]];
            Point3 normal = CrossProd(b - a, c - b);
            for (uint32_t v : f.v)
                smooth[v] += aiVector3D(normal.x, normal.y, normal.z);
        }
        for (aiVector3D& normal : smooth)
            normal.Normalize();
        auto* mesh = new aiMesh();
        mesh->mName = node->GetName();
        mesh->mMaterialIndex = static_cast<unsigned>(s % 4);
        mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
        size_t nv = vertex_position.size();
        mesh->mNumVertices = static_cast<unsigned>(nv);
        mesh->mVertices = new aiVector3D[nv];
        mesh->mNormals = new aiVector3D[nv];
        mesh->mTextureCoords[0] = new aiVector3D[nv];
        mesh->mNumUVComponents[0] = 2;
        for (size_t i = 0; i < nv; i++) {
            const Point3& pos = m.verts[vertex_position[i]];
            const Point3& t = uv.tv[vertex_uv[i]];
            mesh->mVertices[i] = aiVector3D(pos.x, pos.y, pos.z);
            mesh->mNormals[i] = smooth[vertex_position[i]];
            mesh->mTextureCoords[0][i] = aiVector3D(t.x, t.y, 0);
        }
        mesh->mNumFaces = static_cast<unsigned>(m.faces.size());
        mesh->mFaces = new aiFace[m.faces.size()];
        for (size_t f = 0; f < m.faces.size(); f++) {
            mesh->mFaces[f].mNumIndices = 3;
            mesh->mFaces[f].mIndices =
                new unsigned[3]{ corner_vertex[f * 3], corner_vertex[f * 3 + 1], corner_vertex[f * 3 + 2] };
        }
        scene->mMeshes[s] = mesh;
        scene->mRootNode->mMeshes[s] = static_cast<unsigned>(s);
        if (tri != obj)
            delete tri;
    }
    return scene;
}

// The engine's loader reading ours back: every part a submesh.
std::string engine_reads_q3d(const std::string& bytes)
{
    mesh_file mesh;
    const int result = mesh.read_bytes("bench.q3d", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (result != 0)
        return tarn_bench::text_of("the engine's loader refuses it (%d)", result);
    if (mesh.num_submeshes != PARTS)
        return tarn_bench::text_of("the engine's loader reads %d submeshes of the %d exported", mesh.num_submeshes,
                                   PARTS);
    return {};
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
    bool ours = mode != "peer";

    std::vector<std::vector<part>> parts(INPUTS);
    for (int k = 0; k < INPUTS; k++)
        for (int s = 0; s < PARTS; s++)
            parts[static_cast<size_t>(k)].push_back(make_part(s, k));
    // both sides export the host's scene: ours through the plug-in, the peer by
    // reading it into assimp's scene
    const std::vector<TriObject*> meshes = build_host_scene(parts[0]);
    int input = 0;
    auto choose = [&](int k) {
        input = k;
        for (size_t s = 0; s < meshes.size(); s++)
            meshes[s]->mesh.verts = parts[static_cast<size_t>(k)][s].positions;
    };
    max_host::plugin_module plugin;
    SceneExport* exporter = nullptr;
    if (ours) {
        if (!tarn_bench::load_plugin(plugin, module_path))
            return 2;
        exporter = static_cast<SceneExport*>(plugin.find_class(SCENE_EXPORT_CLASS_ID)->Create(FALSE));
    }
    Assimp::Exporter assimp;

    long peak_before = tarn_bench::peak_kb();
    auto run_ours = [&] {
        ExpInterface ei;
        return tarn_bench::seconds_after_sync([&] {
            if (exporter->DoExport("bench.q3d", &ei, GetCOREInterface(), TRUE) != 1) {
                std::fprintf(stderr, "shapewright export failed\n");
                std::exit(1);
            }
        });
    };
    auto run_peer = [&] {
        return tarn_bench::seconds_after_sync(
            [&] { tarn_bench::assimp_export(assimp, sample_assimp_scene, "bench.glb"); });
    };
    if (mode == "both") {
        tarn_bench::run_timed_pairs_on(
            "export 100 x 4,000 triangles", "shapewright", "assimp glb2 (reading the scene)", runs,
            tarn_bench::run_inputs{ INPUTS, choose }, run_ours, run_peer,
            tarn_bench::files_check(
                { { "bench.q3d", tarn_bench::recorded({ 0x577a779c8651e48eull, 0xddb74773a0187c63ull, 0xff1057a3b7d0342full }, &input, engine_reads_q3d) } },
                &input),
            tarn_bench::files_check({ { "bench.glb", tarn_bench::assimp_reads } }, &input), 1.0, "s");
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
    max_host::reset();
    return 0;
}

// Export benchmark: the skeletal modifier writing a character of 4,000 vertices on 50
// bones with 300 frames of motion (its ".qcm" and its ".mvf", each written to a file
// as the export buttons do), against assimp exporting the same skinned mesh, skeleton
// and animation to binary glTF. Both start from the character built in memory
// beforehand, and each side's time holds the same preparation: ours smooths normals
// and samples the bones inside its export, the peer reads the mesh, smooths its
// normals and samples every bone at every frame into assimp's scene, then exports
// it. A sync before each run stays outside the clock; pairs alternate
// (bench/paired.h). The files each side's warm-up writes must be read back by their
// format's reader (ours: the engine's character loader and the movement file's
// reader, each file also with its recorded digest; the peer's: assimp), and the
// files of every timed run (removed before it) must hold the bytes of the first run
// on its input, or the program ends with exit code 1. The pairs rotate among INPUTS
// characters (the mesh and the second bone moved by 0.5 units a step along x: the
// character built again outside the clock before each pair), both sides of a pair
// exporting the same, so a side writing its first files again is wrong; the first
// files of each input are read back and held to their recorded digests.
//   bench_skinwright <work folder> [pairs] [ours|peer|both]
// With "ours" or "peer" only that side runs, once, and the peak memory that its
// export adds to the process (beyond the scene built beforehand) is printed.
#include "bench/paired.h"
#include "bench/plugin_bench.h"
#include "qsdk/ca/character.h"
#include "tests/skinwright/mvf_reader.h"
#include "plugins/skinwright/skelmod.h"
#include "tests/skinwright/skin_sample.h"

#include "platform/win32/win32_path.h"

#include <assimp/Exporter.hpp>
#include <assimp/scene.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

constexpr int RINGS = 80, SIDES = 50, BONES = 50, FRAMES = 300;
constexpr int INPUTS = 3;
int input = 0;

// The character of input k, the host reset.
skin_sample::character build_input(int k)
{
    skin_sample::character c = skin_sample::build(RINGS, SIDES, BONES, FRAMES, 1);
    c.mod->frame_rate = 30;  // a sample every frame
    // the body's mesh and the second bone moved, and the modifier's copy of the mesh
    // taken again
    auto* tri = static_cast<TriObject*>(c.mesh->GetObjectRef());
    for (Point3& v : tri->mesh.verts)
        v.x += 0.5f * static_cast<float>(k);
    Matrix3 second;
    second.SetTrans(Point3(0.5f * static_cast<float>(k), 0, 10.0f));
    GetCOREInterface()->GetINodeByName("bone1")->SetNodeTM(0, second);
    c.mesh->EvalWorldState(0);
    return c;
}

bool write_out(const char* name, const byte_writer& out)
{
    win32_output_file file;
    return file.open(name) && file.write(out.data().data(), out.size()) && file.commit();
}

// Ours: both files, built and written as the export buttons do.
bool export_ours(Skinwright* mod)
{
    byte_writer qcm, mvf;
    return qcm_build_file(mod, qcm) && write_out("bench.qcm", qcm) && mvf_build_file(mod, mvf) &&
           write_out("bench.mvf", mvf);
}

// The same character for assimp: the host's evaluated input mesh in game space with
// face normals smoothed per vertex, the bones as a node chain, each vertex's
// influences as bone weights, and one animation channel per bone sampled every frame
// (the peer's preparation, timed with its export).
aiScene* build_assimp_scene(Skinwright* mod)
{
    const Mesh& m = *mod->input_copy;
    auto* scene = new aiScene();
    scene->mRootNode = new aiNode("root");
    scene->mNumMaterials = 1;
    scene->mMaterials = new aiMaterial*[1]{ new aiMaterial() };
    auto* mesh = new aiMesh();
    mesh->mName = "body";
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    unsigned nv = static_cast<unsigned>(m.getNumVerts());
    mesh->mNumVertices = nv;
    mesh->mVertices = new aiVector3D[nv];
    mesh->mNormals = new aiVector3D[nv];
    std::vector<aiVector3D> smooth(nv, aiVector3D(0, 0, 0));
    for (const Face& f : m.faces) {
        Point3 n = CrossProd(m.verts[f.v[1]] - m.verts[f.v[0]], m.verts[f.v[2]] - m.verts[f.v[1]]);
        for (uint32_t v : f.v)
            smooth[v] += aiVector3D(n.x, n.y, n.z);
    }
    for (unsigned i = 0; i < nv; i++) {
        Point3 p = m.verts[i];
        export_point(p);
        mesh->mVertices[i] = aiVector3D(p.x, p.y, p.z);
        mesh->mNormals[i] = smooth[i].Normalize();
    }
    mesh->mNumFaces = static_cast<unsigned>(m.faces.size());
    mesh->mFaces = new aiFace[m.faces.size()];
    for (size_t f = 0; f < m.faces.size(); f++) {
        mesh->mFaces[f].mNumIndices = 3;
        mesh->mFaces[f].mIndices = new unsigned[3]{ m.faces[f].v[0], m.faces[f].v[1], m.faces[f].v[2] };
    }
    int nb = mod->get_num_bones();
    std::vector<std::vector<aiVertexWeight>> per_bone(static_cast<size_t>(nb));
    for (unsigned v = 0; v < nv; v++)
        for (const skin_influence& s : mod->vertices[v].influence)
            if (s.weight > 0.0f && s.bone >= 0 && s.bone < nb)
                per_bone[static_cast<size_t>(s.bone)].push_back(aiVertexWeight(v, s.weight));
    mesh->mNumBones = static_cast<unsigned>(nb);
    mesh->mBones = new aiBone*[nb];
    aiNode* parent = scene->mRootNode;
    std::vector<aiNode*> nodes;
    for (int b = 0; b < nb; b++) {
        auto* bone = new aiBone();
        bone->mName = mod->bones[b].name;
        const auto& w = per_bone[static_cast<size_t>(b)];
        bone->mNumWeights = static_cast<unsigned>(w.size());
        bone->mWeights = new aiVertexWeight[w.size() ? w.size() : 1];
        std::copy(w.begin(), w.end(), bone->mWeights);
        Matrix3 bind = mod->bones[b].bind;
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 3; c++)
                bone->mOffsetMatrix[c][r] = bind.GetRow(r)[c];
        mesh->mBones[b] = bone;
        auto* node = new aiNode(mod->bones[b].name);
        node->mParent = parent;
        parent->mChildren = new aiNode*[1]{ node };
        parent->mNumChildren = 1;
        nodes.push_back(node);
        parent = node;
    }
    // the mesh hangs from the root beside the chain
    auto* holder = new aiNode("body");
    holder->mParent = scene->mRootNode;
    holder->mNumMeshes = 1;
    holder->mMeshes = new unsigned[1]{ 0 };
    aiNode** children = new aiNode*[2]{ scene->mRootNode->mChildren[0], holder };
    delete[] scene->mRootNode->mChildren;
    scene->mRootNode->mChildren = children;
    scene->mRootNode->mNumChildren = 2;
    scene->mNumMeshes = 1;
    scene->mMeshes = new aiMesh*[1]{ mesh };

    auto* anim = new aiAnimation();
    anim->mName = "motion";
    anim->mTicksPerSecond = 30.0;
    anim->mDuration = FRAMES;
    anim->mNumChannels = static_cast<unsigned>(nb);
    anim->mChannels = new aiNodeAnim*[nb];
    int ticks = GetTicksPerFrame();
    for (int b = 0; b < nb; b++) {
        auto* ch = new aiNodeAnim();
        ch->mNodeName = mod->bones[b].name;
        ch->mNumPositionKeys = ch->mNumRotationKeys = FRAMES + 1;
        ch->mPositionKeys = new aiVectorKey[FRAMES + 1];
        ch->mRotationKeys = new aiQuatKey[FRAMES + 1];
        INode* node = mod->bones[b].node;
        INode* up = b > 0 ? mod->bones[b - 1].node : nullptr;
        // a bone whose host parent is the bone before it in the chain takes its own
        // transform relative to its parent, one controller evaluation per frame
        bool local = node->GetParentNode() == up;
        for (int f = 0; f <= FRAMES; f++) {
            Matrix3 tm = local ? node->GetLocalTM(f * ticks) : node->GetNodeTM(f * ticks);
            if (up && !local)
                tm = tm * Inverse(up->GetNodeTM(f * ticks));
            Quat q(tm);
            Point3 p = tm.GetTrans();
            ch->mPositionKeys[f] = aiVectorKey(f, aiVector3D(p.x, p.y, p.z));
            ch->mRotationKeys[f] = aiQuatKey(f, aiQuaternion(q.w, q.x, q.y, q.z));
        }
        anim->mChannels[b] = ch;
    }
    scene->mNumAnimations = 1;
    scene->mAnimations = new aiAnimation*[1]{ anim };
    return scene;
}

// The engine's character loader reading our ".qcm" back, each time into a slot of
// its own.
std::string engine_reads_qcm(const std::string& bytes)
{
    static int slot = 0;
    if (slot == 0)
        character_system_start();
    base_character* base = character_slot(slot++);
    if (!base->lod_meshes[0].read_bytes(base, "bench.qcm", reinterpret_cast<const uint8_t*>(bytes.data()),
                                         bytes.size()))
        return "the engine's character loader refuses it";
    return {};
}

// Our ".mvf" read back field by field (every bone's keys, the sizes held against the
// bytes), as the conversion reads it: every bone there.
std::string mvf_reads(const std::string& bytes)
{
    mvf::file f;
    if (!mvf::read(std::vector<uint8_t>(bytes.begin(), bytes.end()), &f))
        return "it does not read as a movement file";
    if (static_cast<int>(f.bones.size()) != BONES)
        return tarn_bench::text_of("it holds %zu bones of the %d exported", f.bones.size(), BONES);
    return {};
}

// Our files' digests of each input, recorded from the exporter's output as it stands.
const tarn_bench::file_reader qcm_read = tarn_bench::recorded({ 0x60f0a27989528e64ull, 0x1360361a6a155bbcull, 0x1298b2f4cb6555abull }, &input, engine_reads_qcm);
const tarn_bench::file_reader mvf_read = tarn_bench::recorded({ 0xc83e473ed57bc612ull, 0xfa1b51024c3ac81eull, 0xb35a278b0621719eull }, &input, mvf_reads);

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <work folder> [pairs] [ours|peer|both]\n", argv[0]);
        return 2;
    }
    int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    std::string mode = argc > 3 ? argv[3] : "both";
    if (chdir(argv[1]) != 0) {
        std::fprintf(stderr, "cannot enter %s\n", argv[1]);
        return 2;
    }
    skin_sample::character c = build_input(0);
    const tarn_bench::run_inputs inputs{ INPUTS, [&c](int k) {
                                            if (k != input)
                                                c = build_input(k);
                                            input = k;
                                        } };
    Assimp::Exporter assimp;
    // each side's run is timed after a sync; the peer's holds the reading and
    // sampling of the character that ours does inside its export
    auto timed = [](auto work) {
        return [work] { return tarn_bench::seconds_after_sync(work); };
    };
    auto peer = timed(
        [&] { tarn_bench::assimp_export(assimp, [&] { return build_assimp_scene(c.mod); }, "bench.glb"); });
    auto ours = timed([&] {
        if (!export_ours(c.mod)) {
            std::fprintf(stderr, "skinwright export failed\n");
            std::exit(1);
        }
    });
    std::printf("character: %d vertices, %d bones, %d frames\n", c.mod->input_copy->getNumVerts(),
                c.mod->get_num_bones(), FRAMES);
    if (mode == "both") {
        const char* peer_name = "assimp glb2 (sampling)";
        const tarn_bench::run_check glb =
            tarn_bench::files_check({ { "bench.glb", tarn_bench::assimp_reads } }, &input);
        tarn_bench::run_timed_pairs_on(
            "skinwright .qcm + .mvf", "ours", peer_name, pairs, inputs, ours, peer,
            tarn_bench::files_check({ { "bench.qcm", qcm_read }, { "bench.mvf", mvf_read } }, &input), glb);
        // where our time goes: the mesh file, and the motion (which samples the host's
        // controllers: 50 bones x 301 frames)
        tarn_bench::run_timed_pairs_on("skinwright .qcm alone", "ours", peer_name, pairs, inputs, timed([&] {
            byte_writer out;
            if (!qcm_build_file(c.mod, out) || !write_out("bench.qcm", out))
                std::exit(1);
        }), peer, tarn_bench::files_check({ { "bench.qcm", qcm_read } }, &input), glb);
        tarn_bench::run_timed_pairs_on("skinwright .mvf alone", "ours", peer_name, pairs, inputs, timed([&] {
            byte_writer out;
            if (!mvf_build_file(c.mod, out) || !write_out("bench.mvf", out))
                std::exit(1);
        }), peer, tarn_bench::files_check({ { "bench.mvf", mvf_read } }, &input), glb);
    } else {
        long before = tarn_bench::peak_kb();
        if (mode == "ours")
            ours();
        else
            peer();
        std::printf("%-12s peak memory %ld KB with the scene built, %ld KB after the export: +%ld KB\n",
                    mode == "ours" ? "skinwright" : "assimp glb2", before, tarn_bench::peak_kb(),
                    tarn_bench::peak_kb() - before);
    }
    max_host::reset();
    return 0;
}

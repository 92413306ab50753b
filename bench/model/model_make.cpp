// Writes the model of the conversion benchmark three times: as an exported ".q3d"
// with its Targa textures, as a Wavefront OBJ of the same geometry, and as a binary
// glTF ("input.glb") of 100 separate, unoptimised meshes (every face corner its own
// vertex, indices in face order) naming the same textures:
//   bench_model_make <folder> [submeshes] [columns] [rows] [phase]
// Each submesh is a rippled grid (the ripple moved along by `phase`, 0 by default:
// the benchmark's other inputs) of columns x rows quads (two triangles each), with a
// texture seam every 10 columns (the u coordinate jumps there, so the vertices along
// the seam carry two texture positions); submesh i uses texture i mod 4.
#include "tests/support/q3d_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A binary glTF: one node, mesh and primitive per submesh, each with its own
// positions, normals, texture positions and 32-bit indices, unshared.
class glb_writer {
public:
    void add_mesh(const q3d::submesh_desc& sub, int material)
    {
        std::vector<float> pos, nrm, tex;
        std::vector<uint32_t> idx;
        float lo[3] = { 1e30f, 1e30f, 1e30f }, hi[3] = { -1e30f, -1e30f, -1e30f };
        for (const q3d::face_desc& f : sub.faces) {
            for (int c = 0; c < 3; c++) {
                const q3d::vec3& p = sub.vertices[f.v[c]];
                const q3d::vec3& n = sub.normals[f.v[c]];
                const float xyz[3] = { p.x, p.y, p.z };
                for (int k = 0; k < 3; k++) {
                    pos.push_back(xyz[k]);
                    lo[k] = std::min(lo[k], xyz[k]);
                    hi[k] = std::max(hi[k], xyz[k]);
                }
                nrm.insert(nrm.end(), { n.x, n.y, n.z });
                tex.insert(tex.end(), { f.u[c], f.w[c] });
                idx.push_back(static_cast<uint32_t>(idx.size()));
            }
        }
        size_t count = idx.size();
        char minmax[256];
        std::snprintf(minmax, sizeof minmax, ",\"min\":[%.9g,%.9g,%.9g],\"max\":[%.9g,%.9g,%.9g]", lo[0], lo[1], lo[2],
                      hi[0], hi[1], hi[2]);
        int a_pos = accessor(view(pos.data(), pos.size() * 4, 34962), 5126, count, "VEC3", minmax);
        int a_nrm = accessor(view(nrm.data(), nrm.size() * 4, 34962), 5126, count, "VEC3", "");
        int a_tex = accessor(view(tex.data(), tex.size() * 4, 34962), 5126, count, "VEC2", "");
        int a_idx = accessor(view(idx.data(), idx.size() * 4, 34963), 5125, count, "SCALAR", "");
        int m = meshes_++;
        append(&mesh_json_, "{\"name\":\"" + sub.name + "\",\"primitives\":[{\"attributes\":{\"POSITION\":" +
                                std::to_string(a_pos) + ",\"NORMAL\":" + std::to_string(a_nrm) +
                                ",\"TEXCOORD_0\":" + std::to_string(a_tex) + "},\"indices\":" + std::to_string(a_idx) +
                                ",\"material\":" + std::to_string(material) + "}]}");
        append(&node_json_, "{\"name\":\"" + sub.name + "\",\"mesh\":" + std::to_string(m) + "}");
    }
    std::vector<uint8_t> finish(int textures) const
    {
        std::string json = "{\"asset\":{\"version\":\"2.0\",\"generator\":\"bench_model_make\"},\"scene\":0,"
                           "\"scenes\":[{\"nodes\":[";
        for (int i = 0; i < meshes_; i++) {
            if (i)
                json += ',';
            json += std::to_string(i);
        }
        json += "]}],\"nodes\":[" + node_json_ + "],\"meshes\":[" + mesh_json_ + "],\"materials\":[";
        for (int t = 0; t < textures; t++)
            json += std::string(t ? "," : "") + "{\"name\":\"skin" + std::to_string(t) +
                    "\",\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":" + std::to_string(t) +
                    "},\"metallicFactor\":0}}";
        json += "],\"textures\":[";
        for (int t = 0; t < textures; t++)
            json += std::string(t ? "," : "") + "{\"source\":" + std::to_string(t) + "}";
        json += "],\"images\":[";
        for (int t = 0; t < textures; t++)
            json += std::string(t ? "," : "") + "{\"uri\":\"skin" + std::to_string(t) + ".tga\"}";
        json += "],\"buffers\":[{\"byteLength\":" + std::to_string(bin_.size()) + "}],\"bufferViews\":[" + view_json_ +
                "],\"accessors\":[" + accessor_json_ + "]}";
        while (json.size() % 4)
            json += ' ';
        std::vector<uint8_t> out;
        auto u32 = [&out](uint32_t v) {
            for (int k = 0; k < 4; k++)
                out.push_back(static_cast<uint8_t>(v >> (8 * k)));
        };
        u32(0x46546C67);  // "glTF"
        u32(2);
        u32(static_cast<uint32_t>(12 + 8 + json.size() + 8 + bin_.size()));
        u32(static_cast<uint32_t>(json.size()));
        u32(0x4E4F534A);  // "JSON"
        out.insert(out.end(), json.begin(), json.end());
        u32(static_cast<uint32_t>(bin_.size()));
        u32(0x004E4942);  // "BIN"
        out.insert(out.end(), bin_.begin(), bin_.end());
        return out;
    }

private:
    static void append(std::string* list, const std::string& item)
    {
        if (!list->empty())
            *list += ",";
        *list += item;
    }
    int view(const void* data, size_t bytes, int target)
    {
        size_t offset = bin_.size();
        bin_.resize(offset + bytes);
        std::memcpy(bin_.data() + offset, data, bytes);
        append(&view_json_, "{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) +
                                ",\"byteLength\":" + std::to_string(bytes) + ",\"target\":" + std::to_string(target) + "}");
        return views_++;
    }
    int accessor(int view, int component, size_t count, const char* type, const char* extra)
    {
        append(&accessor_json_, "{\"bufferView\":" + std::to_string(view) + ",\"componentType\":" +
                                    std::to_string(component) + ",\"count\":" + std::to_string(count) +
                                    ",\"type\":\"" + type + "\"" + extra + "}");
        return accessors_++;
    }

    std::vector<uint8_t> bin_;
    std::string view_json_, accessor_json_, mesh_json_, node_json_;
    int views_ = 0, accessors_ = 0, meshes_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [submeshes] [columns] [rows] [phase]\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    int count = argc > 2 ? std::atoi(argv[2]) : 100;
    int nx = argc > 3 ? std::atoi(argv[3]) : 50;
    int ny = argc > 4 ? std::atoi(argv[4]) : 40;
    int phase = argc > 5 ? std::atoi(argv[5]) : 0;

    q3d::model m;
    std::string obj = "mtllib bench.mtl\n";
    std::string mtl;
    for (int t = 0; t < 4; t++) {
        std::string name = "skin" + std::to_string(t);
        if (!q3d::save(dir + "/" + name + ".tga", q3d::write_tga(16, 16, false, 40 * t, 200, 90, 255)))
            return 1;
        // the texture named as in the .q3d, so that the peer keeps texture coordinates too
        mtl += "newmtl " + name + "\nKd 0.8 0.8 0.8\nmap_Kd " + name + ".tga\n";
    }
    glb_writer glb;
    size_t vertex_base = 1, uv_base = 1;
    char line[256];
    for (int s = 0; s < count; s++) {
        q3d::submesh_desc sub;
        sub.name = "part" + std::to_string(s);
        q3d::material_desc mat;
        mat.texture = "skin" + std::to_string(s % 4) + ".tga";
        sub.materials.push_back(mat);
        float ox = static_cast<float>(s % 10) * (nx + 2);
        float oy = static_cast<float>(s / 10) * (ny + 2);
        for (int y = 0; y <= ny; y++) {
            for (int x = 0; x <= nx; x++) {
                float z = 0.5f * std::sin(0.3f * x + 0.11f * s + 0.7f * phase) * std::cos(0.2f * y);
                sub.vertices.push_back({ ox + x, oy + y, z });
            }
        }
        auto at = [nx](int x, int y) { return static_cast<uint32_t>(y * (nx + 1) + x); };
        // Texture position of vertex (x, y) as seen from a quad of column qx: each band
        // of 10 columns has its own u range, so vertices on a band's edge split.
        auto uv = [&](int x, int y, int qx, float* u, float* v) {
            int band = qx / 10;
            *u = static_cast<float>(x - band * 10) / 10.0f + 0.5f * static_cast<float>(band % 2);
            *v = static_cast<float>(y) / static_cast<float>(ny);
        };
        for (int y = 0; y < ny; y++) {
            for (int x = 0; x < nx; x++) {
                const int corners[4][2] = { { x, y }, { x + 1, y }, { x + 1, y + 1 }, { x, y + 1 } };
                const int tris[2][3] = { { 0, 1, 2 }, { 0, 2, 3 } };
                for (const auto& t : tris) {
                    q3d::face_desc f;
                    for (int c = 0; c < 3; c++) {
                        const int* k = corners[t[c]];
                        f.v[c] = at(k[0], k[1]);
                        uv(k[0], k[1], x, &f.u[c], &f.w[c]);
                    }
                    sub.faces.push_back(f);
                }
            }
        }
        q3d::finish_submesh(&sub);

        // The same submesh as an OBJ group: its vertices and normals, one texture
        // position per face corner, and the faces.
        obj += "o " + sub.name + "\nusemtl skin" + std::to_string(s % 4) + "\n";
        for (size_t i = 0; i < sub.vertices.size(); i++) {
            const q3d::vec3& p = sub.vertices[i];
            const q3d::vec3& n = sub.normals[i];
            std::snprintf(line, sizeof(line), "v %.6f %.6f %.6f\nvn %.6f %.6f %.6f\n", p.x, p.y, p.z, n.x, n.y, n.z);
            obj += line;
        }
        for (const q3d::face_desc& f : sub.faces) {
            for (int c = 0; c < 3; c++) {
                std::snprintf(line, sizeof(line), "vt %.6f %.6f\n", f.u[c], f.w[c]);
                obj += line;
            }
        }
        for (size_t i = 0; i < sub.faces.size(); i++) {
            const q3d::face_desc& f = sub.faces[i];
            size_t t = uv_base + 3 * i;
            std::snprintf(line, sizeof(line), "f %zu/%zu/%zu %zu/%zu/%zu %zu/%zu/%zu\n", vertex_base + f.v[0], t,
                          vertex_base + f.v[0], vertex_base + f.v[1], t + 1, vertex_base + f.v[1], vertex_base + f.v[2],
                          t + 2, vertex_base + f.v[2]);
            obj += line;
        }
        glb.add_mesh(sub, s % 4);
        vertex_base += sub.vertices.size();
        uv_base += 3 * sub.faces.size();
        m.submeshes.push_back(std::move(sub));
    }
    std::vector<uint8_t> obj_bytes(obj.begin(), obj.end());
    std::vector<uint8_t> mtl_bytes(mtl.begin(), mtl.end());
    if (!q3d::save(dir + "/bench.q3d", q3d::write_model(m)) || !q3d::save(dir + "/bench.obj", obj_bytes) ||
        !q3d::save(dir + "/bench.mtl", mtl_bytes) || !q3d::save(dir + "/input.glb", glb.finish(4))) {
        std::fprintf(stderr, "cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}

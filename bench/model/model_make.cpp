// Writes the model of the conversion benchmark twice, as an exported ".q3d" with its
// Targa textures and as a Wavefront OBJ of the same geometry:
//   bench_model_make <folder> [submeshes] [columns] [rows]
// Each submesh is a rippled grid of columns x rows quads (two triangles each), with a
// texture seam every 10 columns (the u coordinate jumps there, so the vertices along
// the seam carry two texture positions); submesh i uses texture i mod 4.
#include "tests/support/q3d_writer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [submeshes] [columns] [rows]\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    int count = argc > 2 ? std::atoi(argv[2]) : 100;
    int nx = argc > 3 ? std::atoi(argv[3]) : 50;
    int ny = argc > 4 ? std::atoi(argv[4]) : 40;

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
                float z = 0.5f * std::sin(0.3f * x + 0.11f * s) * std::cos(0.2f * y);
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
        vertex_base += sub.vertices.size();
        uv_base += 3 * sub.faces.size();
        m.submeshes.push_back(std::move(sub));
    }
    std::vector<uint8_t> obj_bytes(obj.begin(), obj.end());
    std::vector<uint8_t> mtl_bytes(mtl.begin(), mtl.end());
    if (!q3d::save(dir + "/bench.q3d", q3d::write_model(m)) || !q3d::save(dir + "/bench.obj", obj_bytes) ||
        !q3d::save(dir + "/bench.mtl", mtl_bytes)) {
        std::fprintf(stderr, "cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}

// The fixture writer of ".q3d" files and Targa textures.
#include "tests/support/q3d_writer.h"
#include "tests/support/tga_writer.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace q3d {

namespace {

// Section ids go through sink::u32, low byte first, so 0x5355424D stands in the file as the bytes
// 4D 42 55 53, the letters of the name reversed.
constexpr uint32_t SUBM = 0x5355424Du;
constexpr uint32_t DUMB = 0x44554D42u;
constexpr uint32_t CSPH = 0x43535048u;

// Each list is preceded by its own count, taken from the vector's size. Nothing is checked against
// anything else, so a test can write a face whose vertex index lies past the end.
std::vector<uint8_t> submesh_payload(const submesh_desc& s)
{
    sink o;
    o.name(s.name, 24);
    o.name(s.parent, 24);
    o.u32(static_cast<uint32_t>(s.vertices.size()));
    for (const vec3& v : s.vertices)
        o.vec(v);
    o.u32(static_cast<uint32_t>(s.normals.size()));
    for (size_t i = 0; i < s.normals.size(); i++) {
        o.vec(s.normals[i]);
        // The index is the normal's place in the list. It matches a vertex number when
        // finish_submesh made the normals, one per vertex in vertex order.
        o.u32(static_cast<uint32_t>(i));
    }
    o.u32(static_cast<uint32_t>(s.materials.size()));
    for (const material_desc& m : s.materials) {
        o.name(m.texture, 32);
        o.f32(m.self_illumination);
        o.f32(m.highlight_strength);
        o.f32(m.highlight_threshold);
        o.f32(m.reflection_strength);
        o.name(m.reflection, 32);
        o.u32(m.flags);
    }
    o.u32(static_cast<uint32_t>(s.faces.size()));
    for (const face_desc& f : s.faces) {
        for (uint32_t v : f.v)
            o.u32(v);
        for (uint32_t n : f.n)
            o.u32(n);
        for (int c = 0; c < 3; c++) {
            o.f32(f.u[c]);
            o.f32(f.w[c]);
        }
        o.u32(f.material);
    }
    o.vec(s.center);
    o.f32(s.radius);
    o.vec(s.box_min);
    o.vec(s.box_max);
    o.u32(static_cast<uint32_t>(s.lods.size()));
    for (const lod_entry& l : s.lods) {
        o.name(l.name, 24);
        o.f32(l.distance);
    }
    return o.b;
}

} // namespace

std::vector<uint8_t> write_submesh_payload(const submesh_desc& s)
{
    return submesh_payload(s);
}

// Adds up what the lists hold. A model of one cube gives 1 submesh, 8 vertices, 12 faces, 8
// normals and 1 material, with the last three counts zero.
void model_counts(const model& m, uint32_t counts[8])
{
    // The parameter is really a pointer, so sizeof(counts) would give the pointer's size and the
    // eight elements have to be spelled out.
    std::memset(counts, 0, 8 * sizeof(uint32_t));
    counts[0] = static_cast<uint32_t>(m.submeshes.size());
    for (const submesh_desc& s : m.submeshes) {
        counts[1] += static_cast<uint32_t>(s.vertices.size());
        counts[2] += static_cast<uint32_t>(s.faces.size());
        counts[3] += static_cast<uint32_t>(s.normals.size());
        counts[4] += static_cast<uint32_t>(s.materials.size());
        counts[5] += static_cast<uint32_t>(s.lods.size());
    }
    counts[6] = static_cast<uint32_t>(m.dummies.size());
    counts[7] = static_cast<uint32_t>(m.spheres.size());
}

std::vector<uint8_t> write_model(const model& m)
{
    sink o;
    o.u32(m.magic);
    o.u32(m.version);
    uint32_t counts[8];
    model_counts(m, counts);
    // The override changes the header alone; the sections below still follow the real lists, which
    // lets a test make the two disagree.
    for (int i = 0; i < 8; i++)
        o.u32(m.override_counts ? m.counts[i] : counts[i]);
    // One turn more than there are submeshes, so that an extra section whose before_submesh equals
    // the count lands after the last one. A larger before_submesh matches no turn and is not
    // written.
    for (size_t i = 0; i <= m.submeshes.size(); i++) {
        for (const raw_section& r : m.extra_sections) {
            if (r.before_submesh == i)
                o.section(r.id, r.payload);
        }
        if (i < m.submeshes.size())
            o.section(SUBM, submesh_payload(m.submeshes[i]));
    }
    // The payload is built in a sink of its own because the section's length comes before its
    // bytes.
    for (const dummy_desc& d : m.dummies) {
        sink p;
        p.name(d.name, 24);
        p.i32(d.parent);
        for (float q : d.orient)
            p.f32(q);
        p.vec(d.position);
        o.section(DUMB, p.b);
    }
    for (const sphere_desc& s : m.spheres) {
        sink p;
        p.name(s.name, 24);
        p.i32(s.parent);
        p.vec(s.position);
        p.f32(s.radius);
        o.section(CSPH, p.b);
    }
    if (m.end_section) {
        o.u32(0);
        o.u32(0);
    }
    return o.b;
}

// Call it once the vertices and the faces' v indices are final, since the normal indices are
// copied from them. Without vertices it returns at once and leaves the box, radius and normals as
// they were.
void finish_submesh(submesh_desc* s)
{
    if (s->vertices.empty())
        return;
    // The box starts from a real vertex, not from zero, which would pull the origin into the box
    // of a mesh standing away from it.
    vec3 lo = s->vertices[0], hi = s->vertices[0];
    for (const vec3& v : s->vertices) {
        lo.x = std::fmin(lo.x, v.x);
        lo.y = std::fmin(lo.y, v.y);
        lo.z = std::fmin(lo.z, v.z);
        hi.x = std::fmax(hi.x, v.x);
        hi.y = std::fmax(hi.y, v.y);
        hi.z = std::fmax(hi.z, v.z);
    }
    s->box_min = lo;
    s->box_max = hi;
    s->center = { (lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f };
    // The radius is measured from the box's middle: a cube of size 2 has its corners at 1, 1, 1
    // from there, so the radius is about 1.732.
    float r = 0.0f;
    s->normals.clear();
    for (const vec3& v : s->vertices) {
        vec3 d{ v.x - s->center.x, v.y - s->center.y, v.z - s->center.z };
        float l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        r = std::fmax(r, l);
        // A vertex exactly on the centre has no direction and would divide by zero, so it takes
        // +z. The middle vertex of a 2 x 2 grid is such a case.
        s->normals.push_back(l > 0.0f ? vec3{ d.x / l, d.y / l, d.z / l } : vec3{ 0.0f, 0.0f, 1.0f });
    }
    s->radius = r;
    // Normals run parallel to the vertices, so a corner's vertex index serves for its normal too.
    for (face_desc& f : s->faces) {
        for (int c = 0; c < 3; c++)
            f.n[c] = f.v[c];
    }
}

// The sides share eight corners. With size 2 around the origin h is 1, and vertex 5 (bits 0 and 2
// set) lies at (1, -1, 1).
submesh_desc cube(const std::string& name, const std::string& texture, vec3 c, float size, bool seam)
{
    submesh_desc s;
    s.name = name;
    float h = size * 0.5f;
    // vertex i: x from bit 0, y from bit 1, z from bit 2
    for (int i = 0; i < 8; i++)
        s.vertices.push_back({ c.x + ((i & 1) ? h : -h), c.y + ((i & 2) ? h : -h), c.z + ((i & 4) ? h : -h) });
    material_desc m;
    m.texture = texture;
    s.materials.push_back(m);
    // Each side as two triangles; texture coordinates from a fixed per-vertex table,
    // so that shared corners agree: u from x and z, v from y.
    auto uv = [](int i, float* u, float* v) {
        *u = ((i & 1) ? 0.5f : 0.0f) + ((i & 4) ? 0.25f : 0.0f);
        *v = (i & 2) ? 1.0f : 0.0f;
    };
    // quads in an order whose triangles (a, b, c) have (b - a) x (c - b) pointing out
    const int quads[6][4] = {
        { 0, 2, 3, 1 },  // -z
        { 4, 5, 7, 6 },  // +z
        { 0, 1, 5, 4 },  // -y
        { 2, 6, 7, 3 },  // +y
        { 0, 4, 6, 2 },  // -x
        { 1, 3, 7, 5 },  // +x
    };
    // Side q becomes faces 2q and 2q + 1, split along the diagonal from corner 0 to corner 2. The
    // sample maker relies on this order when it gives faces 0 and 1, the -z side, another
    // material.
    for (int q = 0; q < 6; q++) {
        const int* k = quads[q];
        const int tris[2][3] = { { k[0], k[1], k[2] }, { k[0], k[2], k[3] } };
        for (const auto& t : tris) {
            face_desc f;
            for (int i = 0; i < 3; i++) {
                f.v[i] = static_cast<uint32_t>(t[i]);
                uv(t[i], &f.u[i], &f.w[i]);
                // Side 5 is +x. Its vertex 1 has u = 0.5 on the neighbouring sides and 1.0 here,
                // so one position needs two sets of texture coordinates.
                if (seam && q == 5)
                    f.u[i] += 0.5f;
            }
            s.faces.push_back(f);
        }
    }
    finish_submesh(&s);
    return s;
}

// Makes (nx + 1) * (ny + 1) shared vertices and 2 * nx * ny faces: 12 x 8 quads give 117 vertices
// and 192 faces.
submesh_desc grid(const std::string& name, const std::string& texture, int nx, int ny, float z, bool seam)
{
    submesh_desc s;
    s.name = name;
    material_desc m;
    m.texture = texture;
    s.materials.push_back(m);
    for (int y = 0; y <= ny; y++) {
        for (int x = 0; x <= nx; x++)
            s.vertices.push_back({ static_cast<float>(x), static_cast<float>(y), z });
    }
    // Vertices lie row by row, so the row length is nx + 1, not nx: with nx = 12, vertex (1, 1) is
    // number 14.
    auto at = [nx](int x, int y) { return static_cast<uint32_t>(y * (nx + 1) + x); };
    for (int y = 0; y < ny; y++) {
        for (int x = 0; x < nx; x++) {
            const uint32_t q[4] = { at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1) };
            const int tris[2][3] = { { 0, 1, 2 }, { 0, 2, 3 } };
            for (const auto& t : tris) {
                face_desc f;
                for (int i = 0; i < 3; i++) {
                    uint32_t v = q[t[i]];
                    f.v[i] = v;
                    // Undoes the numbering above to find the corner's column and row: 14 % 13 = 1
                    // and 14 / 13 = 1. Changing the vertex order means changing both places.
                    int vx = static_cast<int>(v % static_cast<uint32_t>(nx + 1));
                    int vy = static_cast<int>(v / static_cast<uint32_t>(nx + 1));
                    f.u[i] = static_cast<float>(vx) / static_cast<float>(nx);
                    f.w[i] = static_cast<float>(vy) / static_cast<float>(ny);
                    // The seam goes by the quad's column, not the vertex's. With nx = 12, a vertex
                    // in column 11 has u = 11/12 in the quads to its left and 11/12 + 0.5 in those
                    // to its right.
                    if (seam && x == nx - 1)
                        f.u[i] += 0.5f;
                }
                s.faces.push_back(f);
            }
        }
    }
    finish_submesh(&s);
    return s;
}

std::vector<uint8_t> write_tga(int width, int height, bool alpha, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    tarn::tga_layout t;
    t.width = static_cast<uint16_t>(width);
    t.height = static_cast<uint16_t>(height);
    t.depth = alpha ? 32 : 24;
    // The low bits of a Targa descriptor give the number of alpha bits per pixel, so it has to
    // agree with the depth chosen above.
    t.descriptor = alpha ? 8 : 0;
    // Targa stores a pixel as blue, green, red and then alpha, the reverse of the parameters'
    // colour order.
    for (int i = 0; i < width * height; i++) {
        t.data.push_back(b);
        t.data.push_back(g);
        t.data.push_back(r);
        if (alpha)
            t.data.push_back(a);
    }
    return tarn::tga_file(t);
}

bool save(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp)
        return false;
    // An empty vector may have a null data pointer, so fwrite is skipped for it and an empty file
    // counts as success.
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
    // The file is closed first, whatever the write gave. Buffered bytes may reach the disk only on
    // closing, so a failure there also makes the answer false.
    return std::fclose(fp) == 0 && ok;
}

} // namespace q3d

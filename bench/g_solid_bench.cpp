// The level geometry side by side with its peers, in one run, alternating ours and
// the peer: nearest-hit and first-hit rays against Embree on the same faces (single
// thread; goal: at least a quarter of Embree's rate, with the same hits), box
// collection against a brute-force loop over every face (goal: at least 10x), and
// level load and save against plain fread and fwrite of the same bytes (the file's
// input and output alone: the peers do not build or walk a level). Ratios are peer
// time / our time. Both sides' answers are compared, those of an untimed run of each
// before the timing, and each side's answers of every run (wiped before it)
// with the other side's untimed ones: every ray must hit the same face (nearest) or
// give the same answer (first hit) as Embree, both box collections find the same
// faces (their count and the sum of their addresses, added as each is found, and
// the last box's faces as each side leaves them), each
// saved file holds the level's bytes, the loaded level the saved one's faces and
// corners, and the peer's read buffer the file's bytes; every timed run of a side
// is checked so (its answers wiped before it), otherwise the program ends with exit
// code 1. The pairs rotate among three inputs (the rays from three starts, three sets
// of boxes, three levels saved and loaded), both sides of a pair on the same, so a
// side that gives its first run's answers again is wrong on the next run.
#include "bench/paired.h"
#include "g_solid/g_solid.h"
#include "platform/win32/win32_path.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/qfile/qfile.h"
#include "tests/g_solid/g_tiled_level.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using clock_type = std::chrono::steady_clock;

// The runs' inputs: the rays taken from another start, other sets of boxes, other
// levels saved and loaded, so that a side that gives its first run's answers again
// is wrong on the next run.
constexpr int INPUTS = 3;

// A level of rooms in a row, each 10 units with walls of 8 x 8 tiles facing in and
// `crates` boxes of 0.5 to 2 units standing about inside: the kind of scene a level
// is made of.
g_solid* make_level(int rooms, int crates, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    return gt::build_tiled_level(rooms, crates, [&](float x0, vector* lo, vector* size) {
        *size = vector{ 0.5f + unit(rng) * 1.5f, 0.5f + unit(rng) * 1.5f, 0.5f + unit(rng) * 1.5f };
        *lo = vector{ x0 + 0.5f + unit(rng) * (9.0f - size->x), 0.5f + unit(rng) * (9.0f - size->y),
                      0.5f + unit(rng) * (9.0f - size->z) };
    });
}

struct embree_scene {
    RTCDevice device;
    RTCScene scene;
    std::vector<g_face*> faces;

    static void front_only(const RTCFilterFunctionNArguments* args)
    {
        auto* self = static_cast<embree_scene*>(args->geometryUserPtr);
        const vector& n = self->faces[RTCHitN_primID(args->hit, args->N, 0)]->pl.normal;
        if (!(RTCRayN_dir_x(args->ray, args->N, 0) * n.x + RTCRayN_dir_y(args->ray, args->N, 0) * n.y +
                  RTCRayN_dir_z(args->ray, args->N, 0) * n.z <
              0.0f))
            args->valid[0] = 0;
    }

    explicit embree_scene(g_solid* s)
    {
        device = rtcNewDevice("threads=1");
        scene = rtcNewScene(device);
        std::vector<vector> pts;
        for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f)) {
            g_face_vertex* c0 = f->first_corner;
            for (g_face_vertex* c = c0->next; c->next != c0; c = c->next) {
                pts.push_back(c0->vertex->position);
                pts.push_back(c->vertex->position);
                pts.push_back(c->next->vertex->position);
                faces.push_back(f);
            }
        }
        RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        auto* vb = static_cast<float*>(
            rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, pts.size()));
        auto* ib = static_cast<unsigned*>(
            rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, faces.size()));
        for (size_t i = 0; i < pts.size(); i++) {
            vb[i * 3] = pts[i].x;
            vb[i * 3 + 1] = pts[i].y;
            vb[i * 3 + 2] = pts[i].z;
            ib[i] = static_cast<unsigned>(i);
        }
        rtcSetGeometryUserData(g, this);
        rtcSetGeometryIntersectFilterFunction(g, front_only);
        rtcSetGeometryOccludedFilterFunction(g, front_only);
        rtcCommitGeometry(g);
        rtcAttachGeometry(scene, g);
        rtcReleaseGeometry(g);
        rtcCommitScene(scene);
    }
    ~embree_scene()
    {
        rtcReleaseScene(scene);
        rtcReleaseDevice(device);
    }
};

// Times on the shared protocol and prints the line: `items` per timed sample, shown
// in ns (rays, boxes) or ms (MB).
// The input of each pair is chosen by `choose` (one of INPUTS).
void timed_pairs(const char* what, const char* peer_name, const std::function<void(int)>& choose,
                 const std::function<void()>& ours, const std::function<void()>& peer,
                 const tarn_bench::run_check& ours_last, const tarn_bench::run_check& peer_last, double items,
                 const char* unit)
{
    bool megabytes = std::string(unit) == "MB";
    std::string shown = megabytes ? std::string("ms/MB") : std::string("ns/") + unit;
    tarn_bench::run_pairs_on(what, peer_name, 15, tarn_bench::run_inputs{ INPUTS, choose }, ours, peer, ours_last,
                             peer_last, (megabytes ? 1e3 : 1e9) / items, shown.c_str());
}

// The check of a side's answers `last` (wiped to `marker` before each of its runs)
// against the other side's untimed answers `other`, those of ray (i + *shift) mod n
// as the i-th: how many differ, at most none.
template <class T>
tarn_bench::run_check answers_check(std::vector<T>* last, const std::vector<T>* other, const size_t* shift, T marker,
                                    const char* items)
{
    return { [last, marker] { std::fill(last->begin(), last->end(), marker); },
             [last, other, shift, items] {
                 size_t apart = 0;
                 for (size_t i = 0; i < last->size(); i++)
                     apart += (*last)[i] != (*other)[(i + *shift) % other->size()];
                 return apart == 0 ? std::string()
                                   : tarn_bench::text_of("%zu of %zu %s answered otherwise than the other side", apart,
                                                         last->size(), items);
             } };
}

// A digest of a level's content: for each face, its corners' positions in order,
// the faces' digests summed (the same faces in any order give the same digest).
uint64_t content_of(const g_solid* s)
{
    uint64_t sum = static_cast<uint64_t>(s->faces.count);
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f)) {
        uint64_t d = tarn_bench::digest_of(nullptr, 0);
        g_for_each_corner(f, [&](g_face_vertex* c) { d = tarn_bench::digest_of(&c->vertex->position, sizeof(vector), d); });
        sum += d;
    }
    return sum;
}

}  // namespace

int main()
{
    // A folder of this run's own: two runs at once must not write, remove and read
    // each other's saved files.
    char dir_pattern[] = "/tmp/tarn-g_solid-bench-XXXXXX";
    if (!mkdtemp(dir_pattern)) {
        std::fprintf(stderr, "no scratch folder\n");
        return 1;
    }
    const std::string dir = dir_pattern;
    file_init((win32_engine_path(dir.c_str()) + "\\").c_str(), false);
    bm_init();

    g_solid* level = make_level(20, 20, 7);
    std::printf("scene: %d faces in %d rooms\n", level->faces.count, level->rooms.size());
    embree_scene peer(level);

    const int rays = 20000;
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<vector> starts, moves;
    for (int i = 0; i < rays; i++) {
        starts.push_back(vector{ unit(rng) * 200.0f, unit(rng) * 10.0f, unit(rng) * 10.0f });
        vector d{ unit(rng) - 0.5f, unit(rng) - 0.5f, unit(rng) - 0.5f };
        moves.push_back(d.normalized() * (2.0f + unit(rng) * 20.0f));
    }
    std::vector<g_face*> our_hits(rays), peer_hits(rays);
    // The i-th ray of a run is ray (i + shift) mod rays, shift that of the pair's input.
    size_t shift = 0;
    auto choose_rays = [&shift](int k) { shift = static_cast<size_t>(k) * 7919; };
    auto ray_of = [&shift](int i) { return (static_cast<size_t>(i) + shift) % rays; };
    // The first query after the trees were built packs them for the walk; the untimed
    // warm-up run of each side does that, as it builds Embree's caches.
    auto cast_ours = [&](uint32_t flags) {
        for (int i = 0; i < rays; i++) {
            g_ray_query q;
            q.start = starts[ray_of(i)];
            q.movement = moves[ray_of(i)];
            q.flags = G_RAY_LOCAL | flags;
            g_ray_hit h;
            level->ray_query(&q, &h, true);
            our_hits[static_cast<size_t>(i)] = h.count ? h.face : nullptr;
        }
    };
    auto cast_peer = [&]() {
        for (int i = 0; i < rays; i++) {
            RTCIntersectContext ctx;
            rtcInitIntersectContext(&ctx);
            RTCRayHit rh{};
            const vector& s = starts[ray_of(i)];
            const vector& m = moves[ray_of(i)];
            rh.ray.org_x = s.x;
            rh.ray.org_y = s.y;
            rh.ray.org_z = s.z;
            rh.ray.dir_x = m.x;
            rh.ray.dir_y = m.y;
            rh.ray.dir_z = m.z;
            rh.ray.tfar = 1.0f;
            rh.ray.mask = 0xFFFFFFFFu;
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(peer.scene, &ctx, &rh);
            peer_hits[static_cast<size_t>(i)] =
                rh.hit.geomID == RTC_INVALID_GEOMETRY_ID ? nullptr : peer.faces[rh.hit.primID];
        }
    };
    std::vector<char> our_blocked(rays), peer_blocked(rays);
    auto occluded_peer = [&]() {
        for (int i = 0; i < rays; i++) {
            RTCIntersectContext ctx;
            rtcInitIntersectContext(&ctx);
            RTCRay ray{};
            const vector& s = starts[ray_of(i)];
            const vector& m = moves[ray_of(i)];
            ray.org_x = s.x;
            ray.org_y = s.y;
            ray.org_z = s.z;
            ray.dir_x = m.x;
            ray.dir_y = m.y;
            ray.dir_z = m.z;
            ray.tfar = 1.0f;
            ray.mask = 0xFFFFFFFFu;
            rtcOccluded1(peer.scene, &ctx, &ray);
            peer_blocked[static_cast<size_t>(i)] = ray.tfar < 0.0f;
        }
    };

    // An untimed run of each, compared; then each side's answers of every run against
    // the other side's untimed ones.
    cast_ours(0);
    cast_peer();
    const std::vector<g_face*> ours_nearest = our_hits, peer_nearest = peer_hits;
    int same = 0;
    for (int i = 0; i < rays; i++)
        same += ours_nearest[static_cast<size_t>(i)] == peer_nearest[static_cast<size_t>(i)];
    std::printf("nearest-hit rays: the same face as Embree: %d of %d rays\n", same, rays);
    tarn_bench::require(same == rays, "nearest-hit rays: %d of %d rays hit another face than Embree's", rays - same,
                        rays);
    static char marker;
    g_face* const no_answer = reinterpret_cast<g_face*>(&marker);  // no face of the level
    timed_pairs("nearest-hit rays", "Embree", choose_rays, [&] { cast_ours(0); }, cast_peer,
                answers_check(&our_hits, &peer_nearest, &shift, no_answer, "rays"),
                answers_check(&peer_hits, &ours_nearest, &shift, no_answer, "rays"), rays, "rays");

    auto first_hit_ours = [&] {
        cast_ours(G_RAY_FIRST_HIT);
        for (int i = 0; i < rays; i++)
            our_blocked[static_cast<size_t>(i)] = our_hits[static_cast<size_t>(i)] != nullptr;
    };
    first_hit_ours();
    occluded_peer();
    const std::vector<char> ours_first = our_blocked, peer_first = peer_blocked;
    int agree = 0;
    for (int i = 0; i < rays; i++)
        agree += ours_first[static_cast<size_t>(i)] == peer_first[static_cast<size_t>(i)];
    std::printf("first-hit rays: the same answer as Embree: %d of %d rays\n", agree, rays);
    tarn_bench::require(agree == rays, "first-hit rays: %d of %d rays answered otherwise than Embree", rays - agree,
                        rays);
    timed_pairs("first-hit rays", "Embree occluded", choose_rays, first_hit_ours, occluded_peer,
                answers_check(&our_blocked, &peer_first, &shift, char{ 2 }, "rays"),
                answers_check(&peer_blocked, &ours_first, &shift, char{ 2 }, "rays"), rays, "rays");
    shift = 0;

    // a run's boxes: boxes box_base to box_base + boxes - 1, one set of each input
    const int boxes = 2000;
    size_t box_base = 0;
    std::vector<vector> bmin, bmax;
    for (int i = 0; i < boxes * INPUTS; i++) {
        vector c{ unit(rng) * 200.0f, unit(rng) * 10.0f, unit(rng) * 10.0f };
        vector e{ 0.5f + unit(rng) * 1.5f, 0.5f + unit(rng) * 1.5f, 0.5f + unit(rng) * 1.5f };
        bmin.push_back(c - e);
        bmax.push_back(c + e);
    }
    // What a side found: the faces counted and their sum (each face's address added
    // as it is found, one addition a face: the same set of faces in any order gives
    // the same sum); and the faces of the last box, as each side leaves them (ours in
    // the collection list, the peer in its own array), wiped before each run.
    struct found_faces {
        long total;
        uintptr_t sum;
        bool operator==(const found_faces&) const = default;
    };
    found_faces ours_found{}, peer_found{};
    static g_face* peer_faces[G_COLLECTED_FACES_MAX];
    int peer_count = 0;
    auto collect_ours = [&] {
        found_faces f{ 0, 0 };
        for (int i = 0; i < boxes; i++) {
            const int n =
                g_solid_collect_box_faces(level, bmin[box_base + static_cast<size_t>(i)], bmax[box_base + static_cast<size_t>(i)],
                                          nullptr);
            f.total += n;
            for (int k = 0; k < n; k++)
                f.sum += reinterpret_cast<uintptr_t>(g_collected_faces.faces[k]);
        }
        ours_found = f;
    };
    auto collect_peer = [&] {
        found_faces found{ 0, 0 };
        for (int i = 0; i < boxes; i++) {
            int n = 0;
            for (g_face* f = level->faces.first; f; f = g_solid_face_list::next(f))
                if (n < G_COLLECTED_FACES_MAX &&
                    box_overlap_strict(f->box_min, f->box_max, bmin[box_base + static_cast<size_t>(i)],
                                       bmax[box_base + static_cast<size_t>(i)])) {
                    peer_faces[n++] = f;
                    found.sum += reinterpret_cast<uintptr_t>(f);
                }
            found.total += n;
            peer_count = n;
        }
        peer_found = found;
    };
    // Each set of boxes collected untimed by both sides: they must find the same
    // faces, and each side's every run is held to the other side's of its set.
    std::vector<found_faces> ours_boxes, peer_boxes;
    std::vector<std::vector<g_face*>> last_box;
    for (int k = 0; k < INPUTS; k++) {
        box_base = static_cast<size_t>(k * boxes);
        collect_ours();
        collect_peer();
        ours_boxes.push_back(ours_found);
        peer_boxes.push_back(peer_found);
        std::printf("box collection, set %d: faces found: ours %ld, brute force %ld; the same faces: %s\n", k,
                    ours_found.total, peer_found.total, ours_found == peer_found ? "yes" : "no");
        tarn_bench::require(ours_found == peer_found,
                            "box collection, set %d: ours found %ld faces, brute force %ld, or others", k,
                            ours_found.total, peer_found.total);
        last_box.emplace_back(peer_faces, peer_faces + peer_count);
        std::sort(last_box.back().begin(), last_box.back().end());
    }
    size_t box_input = 0;
    // What is wrong with a side's answers: its totals, or the last box's faces.
    auto found_wrong = [&last_box, &box_input](const found_faces& got, const found_faces& want, g_face* const* faces,
                                               int n) {
        if (!(got == want))
            return tarn_bench::text_of("it found %ld faces (%s), %ld wanted", got.total,
                                       got.total == want.total ? "others" : "a count", want.total);
        std::vector<g_face*> last(faces, faces + std::max(n, 0));
        std::sort(last.begin(), last.end());
        if (last != last_box[box_input])
            return tarn_bench::text_of("it holds %d faces of the last box, not its %zu", n,
                                       last_box[box_input].size());
        return std::string();
    };
    timed_pairs("box collection", "brute force",
                [&](int k) {
                    box_input = static_cast<size_t>(k);
                    box_base = static_cast<size_t>(k * boxes);
                },
                collect_ours, collect_peer,
                tarn_bench::run_check{ [&] {
                                          ours_found = { -1, 0 };
                                          g_collected_faces_reset();
                                      },
                                       [&] {
                                           return found_wrong(ours_found, peer_boxes[box_input], g_collected_faces.faces,
                                                              g_collected_faces.count);
                                       } },
                tarn_bench::run_check{ [&] {
                                          peer_found = { -1, 0 };
                                          peer_count = -1;
                                          std::fill(std::begin(peer_faces), std::end(peer_faces), nullptr);
                                      },
                                       [&] {
                                           return found_wrong(peer_found, ours_boxes[box_input], peer_faces,
                                                              peer_count);
                                       } },
                boxes, "boxes");
    g_collected_faces_reset();

    // The levels saved and loaded: this one and levels of other seeds, one an input.
    // The pools hold one level at a time: each is made, saved to bytes and kept as a
    // digest of its faces and their corners' positions, and its bytes in a file of
    // its own; the save row makes the pair's level again before the pair.
    std::vector<std::vector<uint8_t>> bytes(INPUTS);
    std::vector<uint64_t> level_digest, bytes_digest;
    std::vector<std::string> level_path;
    std::vector<int> faces;
    size_t largest = 0;
    delete level;  // its trees packed by the rays' walks: made again as the file has it
    level = nullptr;
    for (int k = 0; k < INPUTS; k++) {
        level = make_level(20, 20, 7 + static_cast<unsigned>(k));
        std::vector<uint8_t>& b = bytes[static_cast<size_t>(k)];
        g_solid_save(&b, level, false);
        largest = std::max(largest, b.size());
        level_digest.push_back(content_of(level));
        bytes_digest.push_back(tarn_bench::digest_of(b.data(), b.size()));
        faces.push_back(level->faces.count);
        delete level;
        level = nullptr;
        level_path.push_back(dir + "/bench_level_" + std::to_string(k) + ".chunk");
        FILE* fp = std::fopen(level_path.back().c_str(), "wb");
        if (!fp || std::fwrite(b.data(), 1, b.size(), fp) != b.size() || std::fclose(fp) != 0) {
            std::fprintf(stderr, "cannot write %s\n", level_path.back().c_str());
            return 1;
        }
    }
    size_t input = 0;
    auto choose = [&input](int k) { input = static_cast<size_t>(k); };
    // The save row's pair: the level made again, and the bytes it saves to now (its
    // faces' places in the pools are in the file, and they differ from one making
    // to the next) saved untimed, for the peer to write and both files to hold.
    std::vector<uint8_t> save_bytes;
    save_bytes.reserve(largest * 2);
    auto choose_level = [&](int k) {
        input = static_cast<size_t>(k);
        delete level;
        level = make_level(20, 20, 7 + static_cast<unsigned>(k));
        save_bytes.clear();
        g_solid_save(&save_bytes, level, false);
    };
    std::string path = dir + "/bench_level.chunk", peer_path = dir + "/bench_level_peer.chunk";
    // the times are shown per MB of the levels' mean size
    double mb = 0;
    for (const std::vector<uint8_t>& b : bytes)
        mb += static_cast<double>(b.size()) / 1e6 / INPUTS;
    std::printf("level chunks: %.3f, %.3f, %.3f MB\n", static_cast<double>(bytes[0].size()) / 1e6,
                static_cast<double>(bytes[1].size()) / 1e6, static_cast<double>(bytes[2].size()) / 1e6);
    // A saved file, removed before each run, must then hold the bytes of the run's
    // level. The check compares the file in pieces, making and freeing no block: a
    // check that allocates the file's size between runs changes where the next run's
    // blocks come from (fresh pages, each a page fault inside the clock).
    auto file_check = [&](const std::string* name) {
        return tarn_bench::run_check{ [name] { std::remove(name->c_str()); },
                                      [name, &save_bytes, &input] {
                                          const std::vector<uint8_t>& want = save_bytes;
                                          FILE* fp = std::fopen(name->c_str(), "rb");
                                          if (!fp)
                                              return tarn_bench::text_of("there is no %s", name->c_str());
                                          static uint8_t chunk[65536];
                                          size_t at = 0, got;
                                          bool same = true;
                                          while (same && (got = std::fread(chunk, 1, sizeof chunk, fp)) > 0) {
                                              same = at + got <= want.size() &&
                                                     std::memcmp(chunk, want.data() + at, got) == 0;
                                              at += got;
                                          }
                                          std::fclose(fp);
                                          return same && at == want.size()
                                                     ? std::string()
                                                     : tarn_bench::text_of("%s does not hold level %zu's %zu bytes",
                                                                           name->c_str(), input, want.size());
                                      } };
    };
    timed_pairs(
        "level save", "fwrite", choose_level,
        [&] {
            std::vector<uint8_t> out;
            g_solid_save(&out, level, false);
            FILE* fp = std::fopen(path.c_str(), "wb");
            std::fwrite(out.data(), 1, out.size(), fp);
            std::fclose(fp);
        },
        [&] {
            FILE* fp = std::fopen(peer_path.c_str(), "wb");
            std::fwrite(save_bytes.data(), 1, save_bytes.size(), fp);
            std::fclose(fp);
        },
        file_check(&path), file_check(&peer_path), mb, "MB");
    delete level;
    level = nullptr;
    std::remove(path.c_str());
    std::remove(peer_path.c_str());
    // Each run of ours first frees the level its run before loaded (inside its clock,
    // as a load that frees what it loaded), then loads the file and keeps the level
    // for the check; the wipe hands the kept level to the next run to free, so a run
    // that loads nothing leaves none. The peer reads the file's bytes into its own
    // buffer, wiped to a byte pattern before each run.
    g_solid* loaded = nullptr;
    g_solid* to_free = nullptr;
    std::vector<uint8_t> buffer(largest), peer_buffer(largest);
    size_t peer_read = 0;
    timed_pairs(
        "level load", "fread", choose,
        [&] {
            delete to_free;
            to_free = nullptr;
            FILE* fp = std::fopen(level_path[input].c_str(), "rb");
            size_t got = std::fread(buffer.data(), 1, buffer.size(), fp);
            std::fclose(fp);
            typed_stream s;
            s.attach_memory(buffer.data(), static_cast<int>(got), "bench");
            s.set_version(G_SOLID_FILE_VERSION);
            loaded = g_solid_load(&s, nullptr);
        },
        [&] {
            FILE* fp = std::fopen(level_path[input].c_str(), "rb");
            peer_read = std::fread(peer_buffer.data(), 1, peer_buffer.size(), fp);
            std::fclose(fp);
        },
        tarn_bench::run_check{ [&] {
                                  to_free = loaded;
                                  loaded = nullptr;
                              },
                               [&] {
                                   if (!loaded)
                                       return std::string("it holds no level");
                                   const uint64_t got = content_of(loaded);
                                   return got == level_digest[input]
                                              ? std::string()
                                              : tarn_bench::text_of("its level of %d faces is not level %zu saved (%d "
                                                                    "faces)",
                                                                    loaded->faces.count, input, faces[input]);
                               } },
        tarn_bench::run_check{ [&] {
                                  peer_read = 0;
                                  std::fill(peer_buffer.begin(), peer_buffer.end(), uint8_t{ 0xA5 });
                              },
                               [&] {
                                   if (peer_read != bytes[input].size())
                                       return tarn_bench::text_of("it read %zu bytes, not the file's %zu", peer_read,
                                                                  bytes[input].size());
                                   return tarn_bench::digest_of(peer_buffer.data(), peer_read) == bytes_digest[input]
                                              ? std::string()
                                              : std::string("its buffer does not hold the file's bytes");
                               } },
        mb, "MB");
    delete to_free;
    delete loaded;
    for (const std::string& name : level_path)
        std::remove(name.c_str());
    rmdir(dir.c_str());
    return 0;
}

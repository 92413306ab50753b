// The ray walk over a box tree through a layout packed for it: each tree is copied
// into an array of nodes, each holding its two children's boxes side by side, and
// blocks of four faces with their planes and boxes side by side, so that one SSE2
// step tests both children or four faces. The walk visits nodes and tests faces in
// the very order of the walk over the g_bbox records (g_query.cpp), and every test
// it makes on its own repeats that walk's operations lane by lane (the same
// operations on the same floats give the same bits), so both walks answer alike: a
// face the packed tests keep is handed to g_face_ray_test, which decides.
#include "g_solid/g_internal.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cmath>
#include <limits>
#include <vector>

uint64_t g_bbox_layout_epoch = 1;

namespace {

constexpr int NONE = -1;

// Four faces (fewer in a list's last block): their planes by component, one cache
// line, which turns most faces away; their boxes by component apart.
struct alignas(64) plane_block {
    __m128 nx, ny, nz, d;
};

struct alignas(64) box_block {
    __m128 lo[3], hi[3];
    g_face* face[4];
};

// The box around a block's face boxes (x, y, z in lanes 0 to 2).
struct alignas(32) block_bounds {
    __m128 lo, hi;
};

// What the face test of one face reads beside the face: its first corners and their
// vertices, fetched together before the test walks them one after the other.
struct alignas(64) fetch_list {
    const void* at[8];
};

// One node: where its faces lie, its children, and their boxes in lanes 0 and 1.
struct alignas(64) walk_node {
    int32_t child[2];        // packed index, or NONE
    int32_t child_block[2];  // each child's first block (to fetch it early)
    int32_t first_block, blocks;
    int32_t first_group;
    int32_t last_lanes;      // bit i: lane i of the last block holds a face
    int32_t lanes;           // bit i: child i is present
    // The children's boxes by component, child 0 then child 1: lower corner (0 to
    // 2), upper corner (3 to 5), and min + max (6 to 8: which child lies nearer).
    alignas(8) float pair[9][2];
    vector min, max;         // the node's own box
};

// One component pair of a node's children in lanes 0 and 1 (lanes 2 and 3 zero).
inline __m128 pair_of(const walk_node& w, int k)
{
    return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(w.pair[k]));
}

struct walk_tree {
    const g_bbox* root = nullptr;
    std::vector<walk_node> nodes;  // nodes[0] holds the root in its child 0 lane
    std::vector<plane_block> planes;
    std::vector<box_block> boxes;
    std::vector<block_bounds> bounds;
    std::vector<block_bounds> groups;  // around four blocks each
    std::vector<fetch_list> fetch; // four per block
    int depth = 0;                 // deepest stack the walk can need
};

// The layouts built since the trees last changed.
struct walk_layouts {
    uint64_t epoch = 0;
    std::vector<walk_tree> trees;
    // Each tree's slot by its root, open addressing (root none: free); kept at most
    // half full.
    std::vector<std::pair<const g_bbox*, int32_t>> index;

    size_t home(const g_bbox* root) const
    {
        uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(root)) * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(h >> 32) & (index.size() - 1);
    }
    int32_t find(const g_bbox* root) const
    {
        if (index.empty())
            return NONE;
        for (size_t i = home(root);; i = (i + 1) & (index.size() - 1)) {
            if (index[i].first == root)
                return index[i].second;
            if (!index[i].first)
                return NONE;
        }
    }
    void enter(const g_bbox* root, int32_t slot)
    {
        if ((trees.size() + 1) * 2 > index.size()) {
            std::vector<std::pair<const g_bbox*, int32_t>> old;
            old.swap(index);
            index.assign(old.empty() ? 64 : old.size() * 2, { nullptr, NONE });
            for (const auto& e : old)
                if (e.first)
                    enter(e.first, e.second);
        }
        size_t i = home(root);
        while (index[i].first)
            i = (i + 1) & (index.size() - 1);
        index[i] = { root, slot };
    }
};

walk_layouts& layouts()
{
    static walk_layouts l;
    return l;
}

void put_box(walk_node* w, int lane, const g_bbox* b)
{
    for (int i = 0; i < 3; i++) {
        w->pair[i][lane] = b->min[i];
        w->pair[3 + i][lane] = b->max[i];
        w->pair[6 + i][lane] = b->min[i] + b->max[i];
    }
    w->lanes |= 1 << lane;
}

// A box grown point by point. A coordinate that is no number makes it endless, so
// that nothing is ever found apart from it.
struct growing_box {
    vector lo{ 0, 0, 0 }, hi{ 0, 0, 0 };
    bool empty = true, endless = false;

    void add(const vector& p)
    {
        for (int i = 0; i < 3; i++)
            endless = endless || std::isnan(p[i]);
        if (empty) {
            lo = hi = p;
            empty = false;
            return;
        }
        for (int i = 0; i < 3; i++) {
            lo[i] = p[i] < lo[i] ? p[i] : lo[i];
            hi[i] = p[i] > hi[i] ? p[i] : hi[i];
        }
    }
    block_bounds bounds() const
    {
        const float inf = std::numeric_limits<float>::infinity();
        if (endless)
            return { _mm_set1_ps(-inf), _mm_set1_ps(inf) };
        return { _mm_setr_ps(lo.x, lo.y, lo.z, 0.0f), _mm_setr_ps(hi.x, hi.y, hi.z, 0.0f) };
    }
};

void pack_faces(walk_tree* t, walk_node* w, const g_bbox* b)
{
    w->first_block = static_cast<int32_t>(t->planes.size());
    w->last_lanes = 0;
    int lane = 4;
    alignas(16) float v[10][4];
    auto flush = [&] {
        if (lane == 4 && w->last_lanes == 0)
            return;
        plane_block& p = t->planes.back();
        p.nx = _mm_load_ps(v[0]);
        p.ny = _mm_load_ps(v[1]);
        p.nz = _mm_load_ps(v[2]);
        p.d = _mm_load_ps(v[3]);
        box_block& x = t->boxes.back();
        growing_box around;
        for (int i = 0; i < 3; i++) {
            x.lo[i] = _mm_load_ps(v[4 + i]);
            x.hi[i] = _mm_load_ps(v[7 + i]);
        }
        // Both corners of every face box (an upside-down box counts too).
        for (int k = 0; k < 4; k++) {
            if (w->last_lanes & (1 << k)) {
                around.add(vector(v[4][k], v[5][k], v[6][k]));
                around.add(vector(v[7][k], v[8][k], v[9][k]));
            }
        }
        t->bounds.push_back(around.bounds());
    };
    for (const g_face* f = b->faces.first; f; f = g_leaf_face_list::next(f)) {
        if (lane == 4) {
            flush();
            t->planes.emplace_back();
            t->boxes.emplace_back();
            for (int k = 0; k < 4; k++) {
                t->boxes.back().face[k] = nullptr;
                t->fetch.push_back(fetch_list{});
            }
            // Empty lanes: behind every start and boxed nowhere; the lane bits keep
            // them out in any case.
            for (int k = 0; k < 4; k++) {
                v[0][k] = v[1][k] = v[2][k] = 0.0f;
                v[3][k] = -1.0f;
                for (int i = 0; i < 3; i++)
                    v[4 + i][k] = v[7 + i][k] = 0.0f;
            }
            lane = 0;
            w->last_lanes = 0;
        }
        v[0][lane] = f->pl.normal.x;
        v[1][lane] = f->pl.normal.y;
        v[2][lane] = f->pl.normal.z;
        v[3][lane] = f->pl.d;
        for (int i = 0; i < 3; i++) {
            v[4 + i][lane] = f->box_min[i];
            v[7 + i][lane] = f->box_max[i];
        }
        size_t slot = t->fetch.size() - 4 + static_cast<size_t>(lane);
        t->boxes.back().face[lane] = const_cast<g_face*>(f);
        fetch_list& fl = t->fetch[slot];
        const g_face_vertex* c = f->first_corner;
        for (int k = 0; k < 4; k++) {
            fl.at[k] = c;
            fl.at[4 + k] = c ? c->vertex : nullptr;
            c = c ? c->next : nullptr;
        }
        w->last_lanes |= 1 << lane;
        lane++;
    }
    flush();
    w->blocks = static_cast<int32_t>(t->planes.size()) - w->first_block;
    // Groups of four blocks, each with the box around its blocks' boxes.
    w->first_group = static_cast<int32_t>(t->groups.size());
    for (int g = 0; g < w->blocks; g += 4) {
        growing_box around;
        for (int k = g; k < g + 4 && k < w->blocks; k++) {
            alignas(16) float lo[4], hi[4];
            _mm_store_ps(lo, t->bounds[static_cast<size_t>(w->first_block + k)].lo);
            _mm_store_ps(hi, t->bounds[static_cast<size_t>(w->first_block + k)].hi);
            around.add(vector(lo[0], lo[1], lo[2]));
            around.add(vector(hi[0], hi[1], hi[2]));
        }
        t->groups.push_back(around.bounds());
    }
}

void build(walk_tree* t, const g_bbox* root)
{
    t->root = root;
    t->nodes.clear();
    t->planes.clear();
    t->boxes.clear();
    t->bounds.clear();
    t->groups.clear();
    t->fetch.clear();
    walk_node blank;
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++)
            blank.pair[3 * k + i][0] = blank.pair[3 * k + i][1] = 0.0f;
    blank.child[0] = blank.child[1] = NONE;
    blank.child_block[0] = blank.child_block[1] = 0;
    blank.first_block = blank.blocks = blank.first_group = 0;
    blank.last_lanes = blank.lanes = 0;
    blank.min.zero();
    blank.max.zero();
    // Entry 0 stands above the root: no faces, the root as child 0.
    t->nodes.push_back(blank);
    put_box(&t->nodes[0], 0, root);
    // Each pending node with the packed node whose child lane it fills.
    struct pending {
        const g_bbox* node;
        int parent, lane, depth;
    };
    std::vector<pending> todo{ { root, 0, 0, 1 } };
    t->depth = 1;
    while (!todo.empty()) {
        pending p = todo.back();
        todo.pop_back();
        int at = static_cast<int>(t->nodes.size());
        t->nodes.push_back(blank);
        t->nodes[static_cast<size_t>(p.parent)].child[p.lane] = at;
        if (p.depth > t->depth)
            t->depth = p.depth;
        walk_node* w = &t->nodes.back();
        w->min = p.node->min;
        w->max = p.node->max;
        pack_faces(t, w, p.node);
        t->nodes[static_cast<size_t>(p.parent)].child_block[p.lane] = w->first_block;
        for (int i = 1; i >= 0; i--) {
            if (const g_bbox* c = p.node->child[i]) {
                put_box(&t->nodes[static_cast<size_t>(at)], i, c);
                todo.push_back({ c, at, i, p.depth + 1 });
            }
        }
    }
    // A node's children wait on the stack beside its siblings: depth + 1 per level.
    t->depth = t->depth * 2 + 2;
}

const walk_tree* layout_of(const g_bbox* root)
{
    walk_layouts& l = layouts();
    if (l.epoch != g_bbox_layout_epoch) {
        l.trees.clear();
        l.index.assign(l.index.size(), { nullptr, NONE });
        l.epoch = g_bbox_layout_epoch;
    }
    int32_t slot = l.find(root);
    if (slot != NONE)
        return &l.trees[static_cast<size_t>(slot)];
    l.enter(root, static_cast<int32_t>(l.trees.size()));
    l.trees.emplace_back();
    build(&l.trees.back(), root);
    return &l.trees.back();
}

// The segment a-b and what every test derives from it, one value in every lane.
struct segment {
    __m128 a[3], b[3], ab[3];  // ab: b - a by component
    __m128 smin[3], smax[3];   // the segment's box
    __m128 start[3], move[3];  // local start and movement (plane and entry tests)
    __m128 twice[3];           // local start * 2 (the nearer-child test)
    __m128 r;
    bool move_zero[3];
};

inline __m128 sel(__m128 m, __m128 a, __m128 b)
{
    return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b));
}

// Lanes whose box the segment meets, as intersect_segment_box decides it from the
// two end points' outcodes and the crossing of the start's outside faces.
// Only the lanes in `wanted` count; once each of them is settled by the end points
// alone, the crossings are not computed.
inline __m128 segment_meets(const segment& s, const __m128* lo, const __m128* hi, int wanted)
{
    __m128 a_hi[3], a_lo[3], b_hi[3], b_lo[3];
    __m128 a_out = _mm_setzero_ps(), b_out = _mm_setzero_ps(), common = _mm_setzero_ps();
    for (int i = 0; i < 3; i++) {
        a_hi[i] = _mm_cmpgt_ps(s.a[i], hi[i]);
        a_lo[i] = _mm_andnot_ps(a_hi[i], _mm_cmplt_ps(s.a[i], lo[i]));
        b_hi[i] = _mm_cmpgt_ps(s.b[i], hi[i]);
        b_lo[i] = _mm_andnot_ps(b_hi[i], _mm_cmplt_ps(s.b[i], lo[i]));
        a_out = _mm_or_ps(a_out, _mm_or_ps(a_hi[i], a_lo[i]));
        b_out = _mm_or_ps(b_out, _mm_or_ps(b_hi[i], b_lo[i]));
        common = _mm_or_ps(common, _mm_or_ps(_mm_and_ps(a_hi[i], b_hi[i]), _mm_and_ps(a_lo[i], b_lo[i])));
    }
    __m128 ones = _mm_castsi128_ps(_mm_set1_epi32(-1));
    __m128 inside = _mm_or_ps(_mm_xor_ps(a_out, ones), _mm_xor_ps(b_out, ones));
    if ((_mm_movemask_ps(_mm_or_ps(inside, common)) & wanted) == wanted)
        return inside;
    __m128 crossed = _mm_setzero_ps();
    for (int i = 0; i < 3; i++) {
        __m128 gate = _mm_or_ps(a_hi[i], a_lo[i]);
        if (!_mm_movemask_ps(gate))
            continue;
        int u = (i + 1) % 3, v = (i + 2) % 3;
        __m128 along = _mm_sub_ps(sel(a_hi[i], hi[i], lo[i]), s.a[i]);
        __m128 cu = _mm_add_ps(s.a[u], _mm_div_ps(_mm_mul_ps(s.ab[u], along), s.ab[i]));
        __m128 cv = _mm_add_ps(s.a[v], _mm_div_ps(_mm_mul_ps(s.ab[v], along), s.ab[i]));
        __m128 in = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(cu, lo[u]), _mm_cmple_ps(cu, hi[u])),
                               _mm_and_ps(_mm_cmpge_ps(cv, lo[v]), _mm_cmple_ps(cv, hi[v])));
        crossed = _mm_or_ps(crossed, _mm_and_ps(gate, in));
    }
    return _mm_or_ps(inside, _mm_andnot_ps(common, crossed));
}

struct stack_entry {
    int32_t node;
    float entry;
};

}  // namespace

void g_bbox_ray_walk(g_bbox* root, g_ray_query* q, g_ray_hit* hit)
{
    if (!root)
        return;
    const walk_tree* t = layout_of(root);

    segment s;
    const vector ls = q->local_start, lm = q->local_movement;
    const vector le = ls + lm;
    const vector ab = le - ls;
    const vector twice = ls * 2.0f;
    vector smin, smax;
    box_from_points(&smin, &smax, ls, le);
    for (int i = 0; i < 3; i++) {
        s.a[i] = _mm_set1_ps(ls[i]);
        s.b[i] = _mm_set1_ps(le[i]);
        s.ab[i] = _mm_set1_ps(ab[i]);
        s.smin[i] = _mm_set1_ps(smin[i]);
        s.smax[i] = _mm_set1_ps(smax[i]);
        s.start[i] = s.a[i];
        s.move[i] = _mm_set1_ps(lm[i]);
        s.twice[i] = _mm_set1_ps(twice[i]);
        s.move_zero[i] = lm[i] == 0.0f;
    }
    const float r = q->radius;
    s.r = _mm_set1_ps(r);
    const bool plain = r < 0.0001f;
    const bool first = (q->flags & G_RAY_FIRST_HIT) != 0;
    const int numbers = !std::isnan(ls.x) && !std::isnan(ls.y) && !std::isnan(ls.z) && !std::isnan(le.x) &&
                         !std::isnan(le.y) && !std::isnan(le.z) ? 7 : 0;
    const __m128 seg_min = _mm_setr_ps(smin.x, smin.y, smin.z, 0.0f);
    const __m128 seg_max = _mm_setr_ps(smax.x, smax.y, smax.z, 0.0f);

    // The walk's stack: on the C stack for every tree of a sensible depth.
    stack_entry local[128];
    std::vector<stack_entry> deep;
    stack_entry* stack = local;
    if (t->depth > 128) {
        deep.resize(static_cast<size_t>(t->depth));
        stack = deep.data();
    }
    int top = 0;

    // Tests the children of packed node n and pushes those the segment meets, the
    // farther one first.
    auto push_children = [&](const walk_node& w) {
        __m128 lo[3], hi[3];
        for (int i = 0; i < 3; i++) {
            lo[i] = _mm_sub_ps(pair_of(w, i), s.r);
            hi[i] = _mm_add_ps(pair_of(w, 3 + i), s.r);
        }
        // Apart from the segment's box on an axis: missed without the full test.
        __m128 apart = _mm_setzero_ps();
        for (int i = 0; i < 3; i++)
            apart = _mm_or_ps(apart, _mm_or_ps(_mm_cmpgt_ps(lo[i], s.smax[i]), _mm_cmplt_ps(hi[i], s.smin[i])));
        int live = ~_mm_movemask_ps(apart) & w.lanes;
        if (!live)
            return;
        live &= _mm_movemask_ps(segment_meets(s, lo, hi, live));
        if (!live)
            return;
        // Where the segment enters each box, for the test against the nearest hit
        // when the child is taken up; without a hit yet it waits until then.
        alignas(16) float entry[4] = { -1.0f, -1.0f, -1.0f, -1.0f };
        if (plain && hit->count > 0) {
            __m128 e = _mm_setzero_ps();
            for (int i = 0; i < 3; i++) {
                if (s.move_zero[i])
                    continue;
                __m128 t0 = _mm_div_ps(_mm_sub_ps(lo[i], s.start[i]), s.move[i]);
                __m128 t1 = _mm_div_ps(_mm_sub_ps(hi[i], s.start[i]), s.move[i]);
                e = _mm_max_ps(_mm_min_ps(t0, t1), e);
            }
            _mm_store_ps(entry, e);
        }
        int near_lane = 0;
        if (plain && live == 3 && w.lanes == 3) {
            __m128 dot = _mm_mul_ps(_mm_sub_ps(pair_of(w, 6), s.twice[0]), s.move[0]);
            dot = _mm_add_ps(dot, _mm_mul_ps(_mm_sub_ps(pair_of(w, 7), s.twice[1]), s.move[1]));
            dot = _mm_add_ps(dot, _mm_mul_ps(_mm_sub_ps(pair_of(w, 8), s.twice[2]), s.move[2]));
            // Child 1 first when child 0 lies farther along the segment.
            near_lane = _mm_movemask_ps(_mm_cmpgt_ps(dot, _mm_shuffle_ps(dot, dot, _MM_SHUFFLE(3, 2, 0, 1)))) & 1;
        }
        int far_lane = near_lane ^ 1;
        // The farther child below the nearer one; a child that is not live is written
        // and then covered again.
        stack[top] = { w.child[far_lane], entry[far_lane] };
        top += (live >> far_lane) & 1;
        stack[top] = { w.child[near_lane], entry[near_lane] };
        top += (live >> near_lane) & 1;
        for (int lane = 0; lane < 2; lane++) {
            if (!(live & (1 << lane)))
                continue;
            const char* node = reinterpret_cast<const char*>(&t->nodes[static_cast<size_t>(w.child[lane])]);
            for (size_t line = 0; line < sizeof(walk_node); line += 64)
                _mm_prefetch(node + line, _MM_HINT_T0);
            // A child without faces may name the block past the last one (none at all
            // in a tree without faces): nothing to fetch then.
            size_t block = static_cast<size_t>(w.child_block[lane]);
            if (block < t->planes.size()) {
                _mm_prefetch(reinterpret_cast<const char*>(t->planes.data() + block), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(t->bounds.data() + block), _MM_HINT_T0);
            }
        }
    };

    push_children(t->nodes[0]);
    while (top > 0) {
        stack_entry e = stack[--top];
        // Once a hit is held, a node that the segment enters only beyond it holds no
        // nearer face (the margin as in the record walk).
        const walk_node& w = t->nodes[static_cast<size_t>(e.node)];
        if (plain && hit->count > 0) {
            if (e.entry < 0.0f)
                e.entry = g_segment_box_entry(w.min - r, w.max + r, ls, lm);
            if (e.entry > hit->fraction + 0.001f)
                continue;
        }
        // First the cheap tests over up to 16 blocks at a time, without a branch per
        // block; then the box test and the face test for the faces still in.
        for (int base = 0; base < w.blocks; base += 16) {
            int n = w.blocks - base < 16 ? w.blocks - base : 16;
            size_t first_block = static_cast<size_t>(w.first_block + base);
            const plane_block* pb = t->planes.data() + first_block;
            const block_bounds* bounds = t->bounds.data() + first_block;
            // The nearest hit so far only shrinks while the faces are tested, so its
            // value here keeps every face the face test would take.
            const __m128 fraction = _mm_set1_ps(hit->fraction);
            uint64_t candidates = 0;
            const block_bounds* group = t->groups.data() + w.first_group + base / 4;
            for (int k = 0; k < n; k++, pb++, bounds++) {
                if ((k & 3) == 0) {
                    // Four blocks at once, as for one block below.
                    if (_mm_movemask_ps(_mm_or_ps(_mm_cmpgt_ps(_mm_sub_ps(group->lo, s.r), seg_max),
                                                  _mm_cmplt_ps(_mm_add_ps(group->hi, s.r), seg_min))) &
                        numbers) {
                        k += 3;
                        pb += 3;
                        bounds += 3;
                        group++;
                        continue;
                    }
                    group++;
                }
                int valid = base + k + 1 < w.blocks ? 15 : w.last_lanes;
                if (plain) {
                    // In front of the plane and crossing it within the segment, not
                    // beyond the nearest hit.
                    __m128 dist = _mm_add_ps(_mm_mul_ps(s.start[0], pb->nx), _mm_mul_ps(s.start[1], pb->ny));
                    dist = _mm_add_ps(_mm_add_ps(dist, _mm_mul_ps(s.start[2], pb->nz)), pb->d);
                    __m128 dm = _mm_add_ps(_mm_mul_ps(s.move[0], pb->nx), _mm_mul_ps(s.move[1], pb->ny));
                    dm = _mm_add_ps(dm, _mm_mul_ps(s.move[2], pb->nz));
                    __m128 a = _mm_xor_ps(dm, _mm_set1_ps(-0.0f));
                    __m128 keep = _mm_andnot_ps(_mm_or_ps(_mm_cmplt_ps(dist, _mm_setzero_ps()), _mm_cmplt_ps(a, dist)),
                                                _mm_cmple_ps(_mm_div_ps(dist, a), fraction));
                    valid &= _mm_movemask_ps(keep);
                }
                // A block whose box lies beyond the segment's box on an axis holds no
                // face box the segment meets (both ends lie beyond the same side).
                // Compares only, so certain for a segment whose coordinates are numbers.
                int apart = _mm_movemask_ps(_mm_or_ps(_mm_cmpgt_ps(_mm_sub_ps(bounds->lo, s.r), seg_max),
                                                      _mm_cmplt_ps(_mm_add_ps(bounds->hi, s.r), seg_min))) &
                            7 & numbers;
                valid = apart ? 0 : valid;
                candidates |= static_cast<uint64_t>(valid) << (4 * k);
            }
            // The box blocks the loop below reads lie apart: ask for them now.
            for (uint64_t rest = candidates; rest; rest &= rest - 1) {
                int bit = __builtin_ctzll(rest);
                const char* at = reinterpret_cast<const char*>(&t->boxes[first_block + static_cast<size_t>(bit >> 2)]);
                _mm_prefetch(at, _MM_HINT_T0);
                _mm_prefetch(at + 64, _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(&t->fetch[first_block * 4 + static_cast<size_t>(bit)]),
                             _MM_HINT_T0);
            }
            while (candidates) {
                int k = __builtin_ctzll(candidates) >> 2;
                int wanted = static_cast<int>(candidates >> (4 * k)) & 15;
                candidates &= ~(uint64_t{ 15 } << (4 * k));
                size_t at = first_block + static_cast<size_t>(k);
                const box_block& bb = t->boxes[at];
                __m128 keep;
                if (plain) {
                    keep = segment_meets(s, bb.lo, bb.hi, wanted);
                } else {
                    __m128 lo[3], hi[3];
                    for (int i = 0; i < 3; i++) {
                        lo[i] = _mm_sub_ps(bb.lo[i], s.r);
                        hi[i] = _mm_add_ps(bb.hi[i], s.r);
                    }
                    keep = segment_meets(s, lo, hi, wanted);
                }
                int lanes = _mm_movemask_ps(keep) & wanted;
                g_face* const* faces = bb.face;
                const fetch_list* fetch = t->fetch.data() + at * 4;
                // The face test chases pointers from the face to its corners and
                // their vertices: ask for all of them at once.
                for (int rest = lanes; rest; rest &= rest - 1) {
                    int lane = __builtin_ctz(static_cast<unsigned>(rest));
                    _mm_prefetch(reinterpret_cast<const char*>(faces[lane]), _MM_HINT_T0);
                    for (const void* p : fetch[lane].at)
                        if (p)
                            _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0);
                }
                while (lanes) {
                    int lane = __builtin_ctz(static_cast<unsigned>(lanes));
                    lanes &= lanes - 1;
                    if (g_face_ray_test(faces[lane], q, hit) && first)
                        return;
                }
            }
        }
        if (w.lanes)
            push_children(w);
    }
}

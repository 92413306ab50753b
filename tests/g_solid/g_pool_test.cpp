// Fixed pools, pointer arrays and face lists.
#include "tests/g_solid/g_test_util.h"

#include "qsdk/os/pool_switch.h"

#include "g_solid/g_edit.h"

#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

struct rec {
    int a, b, c;
};

TEST(g_pool_test, hands_out_records_in_order_and_reuses_the_last_released)
{
    auto pool = std::make_unique<g_pool<rec, 4>>("test");
    rec* r0 = pool->alloc();
    rec* r1 = pool->alloc();
    EXPECT_EQ(r1, r0 + 1);
    pool->release(r0);
    EXPECT_EQ(pool->alloc(), r0);
    EXPECT_EQ(pool->in_use(), 2);
    EXPECT_EQ(pool->free_count(), 2);
}

TEST(g_pool_test, an_exhausted_pool_refuses_while_the_switch_is_clear)
{
    auto pool = std::make_unique<g_pool<rec, 3>>("test");
    rec* r[3];
    for (rec*& p : r)
        p = pool->alloc();
    EXPECT_EQ(pool->alloc(), nullptr);
    EXPECT_EQ(pool->free_count(), 0);
    EXPECT_EQ(pool->read_peak(), 3);
    EXPECT_EQ(pool->in_use(), 3);

    // With the switch set, records come from the heap and go back to it at the end.
    bool was = os_pool_set_overflow_allowed(true);
    rec* extra = pool->alloc();
    os_pool_set_overflow_allowed(was);
    ASSERT_NE(extra, nullptr);
    EXPECT_FALSE(pool->owns(extra));
    EXPECT_EQ(pool->overflow_count(), 1);
    EXPECT_EQ(pool->free_count(), 0);
    pool->release(extra);
    EXPECT_EQ(pool->free_count(), 0);  // a heap record is no pooled room
    for (rec* p : r)
        pool->release(p);
    EXPECT_EQ(pool->free_count(), 3);
    EXPECT_EQ(pool->in_use(), 0);
}

TEST(g_pool_test, read_peak_answers_the_burst_then_the_current_count)
{
    auto pool = std::make_unique<g_pool<rec, 200>>("test");
    rec* keep = pool->alloc();
    std::vector<rec*> burst;
    for (int i = 0; i < 100; i++)
        burst.push_back(pool->alloc());
    for (rec* p : burst)
        pool->release(p);
    EXPECT_EQ(pool->read_peak(), 101);
    EXPECT_EQ(pool->read_peak(), 1);
    pool->release(keep);
}

TEST(g_pool_test, the_level_pools_answer_their_true_free_count)
{
    int before = g_face_free_count();
    EXPECT_LE(before, G_FACE_POOL_SIZE);
    g_face* f = g_face_create(g_face_attributes());
    EXPECT_EQ(g_face_free_count(), before - 1);
    g_face_delete(f);
    EXPECT_EQ(g_face_free_count(), before);
}

TEST(g_pool_test, face_creation_fails_visibly_when_the_pool_is_exhausted)
{
    std::vector<g_face*> taken;
    while (g_face* f = g_face_create(g_face_attributes()))
        taken.push_back(f);
    EXPECT_EQ(g_face_free_count(), 0);
    g_solid s;
    EXPECT_EQ(s.add_face(g_face_attributes()), nullptr);
    EXPECT_EQ(s.faces.count, 0);
    for (g_face* f : taken)
        g_face_delete(f);
    EXPECT_EQ(g_face_free_count(), G_FACE_POOL_SIZE - g_pool_in_use().faces);
}

TEST(g_array_test, grows_from_sixteen_and_keeps_order)
{
    g_array<int> a;
    a.push(1);
    EXPECT_EQ(a.capacity(), 16);
    for (int i = 2; i <= 17; i++)
        a.push(i);
    EXPECT_EQ(a.capacity(), 32);
    for (int i = 0; i < 17; i++)
        EXPECT_EQ(a.at(i), i + 1);
    EXPECT_EQ(a.find(99), -1);
    a.remove_value(99);
    EXPECT_EQ(a.size(), 17);
    a.remove_at(0);
    EXPECT_EQ(a.at(0), 2);
    a.remove_at(a.size() - 1);
    EXPECT_EQ(a.at(a.size() - 1), 16);
    a.push_unique(5);
    EXPECT_EQ(a.count_of(5), 1);
    g_array<int> b;
    EXPECT_EQ(b.find(0), -1);
    b.push(1);
    b.push(2);
    b.resize(5);
    EXPECT_EQ(b.size(), 5);
    EXPECT_EQ(b.at(1), 2);
    b.resize(0);
    EXPECT_EQ(b.capacity(), 0);
}

TEST(g_face_list_test, removing_the_first_or_an_absent_face)
{
    g_solid s;
    g_face* a = s.add_face(g_face_attributes());
    g_face* b = s.add_face(g_face_attributes());
    g_face* c = s.add_face(g_face_attributes());
    g_face* stray = g_face_create(g_face_attributes());
    EXPECT_FALSE(s.faces.remove(stray));
    EXPECT_EQ(s.faces.count, 3);
    EXPECT_TRUE(s.faces.remove(a));
    EXPECT_EQ(s.faces.first, b);
    EXPECT_EQ(s.faces.count, 2);
    EXPECT_EQ(g_solid_face_list::next(b), c);
    g_face_delete(a);
    g_face_delete(stray);
}

}  // namespace

namespace {

using pool_refusal_test = gt::level_fixture;

// Records taken from the level pools directly, so that exactly `left` of each stay
// free; given back by the destructor.
struct pool_filler {
    std::vector<g_face*> faces;
    std::vector<g_face_vertex*> corners;
    std::vector<g_vertex*> vertices;
    std::vector<g_bbox*> nodes;

    explicit pool_filler(const g_pool_counts& left)
    {
        while (g_face_free_count() > left.faces)
            faces.push_back(g_face_create(g_face_attributes()));
        while (g_face_vertex_free_count() > left.corners)
            corners.push_back(g_face_vertex_create());
        while (g_vertex_free_count() > left.vertices)
            vertices.push_back(g_vertex_create(vector(0, 0, 0)));
        while (g_bbox_free_count() > left.nodes)
            nodes.push_back(g_bbox_create());
    }
    ~pool_filler()
    {
        for (g_face* f : faces)
            g_face_delete(f);
        for (g_face_vertex* c : corners)
            g_face_vertex_delete(c);
        for (g_vertex* v : vertices)
            g_vertex_free(v);
        for (g_bbox* b : nodes)
            g_bbox_free_tree(b);
    }
};

// A primitive is made whole or not at all: with one record too few in any pool, at
// any step of its building (its faces, its extrusions, its room's tree), the builder
// answers null and gives back every record it took; with exactly the records it
// needs at its peak, it is made. Each kind of primitive, each pool.
TEST_F(pool_refusal_test, a_primitive_short_of_one_record_is_not_made)
{
    struct case_ {
        const char* what;
        std::function<g_solid*()> make;
    } cases[] = {
        { "box", [] { return g_solid_create_box(4, 4, 4, 0, 0, 0); } },
        { "box extruded", [] { return g_solid_create_box(8, 6, 8, 3, 4, 3); } },
        { "wedge", [] { return g_solid_create_wedge(2, 3, 4); } },
        { "cylinder", [] { return g_solid_create_cylinder(12, 3, 5, 3); } },
        { "cone", [] { return g_solid_create_cone(12, 3, 5); } },
        { "sphere", [] { return g_solid_create_sphere(10, 3, 6); } },
        { "disc", [] { return g_solid_create_disc(12, 3); } },
        { "mesh", [] { return g_solid_create_hardcoded("hole.q3d"); } },
    };
    for (const case_& c : cases) {
        // what it takes at its peak, with every pool free enough
        g_pool_counts before = g_pool_in_use();
        g_face_read_peak();
        g_face_vertex_read_peak();
        g_vertex_read_peak();
        g_bbox_read_peak();
        std::unique_ptr<g_solid> whole(c.make());
        ASSERT_TRUE(whole) << c.what;
        g_pool_counts peak{ g_face_read_peak() - before.faces, g_face_vertex_read_peak() - before.corners,
                            g_vertex_read_peak() - before.vertices, g_bbox_read_peak() - before.nodes };
        whole.reset();
        for (int pool = 0; pool < 4; pool++) {
            int* need = pool == 0 ? &peak.faces : pool == 1 ? &peak.corners : pool == 2 ? &peak.vertices : &peak.nodes;
            if (*need == 0)
                continue;
            for (int short_by : { 0, 1 }) {
                g_pool_counts left = { G_FACE_POOL_SIZE, G_FACE_VERTEX_POOL_SIZE, G_VERTEX_POOL_SIZE, G_BBOX_POOL_SIZE };
                int* l = pool == 0 ? &left.faces : pool == 1 ? &left.corners : pool == 2 ? &left.vertices : &left.nodes;
                *l = *need - short_by;
                pool_filler filler(left);
                g_pool_counts filled = g_pool_in_use();
                std::unique_ptr<g_solid> made(c.make());
                EXPECT_EQ(made != nullptr, short_by == 0) << c.what << " pool " << pool << " short by " << short_by;
                made.reset();
                EXPECT_EQ(g_pool_in_use(), filled) << c.what << " pool " << pool;
            }
        }
    }
}

// Records that the overflow switch let a pool take from the heap go back to it when
// trimmed: the pool holds its fixed number again and refuses past it.
TEST(g_pool_test, trimming_gives_heap_records_back)
{
    auto pool = std::make_unique<g_pool<rec, 3>>("test");
    bool was = os_pool_set_overflow_allowed(true);
    std::vector<rec*> r;
    for (int i = 0; i < 5; i++)
        r.push_back(pool->alloc());
    os_pool_set_overflow_allowed(was);
    EXPECT_EQ(pool->overflow_count(), 2);
    // released in an order that mixes heap and array records on the free list
    for (int i : { 3, 0, 4, 2, 1 })
        pool->release(r[static_cast<size_t>(i)]);
    pool->trim();
    EXPECT_EQ(pool->overflow_count(), 0);
    EXPECT_EQ(pool->free_count(), 3);
    EXPECT_EQ(pool->refusals(), 0);
    std::vector<rec*> again;
    for (int i = 0; i < 3; i++) {
        again.push_back(pool->alloc());
        EXPECT_TRUE(pool->owns(again.back()));
    }
    // the array's records come back last released first, as before the trim
    EXPECT_EQ(again[0], r[1]);
    EXPECT_EQ(again[1], r[2]);
    EXPECT_EQ(again[2], r[0]);
    EXPECT_EQ(pool->alloc(), nullptr);
    EXPECT_EQ(pool->refusals(), 1);
    for (rec* p : again)
        pool->release(p);
}


// The pool touches its array only as far as it has handed records out, yet hands them
// out exactly as a list threaded through every record from the start would: the last
// released first, then the array's unused records in order, then (with the switch
// set) the heap. Seeded runs of takes, releases and trims against that list.
TEST(g_pool_test, hands_out_records_as_a_list_threaded_through_the_whole_array_would)
{
    constexpr int n = 40;
    for (uint32_t seed = 1; seed <= 20; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        auto pool = std::make_unique<g_pool<rec, n>>("test");
        const rec* base = nullptr;
        std::deque<int> model;  // free records by index in the array; -1 a heap record
        for (int i = 0; i < n; i++)
            model.push_back(i);
        std::vector<std::pair<rec*, int>> held;
        bool was = os_pool_set_overflow_allowed(false);
        for (int step = 0; step < 400; step++) {
            int what = std::uniform_int_distribution<int>(0, 9)(rng);
            if (what < 5) {
                bool heap = std::uniform_int_distribution<int>(0, 3)(rng) == 0;
                os_pool_set_overflow_allowed(heap);
                rec* r = pool->alloc();
                if (model.empty()) {
                    if (!heap) {
                        EXPECT_EQ(r, nullptr);
                        continue;
                    }
                    ASSERT_NE(r, nullptr);
                    EXPECT_FALSE(pool->owns(r));
                    held.push_back({ r, -1 });
                    continue;
                }
                ASSERT_NE(r, nullptr);
                int want = model.front();
                model.pop_front();
                if (!base && want >= 0)
                    base = r - want;
                if (want >= 0)
                    EXPECT_EQ(r, base + want);
                else
                    EXPECT_FALSE(pool->owns(r));
                held.push_back({ r, want });
            } else if (what < 9 && !held.empty()) {
                size_t k = std::uniform_int_distribution<size_t>(0, held.size() - 1)(rng);
                pool->release(held[k].first);
                model.push_front(held[k].second);
                held.erase(held.begin() + static_cast<long>(k));
            } else if (what == 9) {
                pool->trim();
                std::erase(model, -1);
            }
            int free_in_array = 0;
            for (int i : model)
                free_in_array += i >= 0;
            ASSERT_EQ(pool->free_count(), free_in_array);
            ASSERT_EQ(pool->in_use(), static_cast<int>(held.size()));
        }
        os_pool_set_overflow_allowed(was);
        for (auto& [r, i] : held)
            pool->release(r);
    }
}

}  // namespace

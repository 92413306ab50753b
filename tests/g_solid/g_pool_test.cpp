// Fixed pools, pointer arrays and face lists.
#include "tests/g_solid/g_test_util.h"

#include "qsdk/os/pool_switch.h"

#include <memory>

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

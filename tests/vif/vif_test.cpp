// VIF padding and the memory arena.
#include "qsdk/vif/vif.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Checks the padding and format helpers against fixed tables, and drives a memory_arena through
// its owned, growing, external and empty states. The padding tests are pure lookups and
// arithmetic. The arena tests depend on call order: they compare returned pointers and
// total_used() after a sequence of allocations, so moving one call changes the numbers expected
// after it.
TEST(vif, pad_size_reaches_the_next_16_byte_unit)
{
    struct case_ {
        uint32_t count;
        int row;
        uint32_t pad;
    } cases[] = {
        { 3, VIF_V3_32, 4 },  // 12 bytes padded to 16
        { 8, VIF_V4_8, 8 },
        { 4, VIF_V3_32, 0 },
        { 0, VIF_S_32, 0 },
        { 1, VIF_S_8, 15 },
        { 5, VIF_V2_16, 6 },   // count in components: 10 bytes
        { 20, VIF_V4_32, 0 },  // 80 bytes
        { 3, VIF_V4_5, 10 },   // 6 bytes
        { 0x40000001u, VIF_S_32, 12 },  // the byte count wraps; its remainder does not
    };
    // The pad is the distance from count times bytes per component up to a multiple of 16: 5 of
    // V2_16 make 10 bytes, so 6.
    for (const case_& c : cases)
        EXPECT_EQ(vif_pad_size(c.count, c.row), c.pad) << c.count << " of row " << c.row;
    // Rows just outside the table, on both sides, must give 0.
    EXPECT_EQ(vif_pad_size(3, -1), 0u);
    EXPECT_EQ(vif_pad_size(3, VIF_NUM_FORMATS), 0u);
}

TEST(vif, format_table_rows)
{
    const uint8_t codes[VIF_NUM_FORMATS] = { 0x60, 0x61, 0x62, 0x64, 0x65, 0x66, 0x68,
                                             0x69, 0x6A, 0x6C, 0x6D, 0x6E, 0x6F };
    const uint8_t bytes[VIF_NUM_FORMATS] = { 4, 2, 1, 4, 2, 1, 4, 2, 1, 4, 2, 1, 2 };
    for (int i = 0; i < VIF_NUM_FORMATS; i++) {
        EXPECT_EQ(vif_formats[i].code, codes[i]) << i;
        EXPECT_EQ(vif_formats[i].bytes_per_component, bytes[i]) << i;
    }
}

TEST(memory_arena, fixed_block_serves_aligned_allocations_and_refuses_overflow)
{
    memory_arena arena;
    // init_owned returns false on success.
    ASSERT_FALSE(arena.init_owned(64, false));
    auto* a = static_cast<uint8_t*>(arena.alloc(10));
    auto* b = static_cast<uint8_t*>(arena.alloc(10));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Sizes round up to 4 bytes, so 10 takes 12.
    EXPECT_EQ(b - a, 12);
    EXPECT_EQ(arena.total_used(), 24u);
    // 50 rounds to 52 but 40 bytes are left; the refusal must leave them usable for the next call.
    EXPECT_EQ(arena.alloc(50), nullptr);
    EXPECT_EQ(arena.alloc(40), a + 24);
    EXPECT_EQ(arena.bytes_left(), 0u);
    EXPECT_EQ(arena.alloc(1), nullptr);
    arena.reset();
    EXPECT_EQ(arena.alloc(64), a);
}

TEST(memory_arena, resize_last_only_for_the_newest_allocation)
{
    memory_arena arena;
    ASSERT_FALSE(arena.init_owned(64, false));
    void* a = arena.alloc(8);
    void* b = arena.alloc(8);
    // Growing a would run into b, so the call is refused.
    EXPECT_EQ(arena.resize_last(a, 16), nullptr);
    EXPECT_EQ(arena.resize_last(b, 30), b);   // grows in place
    EXPECT_EQ(arena.total_used(), 8u + 32u);
    EXPECT_EQ(arena.resize_last(b, 4), b);    // and shrinks
    EXPECT_EQ(arena.total_used(), 12u);
    EXPECT_EQ(arena.resize_last(b, 100), nullptr);  // no room, may not grow
}

TEST(memory_arena, growing_arena_adds_blocks_and_moves_a_resized_allocation)
{
    memory_arena arena;
    ASSERT_FALSE(arena.init_owned(64, true));
    ASSERT_NE(arena.alloc(8), nullptr);
    auto* b = static_cast<uint8_t*>(arena.alloc(50));
    for (int i = 0; i < 50; i++)
        b[i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(arena.bytes_left(), 4u);
    auto* moved = static_cast<uint8_t*>(arena.resize_last(b, 58));  // 2 bytes more than fit
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, b);
    for (int i = 0; i < 50; i++)
        EXPECT_EQ(moved[i], i + 1) << i;
    // 58 rounds to 60, which does not fit after the first 8 bytes of a 64-byte block. The move
    // opens a second block, and the first then counts as fully used.
    EXPECT_EQ(arena.total_used(), 60u + 64u);  // the new block's 60 and the whole old block
    EXPECT_NE(arena.alloc(4), nullptr);
    EXPECT_NE(arena.alloc(1), nullptr);         // a third block
    EXPECT_EQ(arena.total_used(), 4u + 2 * 64u);
    EXPECT_EQ(arena.alloc(65), nullptr);        // larger than any block
    arena.free_blocks();
    EXPECT_EQ(arena.flags() & memory_arena::OWNS_BLOCKS, 0u);
    EXPECT_EQ(arena.total_used(), 0u);
}

TEST(memory_arena, external_memory_is_used_and_never_freed_or_grown)
{
    alignas(8) uint8_t buffer[48];
    memory_arena arena;
    arena.init_external(buffer, sizeof(buffer));
    EXPECT_EQ(arena.flags(), 0u);
    EXPECT_EQ(arena.alloc(5), buffer);
    // External memory has the same rounding: 5 takes 8.
    EXPECT_EQ(arena.alloc(5), buffer + 8);
    EXPECT_EQ(arena.alloc(40), nullptr);
    EXPECT_EQ(arena.add_block(), 1);
    arena.free_blocks();  // nothing to free: the buffer is the caller's
    // free_blocks leaves the position in a caller's buffer alone, so allocation goes on at 16.
    EXPECT_EQ(arena.alloc(8), buffer + 16);
}

TEST(memory_arena, empty_arena_allocates_nothing)
{
    memory_arena arena;
    EXPECT_EQ(arena.alloc(1), nullptr);
    EXPECT_EQ(arena.total_used(), 0u);
    arena.reset();
    EXPECT_EQ(arena.resize_last(nullptr, 4), nullptr);
}

} // namespace

// Memory laid out for a vector unit's data transfer: the padding that brings an
// array of one of the VIF unpack formats up to whole 16-byte units, and
// memory_arena, a linear allocator over one or more fixed blocks.
#pragma once

#include <cstddef>
#include <cstdint>

// Rows of the VIF unpack format table.
constexpr int VIF_S_32 = 0;
constexpr int VIF_S_16 = 1;
constexpr int VIF_S_8 = 2;
constexpr int VIF_V2_32 = 3;
constexpr int VIF_V2_16 = 4;
constexpr int VIF_V2_8 = 5;
constexpr int VIF_V3_32 = 6;
constexpr int VIF_V3_16 = 7;
constexpr int VIF_V3_8 = 8;
constexpr int VIF_V4_32 = 9;
constexpr int VIF_V4_16 = 10;
constexpr int VIF_V4_8 = 11;
constexpr int VIF_V4_5 = 12;
constexpr int VIF_NUM_FORMATS = 13;

// One unpack format: its code, component count, bytes per component and two
// values that the transfer code of the original hardware used.
struct vif_format {
    uint8_t code;
    uint8_t components;
    uint8_t bytes_per_component;
    uint8_t fourth;
    uint8_t fifth;
};
extern const vif_format vif_formats[VIF_NUM_FORMATS];

// Bytes from count x (bytes per component of the row) up to the next multiple of 16;
// 0 when it already is one. A row outside 0 to 12 answers 0 (no padding).
uint32_t vif_pad_size(uint32_t count, int row);

// A linear allocator. Each block it allocates itself starts with a word linking it to
// the block allocated before it; allocations are 4-byte aligned within a block.
// Nothing is freed one allocation at a time: reset() or free_blocks() start over.
class memory_arena {
public:
    static constexpr uint32_t OWNS_BLOCKS = 1;
    static constexpr uint32_t MAY_GROW = 2;

    memory_arena() = default;
    ~memory_arena();
    memory_arena(const memory_arena&) = delete;
    memory_arena& operator=(const memory_arena&) = delete;

    // Frees the chain when the arena owns it (an arena over outside memory frees
    // nothing), forgets the newest block and clears the owns bit.
    void free_blocks();
    // Owned blocks of block_size bytes; adds the first. True when that block cannot
    // be allocated, false on success.
    bool init_owned(uint32_t block_size, bool may_grow);
    // Uses caller memory of `size` bytes (not owned, cannot grow) and resets.
    void init_external(void* buffer, uint32_t size);
    // Allocates a block of block size + the link word, links it in front of the
    // chain and resets into it. 0 on success, 1 when the allocation failed.
    int add_block();
    // Moves the position back to the start of the newest block; the last allocation
    // can no longer be resized.
    void reset();
    // n bytes at the position, or null when they do not fit and the arena may not (or
    // cannot) grow into a new block that holds them.
    void* alloc(uint32_t n);
    // Resizes the most recent allocation (any other address gives null) in place when
    // it fits, else copies it into a new block when the arena may grow; null otherwise.
    void* resize_last(void* address, uint32_t n);
    // Bytes used in the newest block plus the block size of every older block.
    uint32_t total_used() const;

    uint32_t flags() const { return flags_; }
    uint32_t bytes_left() const { return bytes_left_; }

private:
    void update_position();

    uint8_t* newest_ = nullptr;  // the newest block (its link word), null for none
    uint8_t* start_ = nullptr;   // first usable byte of the newest block
    uint8_t* position_ = nullptr;
    uint32_t block_size_ = 0;
    uint32_t bytes_left_ = 0;
    uint8_t* last_ = nullptr;    // the most recent allocation
    uint32_t flags_ = 0;
};

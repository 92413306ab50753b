// VIF padding and the memory arena.
#include "qsdk/vif/vif.h"

#include <cstdlib>
#include <cstring>

const vif_format vif_formats[VIF_NUM_FORMATS] = {
    { 0x60, 1, 4, 4, 0 },  { 0x61, 1, 2, 8, 0 }, { 0x62, 1, 1, 16, 0 }, { 0x64, 2, 4, 2, 0 },
    { 0x65, 2, 2, 4, 0 },  { 0x66, 2, 1, 8, 0 }, { 0x68, 3, 4, 4, 0 },  { 0x69, 3, 2, 8, 0 },
    { 0x6A, 3, 1, 16, 0 }, { 0x6C, 4, 4, 1, 0 }, { 0x6D, 4, 2, 2, 0 },  { 0x6E, 4, 1, 4, 0 },
    { 0x6F, 4, 2, 2, 0 },
};
static_assert(sizeof(vif_formats) / sizeof(vif_formats[0]) == VIF_NUM_FORMATS);

uint32_t vif_pad_size(uint32_t count, int row)
{
    if (row < 0 || row >= VIF_NUM_FORMATS)
        return 0;
    // Only the remainder modulo 16 matters, so the product may wrap harmlessly.
    uint32_t bytes = count * vif_formats[row].bytes_per_component;
    return (16u - bytes % 16u) % 16u;
}

namespace {

// The link word at the start of every owned block: the block allocated before it.
constexpr uint32_t LINK_SIZE = 8;
static_assert(LINK_SIZE >= sizeof(void*));

uint8_t* block_link(uint8_t* block)
{
    uint8_t* previous;
    std::memcpy(&previous, block, sizeof(previous));
    return previous;
}

} // namespace

memory_arena::~memory_arena()
{
    free_blocks();
}

void memory_arena::free_blocks()
{
    if (!(flags_ & OWNS_BLOCKS))
        return;
    uint8_t* block = newest_;
    while (block) {
        uint8_t* previous = block_link(block);
        std::free(block);
        block = previous;
    }
    newest_ = nullptr;
    start_ = nullptr;
    position_ = nullptr;
    last_ = nullptr;
    bytes_left_ = 0;
    flags_ &= ~OWNS_BLOCKS;
}

bool memory_arena::init_owned(uint32_t block_size, bool may_grow)
{
    free_blocks();
    block_size_ = block_size;
    flags_ = OWNS_BLOCKS | (may_grow ? MAY_GROW : 0);
    return add_block() != 0;
}

void memory_arena::init_external(void* buffer, uint32_t size)
{
    free_blocks();
    newest_ = nullptr;
    start_ = static_cast<uint8_t*>(buffer);
    block_size_ = size;
    flags_ = 0;
    last_ = nullptr;
    reset();
}

int memory_arena::add_block()
{
    // Only an owning arena chains blocks: an arena over outside memory has no link
    // word to hang a block on, and freeing would never see it.
    if (!(flags_ & OWNS_BLOCKS))
        return 1;
    auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(block_size_) + LINK_SIZE));
    if (!block)
        return 1;
    std::memset(block, 0, LINK_SIZE);
    std::memcpy(block, &newest_, sizeof(newest_));
    newest_ = block;
    start_ = block + LINK_SIZE;
    reset();
    return 0;
}

void memory_arena::reset()
{
    if (!start_)
        return;
    position_ = start_;
    // Whatever was allocated before is given up, so it can no longer be resized.
    last_ = nullptr;
    update_position();
}

void memory_arena::update_position()
{
    uintptr_t offset = static_cast<uintptr_t>(position_ - start_);
    offset = (offset + 3u) & ~static_cast<uintptr_t>(3u);
    position_ = start_ + offset;
    bytes_left_ = offset >= block_size_ ? 0 : block_size_ - static_cast<uint32_t>(offset);
}

void* memory_arena::alloc(uint32_t n)
{
    if (!start_)
        return nullptr;
    if (bytes_left_ < n) {
        if (!(flags_ & MAY_GROW) || add_block() != 0 || bytes_left_ < n)
            return nullptr;
    }
    uint8_t* result = position_;
    position_ += n;
    update_position();
    last_ = result;
    return result;
}

void* memory_arena::resize_last(void* address, uint32_t n)
{
    auto* p = static_cast<uint8_t*>(address);
    if (!p || p != last_)
        return nullptr;
    uint64_t end = static_cast<uint64_t>(p - start_) + n;  // offset of the new end
    uint64_t at = static_cast<uint64_t>(position_ - start_);
    if (end <= at || end - at <= bytes_left_) {
        position_ = start_ + end;
        update_position();
        return p;
    }
    if (!(flags_ & MAY_GROW))
        return nullptr;
    // The old bytes live in the block that add_block is about to put behind the new
    // one; the chain keeps it, so they stay readable for the copy.
    uint8_t* old_position = position_;
    if (add_block() != 0 || bytes_left_ < n)
        return nullptr;
    uint8_t* q = static_cast<uint8_t*>(alloc(n));
    std::memcpy(q, p, static_cast<size_t>(old_position - p));
    return q;
}

uint32_t memory_arena::total_used() const
{
    if (!start_)
        return 0;
    uint32_t used = block_size_ - bytes_left_;
    if (newest_) {
        for (uint8_t* block = block_link(newest_); block; block = block_link(block))
            used += block_size_;
    }
    return used;
}

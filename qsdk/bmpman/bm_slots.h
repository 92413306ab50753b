// The bitmap manager's slot table, rings, name hash and shared state, private to
// qsdk/bmpman (bm_slots.cpp defines them; bmpman.cpp, bm_load.cpp and bm_play.cpp use
// them).
#pragma once

#include "qsdk/bmpman/bm_internal.h"

#include <cstdint>

namespace bm_detail {
constexpr char BM_USER_NAME[] = "USERBMAP";
constexpr int BM_MAX_SIDE = 65535;
constexpr int BM_MAX_MIP_NAME = 40;  // a separately stored level's name is at most this long

extern bitmap_entry** bm_hash;
extern bitmap_entry bm_used_list;  // sentinels of the two rings through the slots
extern bitmap_entry bm_free_list;
extern bitmap_play_slot bm_play_used_list;
extern bitmap_play_slot bm_play_free_list;
extern int bm_generation;
extern int bm_play_generation;
extern uint8_t* bm_default_pattern;
extern bool bm_placeholder_made;
extern bool bm_started;
extern bool bm_close_registered;
extern bitmap_entry* bm_page_in_mark_slot;

// Slots are set up on first use rather than all in bm_init: touching all 40000 of
// them costs more than a whole run of the converter. A slot that was never taken is
// "fresh"; the fresh slots stand, in index order, in front of every slot on the free
// ring, which is where a ring built in full at start-up would hold them.
constexpr uint8_t SLOT_SET_UP = 1;  // reset_slot has run on it
constexpr uint8_t SLOT_TAKEN = 2;   // it has left the fresh run
extern uint8_t* bm_slot_state;
extern int bm_next_fresh;  // no slot below it is fresh

template <typename T>
void ring_init(T* head)
{
    head->next = head;
    head->prev = head;
}

template <typename T>
void ring_unlink(T* e)
{
    e->prev->next = e->next;
    e->next->prev = e->prev;
}

template <typename T>
void ring_insert_head(T* head, T* e)
{
    e->next = head->next;
    e->prev = head;
    head->next->prev = e;
    head->next = e;
}

template <typename T>
void ring_append(T* head, T* e)
{
    e->prev = head->prev;
    e->next = head;
    head->prev->next = e;
    head->prev = e;
}

int slot_index(const bitmap_entry* e);
void reset_slot(bitmap_entry* e);
void set_up_slot(int slot);
void take_fresh_slot(int slot);
int bm_next_generation();
bitmap_entry* bm_alloc_slot();
bitmap_entry* bm_alloc_slots(int n);
void bm_hash_insert(bitmap_entry* e);
void copy_name(bitmap_entry* e, const char* name);
void make_default_pattern();
void count_targa_levels(const char* name, int width, int height, int bits_per_pixel, int path_id, int* mip_count,
                        int* mip_files);
int format_of_targa_depth(int bits_per_pixel);
bool header_fits_slot(int kind, int width, int height, int format, int mip_count, int frames);
void close_at_exit();

} // namespace bm_detail

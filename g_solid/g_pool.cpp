// The fixed pools of faces, corners, vertices and box nodes.
#include "g_solid/g_internal.h"

#include "qsdk/os/pool_switch.h"

#include <new>

template <typename T, int N>
g_pool<T, N>::g_pool(const char* name) : name_(name)
{
    for (int i = 0; i < N; i++) {
        slot* next = i + 1 < N ? &items_[i + 1] : nullptr;
        std::memcpy(items_[i].bytes, &next, sizeof next);
    }
    free_head_ = &items_[0];
}

template <typename T, int N>
g_pool<T, N>::~g_pool()
{
    // Heap records on the free list go back to the heap; records in use stay.
    slot* s = free_head_;
    while (s) {
        slot* next;
        std::memcpy(&next, s->bytes, sizeof next);
        if (!owns(reinterpret_cast<T*>(s))) {
            ::operator delete(static_cast<void*>(s), std::align_val_t(alignof(T)));
            overflow_count_--;
        }
        s = next;
    }
    free_head_ = nullptr;
}

template <typename T, int N>
bool g_pool<T, N>::owns(const T* record) const
{
    auto p = reinterpret_cast<uintptr_t>(record);
    return p >= reinterpret_cast<uintptr_t>(&items_[0]) && p < reinterpret_cast<uintptr_t>(&items_[N]);
}

template <typename T, int N>
T* g_pool<T, N>::alloc()
{
    void* place;
    if (free_head_) {
        slot* s = free_head_;
        std::memcpy(&free_head_, s->bytes, sizeof free_head_);
        if (owns(reinterpret_cast<T*>(s)))
            free_count_--;
        place = s;
    } else {
        if (!os_pool_overflow_allowed())
            return nullptr;
        place = ::operator new(sizeof(slot), std::align_val_t(alignof(T)), std::nothrow);
        if (!place)
            return nullptr;
        overflow_count_++;
        if (overflow_count_ > overflow_peak_)
            overflow_peak_ = overflow_count_;
    }
    in_use_++;
    if (in_use_ > in_use_peak_)
        in_use_peak_ = in_use_;
    return new (place) T;
}

template <typename T, int N>
void g_pool<T, N>::release(T* record)
{
    if (!record)
        return;
    record->~T();
    auto* s = reinterpret_cast<slot*>(record);
    std::memcpy(s->bytes, &free_head_, sizeof free_head_);
    free_head_ = s;
    // A heap record joins the free list too; only records of the array count as free
    // room, so the free count stays the true number of pooled records left.
    if (owns(record))
        free_count_++;
    in_use_--;
}

template <typename T, int N>
int g_pool<T, N>::read_peak()
{
    int peak = in_use_peak_;
    in_use_peak_ = in_use_;
    return peak;
}

g_pool<g_face, G_FACE_POOL_SIZE> g_face_pool("g_face");
g_pool<g_face_vertex, G_FACE_VERTEX_POOL_SIZE> g_face_vertex_pool("g_face_vertex");
g_pool<g_vertex, G_VERTEX_POOL_SIZE> g_vertex_pool("g_vertex");
g_pool<g_bbox, G_BBOX_POOL_SIZE> g_bbox_pool("g_bbox");

g_pool_counts g_pool_in_use()
{
    return { g_face_pool.in_use(), g_face_vertex_pool.in_use(), g_vertex_pool.in_use(), g_bbox_pool.in_use() };
}

int g_face_read_peak() { return g_face_pool.read_peak(); }
int g_face_vertex_read_peak() { return g_face_vertex_pool.read_peak(); }
int g_vertex_read_peak() { return g_vertex_pool.read_peak(); }
int g_bbox_read_peak() { return g_bbox_pool.read_peak(); }
int g_face_free_count() { return g_face_pool.free_count(); }
int g_face_vertex_free_count() { return g_face_vertex_pool.free_count(); }
int g_vertex_free_count() { return g_vertex_pool.free_count(); }
int g_bbox_free_count() { return g_bbox_pool.free_count(); }

// Box trees over faces: the build by recursive halving, insertion and box tests.
#include "g_solid/g_internal.h"

#include <vector>

// Keeps faces in a binary tree of boxes whose nodes come from g_bbox_pool. A build puts the faces
// on one node, fits its box and splits it; a face that fits neither half stays on the parent, so
// inner nodes can hold faces too. Whenever a face changes lists its leaf pointer must follow.
// Fitting, inserting and freeing advance g_bbox_layout_epoch. When the pool runs dry, splitting
// and inserting fall back to longer face lists and lose no face.
g_bbox* g_bbox_create()
{
    g_bbox* b = g_bbox_pool.alloc();
    if (!b)
        return nullptr;
    b->child[0] = b->child[1] = nullptr;
    b->faces.clear();
    b->min.zero();
    b->max.zero();
    return b;
}

void g_bbox_free_tree(g_bbox* node)
{
    if (!node)
        return;
    g_bbox_layout_epoch++;
    // An explicit stack: a tree's depth is bounded only by its face count.
    std::vector<g_bbox*> stack{ node };
    while (!stack.empty()) {
        g_bbox* b = stack.back();
        stack.pop_back();
        // The children are read before b returns to the pool; after the release b is no longer
        // this tree's to read.
        if (b->child[1])
            stack.push_back(b->child[1]);
        if (b->child[0])
            stack.push_back(b->child[0]);
        g_bbox_pool.release(b);
    }
}

bool g_face_inside_box(const g_face* f, const vector& min, const vector& max)
{
    return box_contains_point(f->box_min, min, max) && box_contains_point(f->box_max, min, max);
}

static bool strictly_between(const vector& p, const vector& min, const vector& max)
{
    // Written as a negated test so that a NaN coordinate counts as outside; a point on the border
    // does too.
    for (int i = 0; i < 3; i++)
        if (!(p[i] > min[i] && p[i] < max[i]))
            return false;
    return true;
}

bool g_face_strictly_inside_box(const g_face* f, const vector& min, const vector& max)
{
    return strictly_between(f->box_min, min, max) && strictly_between(f->box_max, min, max);
}

bool g_bbox_strictly_inside_box(const g_bbox* node, const vector& min, const vector& max)
{
    return strictly_between(node->min, min, max) && strictly_between(node->max, min, max);
}

bool g_point_above_corner(const vector& p, const vector& corner)
{
    return p.x > corner.x && p.y > corner.y && p.z > corner.z;
}

// Returns 1 as soon as one near corner lies above its plane, 0 if only far corners do, and -1 if
// none does. Distances of -2 near and 3 far give 0, unless a later plane gives 1. A distance of
// exactly 0 does not count as above.
int g_box_classify_planes(const vector& min, const vector& max, int count, const plane* planes,
                          const int* near_corners, const int* far_corners)
{
    bool crossing = false;
    for (int i = 0; i < count; i++) {
        vector c;
        box_corner(&c, near_corners[i], min, max);
        if (planes[i].distance(c) > 0.0f)
            return 1;
        box_corner(&c, far_corners[i], min, max);
        if (planes[i].distance(c) > 0.0f)
            crossing = true;
    }
    return crossing ? 0 : -1;
}

void g_bbox::fit()
{
    g_bbox_layout_epoch++;
    if (!faces.first) {
        min.zero();
        max.zero();
        return;
    }
    // Starts from a real face, since starting from a zero box would stretch the result to the
    // origin.
    min = faces.first->box_min;
    max = faces.first->box_max;
    for (g_face* f = g_leaf_face_list::next(faces.first); f; f = g_leaf_face_list::next(f))
        box_union(&min, &max, f->box_min, f->box_max);
}

// Splits one node; pushes the children it made for the caller to split in turn.
static void split_one(g_bbox* n, std::vector<g_bbox*>* pending)
{
    vector c = (n->min + n->max) * 0.5f;
    vector ext = n->max - n->min;
    int axis = 0;
    // Picks the longest axis; ties go to the earlier one, so extents 2, 6, 6 split along y.
    if (ext.y > ext.x)
        axis = 1;
    if (ext.z > ext[axis])
        axis = 2;
    vector upper_min = n->min, upper_max = n->max;
    vector lower_min = n->min, lower_max = n->max;
    upper_min[axis] = c[axis];
    lower_max[axis] = c[axis];

    int upper = 0, lower = 0;
    for (g_face* f = n->faces.first; f; f = g_leaf_face_list::next(f)) {
        // The upper half is tried first here and again in the move below, so a face that fits both
        // is counted and moved the same way.
        if (g_face_inside_box(f, upper_min, upper_max))
            upper++;
        else if (g_face_inside_box(f, lower_min, lower_max))
            lower++;
    }
    // Splitting only when both halves get a face leaves each child with fewer faces than n, which
    // is what ends the splitting.
    if (upper == 0 || lower == 0)
        return;
    g_bbox* c0 = g_bbox_create();
    g_bbox* c1 = c0 ? g_bbox_create() : nullptr;
    if (!c1) {
        // Out of nodes: the node keeps its faces and stays a leaf.
        g_bbox_free_tree(c0);
        return;
    }
    n->child[0] = c0;
    n->child[1] = c1;
    g_face* f = n->faces.first;
    while (f) {
        // Read before the move, because append relinks f into the other list.
        g_face* next = g_leaf_face_list::next(f);
        g_bbox* to = nullptr;
        if (g_face_inside_box(f, upper_min, upper_max))
            to = c0;
        else if (g_face_inside_box(f, lower_min, lower_max))
            to = c1;
        if (to) {
            n->faces.remove(f);
            to->faces.append(f);
            f->leaf = to;
        }
        f = next;
    }
    // Shrinks each child from its half to the faces it really got.
    c0->fit();
    c1->fit();
    pending->push_back(c1);
    pending->push_back(c0);
}

void g_bbox::split(int)
{
    std::vector<g_bbox*> pending{ this };
    while (!pending.empty()) {
        g_bbox* n = pending.back();
        pending.pop_back();
        split_one(n, &pending);
    }
}

// Expects a node without children: split_one overwrites the child pointers and does not free what
// they held.
void g_bbox::build_for_room(g_room_face_list* list)
{
    faces.clear();
    for (g_face* f = list->first; f; f = g_room_face_list::next(f)) {
        faces.append(f);
        f->leaf = this;
    }
    fit();
    split(0);
}

void g_bbox::add_faces(g_room_face_list* list)
{
    g_bbox* s = g_bbox_create();
    if (!s)
        return;
    for (g_face* f = list->first; f; f = g_room_face_list::next(f)) {
        // Faces already in a tree are passed over, so the call can be repeated on a list that has
        // grown.
        if (f->leaf || f->attr.is_liquid())
            continue;
        s->faces.append(f);
        f->leaf = s;
    }
    s->fit();
    s->split(0);
    insert(s);
}

void g_bbox::insert(g_bbox* s)
{
    g_bbox_layout_epoch++;
    g_bbox* t = this;
    // Each node passed on the way down strictly contains s, so only the final t needs its box
    // enlarged.
    while (t->child[0] && t->child[1] && g_bbox_strictly_inside_box(s, t->min, t->max)) {
        vector c = (s->min + s->max) * 0.5f;
        // Only the minimum corner is compared: with child[0]->min at (5, 0, 0), a centre of (6, 6,
        // 6) goes to child[0] and (4, 6, 6) to child[1]. The loop condition then checks the real
        // fit.
        t = g_point_above_corner(c, t->child[0]->min) ? t->child[0] : t->child[1];
    }
    g_bbox* m = g_bbox_create();
    if (!m) {
        // Out of nodes: every face of the subtree joins t directly.
        std::vector<g_bbox*> stack{ s };
        while (!stack.empty()) {
            g_bbox* b = stack.back();
            stack.pop_back();
            for (int i = 0; i < 2; i++)
                if (b->child[i])
                    stack.push_back(b->child[i]);
            while (b->faces.first) {
                g_face* f = b->faces.first;
                b->faces.remove(f);
                t->faces.append(f);
                f->leaf = t;
            }
        }
        box_union(&t->min, &t->max, s->min, s->max);
        // The nodes of s hold no faces by now, so no leaf pointer still refers to them.
        g_bbox_free_tree(s);
        return;
    }
    // m takes over t's old box, children and faces, while t itself becomes the parent of m and s.
    // Pointers to t, the root included, thus stay valid. The copy must precede the union, or m
    // would get the enlarged box.
    m->min = t->min;
    m->max = t->max;
    m->child[0] = t->child[0];
    m->child[1] = t->child[1];
    while (t->faces.first) {
        g_face* f = t->faces.first;
        t->faces.remove(f);
        m->faces.append(f);
        f->leaf = m;
    }
    box_union(&t->min, &t->max, s->min, s->max);
    t->child[0] = m;
    t->child[1] = s;
}

// The one rule for a character's skeleton, shared by the character reader and by the
// writer of character meshes so that what is written is what is read: every bone's
// parent is -1 or another bone of the skeleton, exactly one bone has none, and no
// bone is its own ancestor.
#pragma once

enum skeleton_fault {
    SKELETON_TREE,           // one tree
    SKELETON_PARENT_OUTSIDE, // a parent below -1 or at or past the bone count
    SKELETON_OWN_PARENT,     // a bone names itself
    SKELETON_CYCLE,          // `bone` lies on or below a cycle of parents
    SKELETON_NO_ROOT,
    SKELETON_SEVERAL_ROOTS,  // `bone` is the second root
};

struct skeleton_check {
    skeleton_fault fault;
    int bone;  // the first bone found at fault, -1 for a tree
};

// Checks `count` bones whose parents parent_of(i) gives, in the order of the faults
// above (the first fault of the first bone in bone order).
template <typename ParentOf>
constexpr skeleton_check skeleton_check_parents(int count, ParentOf parent_of)
{
    int root = -1;
    for (int i = 0; i < count; i++) {
        long long p = parent_of(i);
        if (p < -1 || p >= count)
            return { SKELETON_PARENT_OUTSIDE, i };
        if (p == i)
            return { SKELETON_OWN_PARENT, i };
    }
    for (int i = 0; i < count; i++) {
        // without a cycle no chain has more than n - 1 parents
        int steps = 0;
        for (long long b = parent_of(i); b >= 0; b = parent_of(static_cast<int>(b)))
            if (++steps >= count)
                return { SKELETON_CYCLE, i };
    }
    for (int i = 0; i < count; i++)
        if (parent_of(i) == -1) {
            if (root >= 0)
                return { SKELETON_SEVERAL_ROOTS, i };
            root = i;
        }
    if (root < 0)
        return { SKELETON_NO_ROOT, -1 };
    return { SKELETON_TREE, -1 };
}

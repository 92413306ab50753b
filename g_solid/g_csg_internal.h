// The CSG machine's working data, shared by its three sources.
#pragma once

#include "g_solid/g_csg.h"

#include <vector>

struct g_csg_work {
    vector box_min[2], box_max[2];  // box o is the one faces of operand o are tested against
    uint8_t box_known = 0;
    g_solid_face_list parked;
    std::vector<g_face*> candidates[2];
    g_csg_pair ring{ nullptr, nullptr, &ring, &ring };
    int32_t pair_count = 0;
    std::vector<g_room*> touched;
    g_bbox* second_tree = nullptr;  // tree mode: over the copied faces, until step 3
};
extern g_csg_work g_csg_data;

int g_face_rule(const g_face* f, int operation);
// Inclusive on every axis.
bool g_csg_boxes_touch(const vector& amin, const vector& amax, const vector& bmin, const vector& bmax);
void g_csg_append_pair(g_face* a, g_face* b);
void g_csg_clear_pairs();

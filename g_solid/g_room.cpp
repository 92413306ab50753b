// Rooms, portals and texture-scroll groups.
#include "g_solid/g_internal.h"

namespace {
// Ids are handed out downwards from the largest 32-bit value: the first room gets 2147483647, the
// second 2147483646.
int32_t room_id_counter = 2147483647;
}

// Existing rooms keep their ids, so ids are unique only among rooms created between two resets.
void g_room_reset_ids()
{
    room_id_counter = 2147483647;
}

g_room::g_room(g_solid* solid, const vector& min, const vector& max) : box_min(min), box_max(max)
{
    id = room_id_counter--;
    // The index is the room's position in solid->rooms, so it is read before the push. A new room
    // starts out ordinary; set_detail moves it.
    index = solid->rooms.size();
    solid->rooms.push(this);
    solid->ordinary_rooms.push(this);
}

g_room::~g_room()
{
    g_bbox_free_tree(tree);
    tree = nullptr;
}

void g_room::add_face(g_face* f)
{
    // A face sits in at most one room's list, so it leaves the old one first. The old room's box
    // is not shrunk.
    if (f->room)
        f->room->faces.remove(f);
    f->room = this;
    faces.append(f);
    g_box_widen(&box_min, &box_max, f->box_min, f->box_max);
}

void g_room::remove_face(g_face* f)
{
    if (faces.remove(f))
        f->room = nullptr;
}

bool g_room::rebuild_tree()
{
    g_bbox_free_tree(tree);
    tree = g_bbox_create();
    if (!tree) {
        // Without a root the faces keep no leaf; queries then do not see them.
        for (g_face* f = faces.first; f; f = g_room_face_list::next(f))
            f->leaf = nullptr;
        return false;
    }
    tree->build_for_room(&faces);
    return true;
}

void g_room::set_detail(g_solid* solid, bool on)
{
    uint8_t value = on ? 1 : 0;
    // Without this return a repeated call would push the room into the same list twice.
    if (value == detail)
        return;
    detail = value;
    if (on) {
        solid->ordinary_rooms.remove_value(this);
        solid->detail_rooms.push(this);
    } else {
        solid->detail_rooms.remove_value(this);
        solid->ordinary_rooms.push(this);
    }
}

void g_room::compute_all_hidden()
{
    // A room without faces counts as hidden.
    all_hidden = 1;
    for (g_face* f = faces.first; f; f = g_room_face_list::next(f))
        if (!f->attr.is_hidden()) {
            all_hidden = 0;
            break;
        }
}

void g_room::set_ambient(const color& c)
{
    has_ambient = 1;
    ambient = c;
}

void g_room::clear_ambient()
{
    has_ambient = 0;
}

// Only the height is compared, so the caller must know that the point is in this room. With
// box_min.y = -10 and a depth of 4 the surface is at -6; a point exactly there is in the liquid,
// at depth 0.
bool g_room::is_in_liquid(const vector& p) const
{
    return has_liquid && p.y <= box_min.y + liquid_depth;
}

float g_room::liquid_depth_at(const vector& p) const
{
    if (!has_liquid)
        return 0.0f;
    float d = box_min.y + liquid_depth - p.y;
    return d > 0.0f ? d : 0.0f;
}

// The room across a portal from r.
static g_room* across(const g_portal* p, const g_room* r)
{
    return p->room_a != r ? p->room_a : p->room_b;
}

// Sets open from the room's own closed flag, then looks for the chain dead end, this room, m, r:
// one neighbour has a single portal and the other (m) has two. In that chain the flag of r, the
// room beyond m, decides instead, and r is returned; otherwise null.
g_room* g_room::update_open_state()
{
    open = closed == 0 ? 1 : 0;
    if (id == -1 || portals.size() != 2)
        return nullptr;
    g_room* n0 = across(portals.at(0), this);
    g_room* n1 = across(portals.at(1), this);
    if (!n0 || !n1)
        return nullptr;
    int c0 = n0->portals.size(), c1 = n1->portals.size();
    if (!((c0 == 1 && c1 == 2) || (c0 == 2 && c1 == 1)))
        return nullptr;
    g_room* m = c0 == 2 ? n0 : n1;
    g_portal* p = m->portals.at(0);
    // Of m's two portals, take the one that does not lead back here.
    if (p->room_a == this || p->room_b == this)
        p = m->portals.at(1);
    g_room* r = p->room_a != m ? p->room_a : p->room_b;
    if (!r)
        return nullptr;
    open = r->closed == 0 ? 1 : 0;
    return r;
}

g_portal* g_room::find_portal(const g_room* other) const
{
    for (int i = 0; i < portals.size(); i++) {
        g_portal* p = portals.at(i);
        if (p->room_a == other || p->room_b == other)
            return p;
    }
    return nullptr;
}

// Faces leading to the same room share one portal, whose box grows to hold them all. The face
// stores the portal's index in solid->portals, so that list must keep its order.
g_portal* g_room::make_portal_face(g_solid* solid, g_face* f, g_room* other)
{
    g_portal* p = find_portal(other);
    if (p) {
        g_box_widen(&p->box_min, &p->box_max, f->box_min, f->box_max);
    } else {
        p = new g_portal(solid, this, other);
        p->box_min = f->box_min;
        p->box_max = f->box_max;
    }
    f->attr.set_portal(p->index);
    f->attr.bitmap = -1;
    f->attr.lightmap_surface = -1;
    return p;
}

g_portal::g_portal(g_solid* solid, g_room* a, g_room* b) : room_a(a), room_b(b)
{
    index = solid->portals.size();
    solid->portals.push(this);
    if (a)
        a->portals.push(this);
    if (b)
        b->portals.push(this);
}

// Scroll groups ------------------------------------------------------------------------------

bool g_scroll_group::gather(g_solid* solid)
{
    // A failed push returns false and leaves the faces gathered so far in the list.
    faces.clear();
    for (g_face* f = solid->faces.first; f; f = g_solid_face_list::next(f))
        if (f->attr.id == id && !faces.push(f))
            return false;
    return true;
}

void g_scroll_group::scroll(float seconds)
{
    float du = seconds * u_speed, dv = seconds * v_speed;
    for (int i = 0; i < faces.size(); i++)
        faces.at(i)->shift_uv(du, dv);
}

g_scroll_group* g_solid::find_scroll_group(int group_id) const
{
    for (int i = 0; i < scroll_groups.size(); i++)
        if (scroll_groups.at(i)->id == group_id)
            return scroll_groups.at(i);
    return nullptr;
}

void g_solid::scroll_textures(float seconds)
{
    for (int i = 0; i < scroll_groups.size(); i++)
        scroll_groups.at(i)->scroll(seconds);
    for (int i = 0; i < rooms.size(); i++) {
        g_room* r = rooms.at(i);
        // Liquid scrolls only in unclipped rooms marked visible. A liquid face that is also in a
        // scroll group is shifted by both.
        if (!r->unclipped || !r->visible_mark || r->has_liquid != 1 ||
            (r->liquid_scroll_u == 0.0f && r->liquid_scroll_v == 0.0f))
            continue;
        for (g_face* f = r->faces.first; f; f = g_room_face_list::next(f))
            if (f->attr.is_liquid())
                f->shift_uv(seconds * r->liquid_scroll_u, seconds * r->liquid_scroll_v);
    }
}

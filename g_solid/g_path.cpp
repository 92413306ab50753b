// The path-finding graph: nearest node, shortest route, hidden node and wandering.
#include "g_solid/g_internal.h"

#include "qsdk/math/intersect.h"
#include "qsdk/math/math_util.h"
#include "platform/win32/win32.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace {

// The largest finite float, so that any real cost compares lower. It marks nodes not reached yet.
constexpr float G_PATH_FAR = 3.4028235e38f;

// Readies the graph for one request and must run before link_start(), whose nearest-node search
// reads disabled and working_position. A start or goal outside the graph is not touched here, so
// the caller must have set its working position.
void prepare(g_array<g_path_node*>* graph, g_path_request* req)
{
    req->path_count = 0;
    req->start->links.clear();
    for (int i = 0; i < graph->size(); i++) {
        g_path_node* n = graph->at(i);
        if (n->accepts(req)) {
            n->disabled = 0;
            // Starts again from the base position each time, so shifts made for an earlier agent
            // do not add up.
            n->working_position = n->base_position;
            // Treats the base as the middle of the clearance: down to its bottom, then up by the
            // agent's height. A base at 10 with clearance 4 and an agent of 1.5 gives 9.5.
            if (req->walking)
                n->working_position.y = n->base_position.y - n->clearance_height * 0.5f + req->agent_height;
        } else {
            n->disabled = 1;
        }
    }
}

bool link_start(g_array<g_path_node*>* graph, g_path_request* req, const vector* avoided)
{
    // Links supplied by the caller are taken without a distance or sight test. The second one
    // counts only when the first is set.
    if (req->start_link[0]) {
        req->start->links.push(req->start_link[0]);
        if (req->start_link[1])
            req->start->links.push(req->start_link[1]);
        return true;
    }
    g_path_node* n = g_path_find_nearest_node(graph, req, req->start->working_position, avoided);
    if (!n)
        return false;
    req->start->links.push(n);
    return true;
}

// Dijkstra over the enabled nodes from the start; the answer node or null.
g_path_node* search(g_array<g_path_node*>* graph, g_path_request* req, const vector* avoided)
{
    // Also clears what the nearest-node search left in distance and closed. Disabled nodes keep
    // old values, which is harmless because the search does not step onto them.
    for (int i = 0; i < graph->size(); i++) {
        g_path_node* n = graph->at(i);
        if (n->disabled)
            continue;
        n->distance = G_PATH_FAR;
        n->parent = nullptr;
        n->closed = 0;
        n->queued = 0;
    }
    // Set up apart from the loop because the start need not be in the graph. Being closed, it is
    // not entered again through a link back to it.
    g_path_node* start = req->start;
    start->distance = 0.0f;
    start->parent = nullptr;
    start->closed = 1;
    start->queued = 1;
    // An unsorted list scanned for its minimum, so a node's distance may drop while it waits
    // without any reordering.
    std::vector<g_path_node*> open{ start };
    while (!open.empty()) {
        size_t best = 0;
        for (size_t i = 1; i < open.size(); i++)
            if (open[i]->distance < open[best]->distance)
                best = i;
        g_path_node* node = open[best];
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(best));

        // With a point to avoid, the answer is the cheapest node other than the start that the
        // point has no clear line to. Otherwise it is the goal, or a node within direct_distance
        // that sees the goal; a direct_distance of 0 turns that shortcut off.
        if (avoided) {
            if (node != start && !g_path_line_of_sight(req->solid, node, *avoided, 0.0f))
                return node;
        } else {
            if (req->direct_distance > 0.0f &&
                vector_distance(node->working_position, req->goal->base_position) < req->direct_distance &&
                g_path_line_of_sight(req->solid, node, req->goal->base_position, 0.1f))
                return node;
            if (node == req->goal)
                return node;
        }
        for (int i = 0; i < node->links.size(); i++) {
            g_path_node* n = node->links.at(i);
            if (avoided && !g_path_keeps_clear(*avoided, node->working_position, n->working_position,
                                               req->avoid_distance_squared))
                continue;
            if (n->disabled || n->closed)
                continue;
            if (!n->queued) {
                n->queued = 1;
                open.push_back(n);
            }
            // Costs add squared lengths, which favours many short links: two hops of 5 cost 50,
            // one hop of 10 costs 100. They never fall below zero, so a node taken from the list
            // has its final cost.
            float cost = node->distance + vector_distance_squared(node->working_position, n->working_position);
            if (cost < n->distance) {
                n->distance = cost;
                n->parent = node;
            }
        }
    }
    return nullptr;
}

void build_path(g_path_request* req, g_path_node* answer, int node_count)
{
    // The start itself can be the answer when it already sees the goal from near enough. The path
    // then stays empty, with the count of 0 from prepare(), although the request succeeds.
    if (answer == req->start)
        return;
    std::vector<g_path_node*> route;
    bool reached = false;
    // A parent chain is at most as long as the graph plus the start and the goal.
    for (g_path_node* n = answer; n && static_cast<int>(route.size()) <= node_count + 2; n = n->parent) {
        if (n == req->start) {
            reached = true;
            break;
        }
        route.push_back(n);
    }
    req->path_count = 0;
    req->path[req->path_count++] = req->start;
    float length = 0.0f;
    // The parents run from the answer back to the start, so the route is read in reverse. Only
    // four entries are stored: a route of six nodes gives the start and the first three of them.
    for (size_t i = route.size(); i-- > 0;) {
        if (req->path_count < 4)
            req->path[req->path_count++] = route[i];
        length += route[i]->distance;
    }
    req->path_length = reached ? length : G_PATH_FAR;
}

}  // namespace

bool g_path_node::accepts(const g_path_request* req) const
{
    if (req->walking && restricted)
        return false;
    // A clearance equal to the agent's size is still enough.
    if (clearance_radius < req->agent_radius || clearance_height < req->agent_height)
        return false;
    return true;
}

// Removes this node from the lists of the nodes it links to. A one-way link from a node not in its
// own list would stay, and so does its entry in the graph.
void g_path_node::unlink(g_array<g_path_node*>* graph)
{
    (void)graph;
    for (int i = 0; i < links.size(); i++)
        links.at(i)->links.remove_value(this);
    links.reset();
}

bool g_path_line_of_sight(g_solid* solid, const g_path_node* node, const vector& point, float radius)
{
    // Without a solid nothing can block the line.
    if (!solid)
        return true;
    g_ray_query q;
    q.start = node->working_position;
    // The movement is the whole way to the point, not a unit direction, so hits beyond the point
    // do not count.
    q.movement = point - node->working_position;
    q.position.zero();
    q.orientation.set_identity();
    q.radius = radius;
    q.flags = G_RAY_FIRST_HIT | G_RAY_LOCAL | G_RAY_SKIP_BIT7;
    g_ray_hit hit;
    solid->ray_query(&q, &hit, true);
    return hit.count == 0;
}

bool g_path_keeps_clear(const vector& avoided, const vector& start, const vector& end, float limit)
{
    // The limit is a squared distance, and 0 turns the test off.
    if (limit == 0.0f)
        return true;
    vector c;
    intersect_closest_point_on_segment(avoided, start, end, &c);
    // The closest point is the start when the link leads away, which is allowed however near the
    // start is, so an agent can leave. With the point at the origin and a limit of 4, going from x
    // = 1 to x = 5 passes, while going from 5 to 1 fails with 1 < 4.
    if (c.x == start.x && c.y == start.y && c.z == start.z)
        return true;
    return vector_distance_squared(avoided, c) >= limit;
}

// Tries nodes from the nearest outwards and returns the first that passes, or null. It borrows
// distance and closed from the search, so it must not run while a search is under way.
g_path_node* g_path_find_nearest_node(g_array<g_path_node*>* graph, g_path_request* req, const vector& point,
                                      const vector* avoided)
{
    for (int i = 0; i < graph->size(); i++) {
        g_path_node* n = graph->at(i);
        n->closed = 0;
        n->distance = vector_distance_squared(n->working_position, point);
        // 2500 is 50 units squared; nodes further away are not tried.
        if (n->disabled || n->distance > 2500.0f)
            n->closed = 1;
    }
    // Each pass either returns or closes one node, so the loop ends. Picking the nearest first
    // keeps the costly ray tests to a few nodes.
    for (;;) {
        g_path_node* best = nullptr;
        for (int i = 0; i < graph->size(); i++) {
            g_path_node* n = graph->at(i);
            if (!n->closed && (!best || n->distance < best->distance))
                best = n;
        }
        if (!best)
            return nullptr;
        if (avoided && !g_path_keeps_clear(*avoided, point, best->working_position, req->avoid_distance_squared)) {
            best->closed = 1;
            continue;
        }
        if (g_path_line_of_sight(req->solid, best, point, req->agent_radius))
            return best;
        best->closed = 1;
    }
}

bool g_path_find_path(g_array<g_path_node*>* graph, g_path_request* req)
{
    if (!req->start || !req->goal)
        return false;
    prepare(graph, req);
    if (!link_start(graph, req, nullptr))
        return false;
    if (req->goal_is_new) {
        g_path_node* l0 = req->goal_link[0];
        g_path_node* l1 = req->goal_link[1];
        // A new goal can be entered only through its links, so without a first one there is no
        // route.
        if (!l0) {
            req->path_count = 0;
            return false;
        }
        l0->links.push(req->goal);
        if (l1)
            l1->links.push(req->goal);
        // In the graph, the goal gets its search fields reset like other nodes. Its disabled flag
        // is cleared by hand because prepare() ran before it joined.
        graph->push(req->goal);
        req->goal->disabled = 0;
        g_path_node* answer = search(graph, req, nullptr);
        // The goal leaves the graph and the link lists again (it was appended last).
        graph->remove_at(graph->size() - 1);
        // Undone in the reverse order of the pushes and before the answer is tested, so the graph
        // is restored on failure too.
        if (l1 && l1->links.size() > 0 && l1->links.at(l1->links.size() - 1) == req->goal)
            l1->links.remove_at(l1->links.size() - 1);
        if (l0->links.size() > 0 && l0->links.at(l0->links.size() - 1) == req->goal)
            l0->links.remove_at(l0->links.size() - 1);
        if (!answer) {
            req->path_count = 0;
            return false;
        }
        build_path(req, answer, graph->size());
        return true;
    }
    // A node enabled here that the request does not suit stands at its base position.
    for (g_path_node* n : { req->goal, req->start_link[0] }) {
        if (n && n->disabled) {
            n->working_position = n->base_position;
            n->disabled = 0;
        }
    }
    g_path_node* answer = search(graph, req, nullptr);
    if (!answer)
        return false;
    build_path(req, answer, graph->size());
    return true;
}

// Needs no goal. The point to hide from also steers the choice of the first node and of the links.
bool g_path_find_hidden(g_array<g_path_node*>* graph, g_path_request* req, const vector& point)
{
    if (!req->start)
        return false;
    prepare(graph, req);
    if (!link_start(graph, req, &point))
        return false;
    g_path_node* answer = search(graph, req, &point);
    if (!answer)
        return false;
    build_path(req, answer, graph->size());
    return true;
}

void g_path_random_point(const g_path_request* req, const g_path_node* node, vector* p)
{
    // Walkers keep the node's standing height. Others vary about the base by half the spare
    // height: clearance 4 and an agent of 1 give up to 1.5 either way.
    if (req->walking)
        p->y = node->working_position.y;
    else
        p->y = node->base_position.y +
               (node->clearance_height - req->agent_height) * math_frand_range(-1.0f, 1.0f) * 0.5f;
    // Subtracting the agent's radius keeps its whole body within the clearance; the node must be
    // at least as wide as the agent.
    float r = math_frand_range(0.0f, node->clearance_radius - req->agent_radius);
    float angle = math_frand_range(0.0f, 6.2831853f);
    p->x = node->base_position.x + std::cos(angle) * r;
    p->z = node->base_position.z + std::sin(angle) * r;
}

// Builds its path directly, without a search: start, nearest node, perhaps one of that node's
// neighbours, then a random point.
bool g_path_wander(g_array<g_path_node*>* graph, g_path_request* req)
{
    if (!req->start || !req->goal)
        return false;
    prepare(graph, req);
    if (!link_start(graph, req, nullptr))
        return false;
    g_path_node* anchor = req->start->links.at(0);
    int enabled = 0;
    for (int i = 0; i < anchor->links.size(); i++)
        enabled += anchor->links.at(i)->disabled == 0;
    // One choice per enabled neighbour plus one for staying at the anchor. With three enabled
    // neighbours k runs from 0 to 3, and 3 means staying.
    int m = 1 + enabled;
    int k = win32_rand() % m;
    g_path_node* goal = req->goal;
    goal->links.clear();
    if (k == m - 1) {
        g_path_random_point(req, anchor, &goal->working_position);
        goal->links.push(anchor);
        req->path[0] = req->start;
        req->path[1] = goal;
        req->path_count = 2;
        return true;
    }
    g_path_node* pick = nullptr;
    for (int i = 0, seen = 0; i < anchor->links.size(); i++) {
        g_path_node* n = anchor->links.at(i);
        if (n->disabled)
            continue;
        // Counts enabled neighbours only. As k is below their number here, pick is always found.
        if (seen++ == k) {
            pick = n;
            break;
        }
    }
    req->goal_link[0] = pick;
    g_path_random_point(req, pick, &goal->working_position);
    goal->links.push(pick);
    req->path[0] = req->start;
    req->path[1] = anchor;
    req->path[2] = pick;
    req->path[3] = goal;
    req->path_count = 4;
    return true;
}

// Frees the nodes in the graph and empties it. No unlinking is needed since they all go together,
// but node pointers kept elsewhere, as in a request, are dead afterwards.
void g_path_free_nodes(g_array<g_path_node*>* graph)
{
    for (int i = 0; i < graph->size(); i++)
        graph->at(i)->links.reset();
    for (int i = 0; i < graph->size(); i++)
        delete graph->at(i);
    graph->reset();
}

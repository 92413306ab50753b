// The path graph, with Boost Graph's Dijkstra as the independent check of routes.
#include "tests/g_solid/g_test_util.h"

#include "platform/win32/win32.h"

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>

namespace {

using path_test = gt::level_fixture;

// Owns the nodes made with new and hands the whole array to g_path_free_nodes at the end of the
// scope. The tests keep start nodes, and some goals, on the stack, so none of those may be left in
// this array.
struct graph_owner {
    g_array<g_path_node*> nodes;
    ~graph_owner() { g_path_free_nodes(&nodes); }
    g_path_node* add(const vector& p, float radius = 10.0f, float height = 10.0f)
    {
        auto* n = new g_path_node;
        n->base_position = p;
        n->working_position = p;
        n->clearance_radius = radius;
        n->clearance_height = height;
        nodes.push(n);
        return n;
    }
};

TEST_F(path_test, routes_agree_with_boost_dijkstra)
{
    using namespace boost;
    using graph = adjacency_list<vecS, vecS, directedS, no_property, property<edge_weight_t, float>>;
    // The fixed seed makes the trials repeat on every run with a given standard library, so a
    // trial number from the trace can be run again.
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int trial = 0; trial < 40; trial++) {
        SCOPED_TRACE(trial);
        graph_owner g;
        const int n = 150;
        for (int i = 0; i < n; i++) {
            g_path_node* node = g.add(vector{ unit(rng) * 100.0f, unit(rng) * 20.0f, unit(rng) * 100.0f });
            node->restricted = unit(rng) < 0.1f ? 1u : 0u;
            if (unit(rng) < 0.05f)
                node->clearance_radius = 0.5f;  // too narrow for the agent
        }
        // Links are one-way and drawn with repeats: push_unique drops a target drawn twice, so a
        // node ends with one to four links. A node may also draw itself; that link costs 0 and
        // cannot shorten a route.
        for (int i = 0; i < n; i++)
            for (int k = 0; k < 4; k++)
                g.nodes.at(i)->links.push_unique(g.nodes.at(static_cast<int>(rng() % n)));
        g_path_node start;
        start.working_position = vector{ unit(rng) * 100.0f, 0, unit(rng) * 100.0f };
        g_path_request req;
        req.start = &start;
        req.start_link[0] = g.nodes.at(static_cast<int>(rng() % n));
        req.goal = g.nodes.at(static_cast<int>(rng() % n));
        req.agent_radius = 1.0f;
        req.agent_height = 2.0f;
        req.walking = trial % 2;
        // The request has to run before the Boost graph is built, because the weights and the
        // disabled flags are read from the nodes as the search leaves them. The test itself never
        // sets disabled.
        bool found = g_path_find_path(&g.nodes, &req);

        // The same graph for Boost: edges between enabled nodes, weighted by the
        // squared distance of the working positions the request used.
        graph b(n + 1);
        auto enabled = [&](g_path_node* x) { return x->disabled == 0; };
        for (int i = 0; i < n; i++) {
            g_path_node* from = g.nodes.at(i);
            if (!enabled(from))
                continue;
            for (int k = 0; k < from->links.size(); k++) {
                g_path_node* to = from->links.at(k);
                if (enabled(to))
                    add_edge(i, g.nodes.find(to),
                             vector_distance_squared(from->working_position, to->working_position), b);
            }
        }
        int link = g.nodes.find(req.start_link[0]);
        // The start is not in the node array, so it takes the extra vertex n. Its edge is added
        // without asking whether the link is enabled; a disabled first link is thus reached but
        // has no edges leading on.
        add_edge(n, link, vector_distance_squared(start.working_position, req.start_link[0]->working_position), b);
        std::vector<float> dist(n + 1);
        std::vector<graph::vertex_descriptor> pred(n + 1);
        dijkstra_shortest_paths(b, n, predecessor_map(&pred[0]).distance_map(&dist[0]));
        int goal = g.nodes.find(req.goal);
        // Boost leaves the distance of an unreached vertex at the largest float, which is what
        // tells a missing route from a costly one.
        bool reachable = dist[static_cast<size_t>(goal)] < std::numeric_limits<float>::max();
        ASSERT_EQ(found, reachable);
        if (!found)
            continue;
        EXPECT_FLOAT_EQ(req.goal->distance, dist[static_cast<size_t>(goal)]);
        std::vector<int> route;  // goal back to the start's first link
        // Walks the predecessors back until the start's vertex n. An unreached vertex is its own
        // predecessor, so this loop would never end for one; the continue above keeps such goals
        // out.
        for (size_t v = static_cast<size_t>(goal); v != static_cast<size_t>(n); v = pred[v])
            route.push_back(static_cast<int>(v));
        std::reverse(route.begin(), route.end());
        float length = 0.0f;
        // The expected path length is the sum of the running distances at each node, not the
        // distance to the goal. With steps costing 4 and 9 the distances are 4 and 13, and the
        // length is 17.
        for (int v : route)
            length += dist[static_cast<size_t>(v)];
        // The path keeps at most four entries, the start being the first. A route of one node
        // gives 2, a route of five gives min(4, 6) = 4, and the rest is cut off.
        ASSERT_EQ(req.path_count, std::min(4, static_cast<int>(route.size()) + 1));
        EXPECT_EQ(req.path[0], &start);
        // Entry i is route node i - 1, since the start fills entry 0. Comparing nodes and not just
        // costs relies on one cheapest route, which random positions make all but certain.
        for (int i = 1; i < req.path_count; i++)
            EXPECT_EQ(req.path[i], g.nodes.at(route[static_cast<size_t>(i) - 1]));
        EXPECT_FLOAT_EQ(req.path_length, length);
    }
}

TEST_F(path_test, linking_the_start)
{
    graph_owner g;
    g_path_node* a = g.add(vector(0, 0, 0));
    g_path_node* b = g.add(vector(10, 0, 0));
    a->links.push(b);
    g_path_node start;
    g_path_request req;
    req.start = &start;
    req.goal = b;
    start.working_position = vector(60.5f, 0, 0);  // more than 50 units from both
    EXPECT_FALSE(g_path_find_path(&g.nodes, &req));
    // Now a is 3 away and b is 13. Linking to the nearer one gives start, a, b, so a count of 3; a
    // link straight to b would give 2.
    start.working_position = vector(-3, 0, 0);
    ASSERT_TRUE(g_path_find_path(&g.nodes, &req));
    EXPECT_EQ(start.links.size(), 1);
    EXPECT_EQ(start.links.at(0), a);
    EXPECT_EQ(req.path_count, 3);
    EXPECT_EQ(req.path[2], b);

    // With a start link given, no nearest-node search runs.
    req.start_link[0] = b;
    start.working_position = vector(500, 0, 0);
    ASSERT_TRUE(g_path_find_path(&g.nodes, &req));
    // Still one link: the link to a from the previous request was replaced, not added to. The
    // start is 490 from b, so the 50 unit limit does not apply to a given link.
    EXPECT_EQ(start.links.size(), 1);
    EXPECT_EQ(start.links.at(0), b);
}

TEST_F(path_test, a_goal_the_agent_does_not_fit_is_still_reached)
{
    graph_owner g;
    g_path_node* a = g.add(vector(0, 0, 0));
    // The goal's clearance radius of 0.1 is below the agent's 1.0, while a keeps the default 10.
    g_path_node* goal = g.add(vector(5, 0, 0), 0.1f);
    a->links.push(goal);
    g_path_node start;
    g_path_request req;
    req.start = &start;
    req.start_link[0] = a;
    req.goal = goal;
    req.agent_radius = 1.0f;
    ASSERT_TRUE(g_path_find_path(&g.nodes, &req));
    EXPECT_EQ(req.path[req.path_count - 1], goal);
}

TEST_F(path_test, a_new_goal_is_linked_for_one_request_only)
{
    graph_owner g;
    g_path_node* a = g.add(vector(0, 0, 0));
    g_path_node* b = g.add(vector(10, 0, 0));
    a->links.push(b);
    g_path_node goal;
    goal.working_position = goal.base_position = vector(12, 0, 0);
    g_path_node start;
    g_path_request req;
    req.start = &start;
    req.start_link[0] = a;
    req.goal = &goal;
    req.goal_is_new = 1;
    EXPECT_FALSE(g_path_find_path(&g.nodes, &req));  // no goal link
    req.goal_link[0] = b;
    ASSERT_TRUE(g_path_find_path(&g.nodes, &req));
    EXPECT_EQ(req.path_count, 4);
    EXPECT_EQ(req.path[3], &goal);
    // The goal lives on the stack and is destroyed before g, so neither the array nor b's links
    // may still point to it once the request returns.
    EXPECT_EQ(g.nodes.size(), 2);
    EXPECT_EQ(b->links.size(), 0);
}

TEST_F(path_test, line_of_sight_and_hidden_nodes_use_the_solid)
{
    std::unique_ptr<g_solid> s(gt::build_box_level(2, 0, 1));
    graph_owner g;
    g_path_node* a = g.add(vector(5, 5, 5));    // room 0
    g_path_node* b = g.add(vector(15, 5, 5));   // room 1, behind the wall
    g_path_node* c = g.add(vector(8, 5, 5));
    a->links.push(c);
    c->links.push(b);
    EXPECT_TRUE(g_path_line_of_sight(s.get(), a, vector(8, 5, 5), 0.0f));
    // The wall of room 1 at x = 10 faces into room 1; seen from room 0 it is a back
    // face, the wall of room 0 at x = 10 blocks.
    EXPECT_FALSE(g_path_line_of_sight(s.get(), a, vector(15, 5, 5), 0.0f));
    g_path_node start;
    start.working_position = vector(5, 5, 6);
    g_path_request req;
    req.start = &start;
    req.start_link[0] = a;
    req.goal = b;
    req.solid = s.get();
    // a and c share room 0 with the point (2, 5, 5), and the wall at x = 10 stands between that
    // point and b. Only b is hidden, and it is reached through a and c.
    ASSERT_TRUE(g_path_find_hidden(&g.nodes, &req, vector(2, 5, 5)));
    EXPECT_EQ(req.path[req.path_count - 1], b);
}

TEST_F(path_test, wandering_picks_the_anchor_or_a_neighbour)
{
    graph_owner g;
    g_path_node* a = g.add(vector(0, 0, 0));
    g_path_node* b = g.add(vector(10, 0, 0));
    a->links.push(b);
    g_path_node start, goal;
    g_path_request req;
    req.start = &start;
    req.start_link[0] = a;
    req.goal = &goal;
    // Both outcomes must turn up within the 50 rounds for the counts at the end to hold, so the
    // random sequence is seeded.
    win32_srand(1);
    int twos = 0, fours = 0;
    for (int i = 0; i < 50; i++) {
        ASSERT_TRUE(g_path_wander(&g.nodes, &req));
        if (req.path_count == 2) {
            twos++;
            EXPECT_LE(vector_distance(goal.working_position, a->base_position), std::sqrt(125.0f));
        } else {
            ASSERT_EQ(req.path_count, 4);
            EXPECT_EQ(req.path[2], b);
            fours++;
        }
    }
    EXPECT_GT(twos, 0);
    EXPECT_GT(fours, 0);
}

TEST_F(path_test, unlinking_a_node_removes_it_from_its_neighbours)
{
    graph_owner g;
    g_path_node* a = g.add(vector(0, 0, 0));
    g_path_node* b = g.add(vector(1, 0, 0));
    g_path_node* c = g.add(vector(2, 0, 0));
    a->links.push(b);
    b->links.push(a);
    // A link is stored at the node it leaves, so joining a and b took two pushes and unlinking has
    // to clear both. This third link must survive and move to index 0.
    b->links.push(c);
    a->unlink(&g.nodes);
    EXPECT_EQ(a->links.size(), 0);
    EXPECT_EQ(b->links.size(), 1);
    EXPECT_EQ(b->links.at(0), c);
}

}  // namespace

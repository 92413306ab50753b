// Viewports, hit tests, markers, command modes and the sub-object level.
#include "platform/maxsdk/maxsdk_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Keeps the host's editing state in one process-wide record, which the Interface methods and the
// max_host functions reach through state(). Markers and vertex hit tests share
// GraphicsWindow::project, so what is recorded and what can be hit agree on pixels. A click clears
// the hit list, runs the modifier's HitTest, reads back what was logged through LogHit and passes
// it to SelectSubComponent. Modes and modifiers are held as plain pointers and not deleted here,
// so a mode must be taken out with DeleteMode before it is destroyed.
struct viewport_state {
    ViewExp view;
    std::vector<CommandMode*> modes;
    XFormModes xform;
    Modifier* edited = nullptr;
    int level = 0;
};

viewport_state& state()
{
    static auto* s = new viewport_state();  // lives as long as the process
    return *s;
}

} // namespace

// The window's transform, scale, centre, hit region and line colour are not reset here; a caller
// that needs them fresh has to set them.
void reset_viewport()
{
    viewport_state& s = state();
    s.view.ClearHitList();
    s.view.getGW()->clear_markers();
    s.modes.clear();
    s.xform = XFormModes();
    s.edited = nullptr;
    s.level = 0;
}

void MakeHitRegion(HitRegion& hr, int type, int crossing, int epsilon, IPoint2* p)
{
    hr.type = type;
    hr.crossing = crossing;
    hr.epsilon = epsilon;
    hr.pt = p ? *p : IPoint2();
}

void GraphicsWindow::setHitRegion(HitRegion* hr)
{
    // The region is copied, so the caller's may go away. Null leaves a zero margin at pixel 0,0,
    // which only that exact pixel meets.
    region_ = hr ? *hr : HitRegion();
}

void GraphicsWindow::setColor(ColorType t, float r, float g, float b)
{
    if (t == LINE_COLOR)
        line_color_ = Point3(r, g, b);
}

IPoint2 GraphicsWindow::project(const Point3& p) const
{
    Point3 w = tm_.PointTransform(p);
    // Pixels far off the window are held to a band that no int sum can leave.
    auto pixel = [](double v) {
        constexpr double far = 1 << 29;
        // Written as a negated comparison so that NaN, which fails every comparison, ends here too
        // and never reaches lround. Two values at the limit add up to 2^30, which still fits an
        // int.
        if (!(v > -far))
            return -static_cast<int>(far);
        return v < far ? static_cast<int>(std::lround(v)) : static_cast<int>(far);
    };
    // With scale 2 and centre 100,100 the world point 10,5 lands on pixel 120,90.
    return { pixel(centre_x_ + static_cast<double>(scale_) * w.x), pixel(centre_y_ - static_cast<double>(scale_) * w.y) };
}

bool GraphicsWindow::in_hit_region(IPoint2 p) const
{
    // The region is a square with its edges included: a margin of 4 around 100 accepts 96 to 104.
    // The subtraction is done in 64 bits because the region's point can be any int.
    return std::llabs(static_cast<int64_t>(p.x) - region_.pt.x) <= region_.epsilon &&
           std::llabs(static_cast<int64_t>(p.y) - region_.pt.y) <= region_.epsilon;
}

void GraphicsWindow::marker(Point3* p, MarkerType type)
{
    if (!p)
        return;
    // World point, pixel and colour are fixed now; later changes to the transform, view or colour
    // do not alter a recorded marker.
    markers_.push_back({ tm_.PointTransform(*p), project(*p), type, line_color_ });
}

void GraphicsWindow::set_view(float scale, int centre_x, int centre_y)
{
    scale_ = scale;
    centre_x_ = centre_x;
    centre_y_ = centre_y;
}

void ViewExp::LogHit(INode* node, ModContext* mc, DWORD distance, ULONG info)
{
    hits_.push_back({ node, mc, distance, info });
}

BOOL mesh_vertex_hit_test(const Mesh& mesh, GraphicsWindow* gw, HitRegion* hr, DWORD flags, SubObjHitList& hits)
{
    if (!gw || !hr)
        return FALSE;
    gw->setHitRegion(hr);
    bool any = false;
    for (int i = 0; i < mesh.getNumVerts(); i++) {
        bool selected = mesh.vertSel[i];
        // With both flags set every vertex is skipped.
        if (((flags & SUBHIT_SELONLY) && !selected) || ((flags & SUBHIT_UNSELONLY) && selected))
            continue;
        IPoint2 p = gw->project(mesh.getVert(i));
        if (!gw->in_hit_region(p))
            continue;
        // within the hit region: both differences are at most its margin
        DWORD dist = static_cast<DWORD>(std::llabs(static_cast<int64_t>(p.x) - hr->pt.x) +
                                        std::llabs(static_cast<int64_t>(p.y) - hr->pt.y));
        hits.push_back({ dist, i });
        any = true;
        // This stops at the lowest vertex index that hits, which need not be the nearest.
        if (flags & SUBHIT_ABORTONHIT)
            break;
    }
    return any ? TRUE : FALSE;
}

SubObjAxisCallback::~SubObjAxisCallback() = default;
CommandMode::~CommandMode() = default;
ISubObjType::~ISubObjType() = default;

void Interface::PushCommandMode(CommandMode* mode)
{
    if (mode)
        state().modes.push_back(mode);
}

void Interface::DeleteMode(CommandMode* mode)
{
    auto& modes = state().modes;
    // Removes every entry for the mode, since it may have been pushed more than once.
    modes.erase(std::remove(modes.begin(), modes.end(), mode), modes.end());
    XFormModes& x = state().xform;
    for (CommandMode** m : { &x.move, &x.rotate, &x.uscale, &x.nuscale, &x.squash, &x.select })
        if (*m == mode)
            *m = nullptr;
}

int Interface::GetSubObjectLevel() const
{
    return state().level;
}

namespace max_host {

ViewExp* viewport()
{
    return &state().view;
}

void set_sub_object_level(Modifier* mod, int level)
{
    viewport_state& s = state();
    s.edited = mod;
    s.level = mod ? level : 0;
    // Emptied before the modifier is asked, so a mode it does not fill stays null and none is
    // carried over from the previous level.
    s.xform = XFormModes();
    if (mod)
        mod->ActivateSubobjSel(s.level, s.xform);
}

const XFormModes& transform_modes()
{
    return state().xform;
}

const std::vector<CommandMode*>& command_modes()
{
    return state().modes;
}

int click_sub_objects(Modifier* mod, INode* node, IPoint2 pixel, bool all, bool invert)
{
    if (!mod || !node)
        return 0;
    // Stays null when the modifier is not on the node; if it is there more than once, the last
    // application wins.
    ModContext* mc = nullptr;
    for (int i = 0; i < node->NumModifiers(); i++)
        if (node->GetModifier(i) == mod)
            mc = node->GetModContext(i);
    ViewExp* vpt = viewport();
    vpt->ClearHitList();
    int n = mod->HitTest(GetCOREInterface()->GetTime(), node, HITTYPE_POINT, 0, 0, &pixel, vpt, mc);
    if (n <= 0 || vpt->hits().empty())
        return 0;
    // Works on a copy, so the loop and the chosen record stay valid if a selection call changes
    // the viewport's own list.
    std::vector<HitRecord> hits = vpt->hits();
    if (all) {
        for (HitRecord& h : hits)
            mod->SelectSubComponent(&h, TRUE, TRUE, invert ? TRUE : FALSE);
    } else {
        // the nearest hit
        auto nearest = std::min_element(hits.begin(), hits.end(),
                                        [](const HitRecord& a, const HitRecord& b) { return a.distance < b.distance; });
        mod->SelectSubComponent(&*nearest, TRUE, FALSE, invert ? TRUE : FALSE);
    }
    // Counts all logged hits even when only the nearest was selected: three vertices under the
    // cursor give 3.
    return static_cast<int>(hits.size());
}

} // namespace max_host

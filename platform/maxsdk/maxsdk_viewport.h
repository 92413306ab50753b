// Viewports and sub-object editing: hit regions and hit records, the graphics window
// that draws markers (recorded, nothing is drawn), the viewport, command modes and
// the sub-object types of modifiers.
#pragma once

#include "platform/maxsdk/maxsdk_mesh.h"

class INode;
class ModContext;
class Modifier;

// Viewports ---------------------------------------------------------------------------

struct IPoint2 {
    int x = 0, y = 0;
};

// Hit-test types and flags.
constexpr int HITTYPE_POINT = 1;
constexpr int HITTYPE_BOX = 2;
constexpr int HIT_SELONLY = 0x08;
constexpr int HIT_UNSELONLY = 0x10;
constexpr int HIT_ABORTONHIT = 0x20;
constexpr int SUBHIT_SELONLY = HIT_SELONLY;
constexpr int SUBHIT_UNSELONLY = HIT_UNSELONLY;
constexpr int SUBHIT_ABORTONHIT = HIT_ABORTONHIT;
constexpr int SUBHIT_VERTS = 1 << 24;
constexpr int POINT_RGN = 1;

// Where a hit test looks: a point with a margin of `epsilon` pixels.
struct HitRegion {
    int type = POINT_RGN;
    int crossing = 0;
    int epsilon = 0;
    IPoint2 pt;
};
MAXAPI void MakeHitRegion(HitRegion& hr, int type, int crossing, int epsilon, IPoint2* p);

// Render limits of a graphics window.
constexpr DWORD GW_PICK = 0x0400;
constexpr DWORD GW_ILLUM = 0x0002;

// Marker kinds (the host's marker types).
enum MarkerType { POINT_MRKR = 0, HOLLOW_BOX_MRKR = 1, PLUS_SIGN_MRKR = 2, ASTERISK_MRKR = 3, X_MRKR = 4 };
enum ColorType { LINE_COLOR = 0, FILL_COLOR = 1, TEXT_COLOR = 2 };

// A marker as the graphics window drew it: the point in world space and in pixels,
// its kind and the line colour it was drawn in.
struct marker_record {
    Point3 world;
    IPoint2 screen;
    MarkerType type;
    Point3 color;
};

// What a viewport draws with. Nothing is drawn: markers are recorded in order. The
// view is a top view (looking down -z): pixel x = centre x + scale * world x, pixel
// y = centre y - scale * world y.
class MAXAPI GraphicsWindow {
public:
    void setTransform(const Matrix3& tm) { tm_ = tm; }
    Matrix3 getTransform() const { return tm_; }
    void setHitRegion(HitRegion* hr);
    DWORD getRndLimits() const { return limits_; }
    void setRndLimits(DWORD limits) { limits_ = limits; }
    void setColor(ColorType t, float r, float g, float b);
    void marker(Point3* p, MarkerType type);
    // The pixel of an object-space point (through the transform and the view).
    IPoint2 project(const Point3& p) const;
    // True when the pixel lies in the hit region.
    bool in_hit_region(IPoint2 p) const;

    // The host's side: the view and what was drawn.
    void set_view(float scale, int centre_x, int centre_y);
    const std::vector<marker_record>& markers() const { return markers_; }
    void clear_markers() { markers_.clear(); }

private:
    Matrix3 tm_;
    DWORD limits_ = 0;
    HitRegion region_;
    Point3 line_color_{ 1, 1, 1 };
    float scale_ = 1.0f;
    int centre_x_ = 0, centre_y_ = 0;
    std::vector<marker_record> markers_;
};

// One hit of a hit test: the node and modifier application, the distance in pixels
// and what was hit (a vertex index for vertex hits).
struct HitRecord {
    INode* nodeRef = nullptr;
    ModContext* modContext = nullptr;
    DWORD distance = 0;
    ULONG hitInfo = 0;
};

// A viewport: its graphics window and the hits logged during a hit test.
class MAXAPI ViewExp {
public:
    GraphicsWindow* getGW() { return &gw_; }
    void LogHit(INode* node, ModContext* mc, DWORD distance, ULONG info);
    const std::vector<HitRecord>& hits() const { return hits_; }
    void ClearHitList() { hits_.clear(); }

private:
    GraphicsWindow gw_;
    std::vector<HitRecord> hits_;
};

// Sub-object hits of a mesh: the vertex (or face) index and its distance in pixels.
struct MeshSubHitRec {
    DWORD dist = 0;
    int index = 0;
};
using SubObjHitList = std::vector<MeshSubHitRec>;

// The vertices of `mesh` that project into the window's hit region (selected or
// unselected only with the SUBHIT flags; the first only with SUBHIT_ABORTONHIT).
// TRUE when any was hit.
MAXAPI BOOL mesh_vertex_hit_test(const Mesh& mesh, GraphicsWindow* gw, HitRegion* hr, DWORD flags,
                                 SubObjHitList& hits);

// The centres a modifier reports for the transform gizmo of its sub-object level.
class MAXAPI SubObjAxisCallback {
public:
    virtual ~SubObjAxisCallback();
    virtual void Center(Point3 c, int id) = 0;
};

// Command modes ------------------------------------------------------------------------

constexpr int SELECT_COMMAND = 0x0100;

// What the mouse does in the viewports.
class MAXAPI CommandMode {
public:
    virtual ~CommandMode();
    virtual int Class() = 0;
};

// The host's sub-object selection mode of a modifier.
class MAXAPI SelectModBoxCMode : public CommandMode {
public:
    SelectModBoxCMode(Modifier* mod, void* ip) : mod_(mod), ip_(ip) {}
    int Class() override { return SELECT_COMMAND; }
    Modifier* modifier() const { return mod_; }
    void* interface() const { return ip_; }

private:
    Modifier* mod_;
    void* ip_;
};

// The modes of the transform buttons at a sub-object level (null: the button does
// nothing there).
struct XFormModes {
    CommandMode* move = nullptr;
    CommandMode* rotate = nullptr;
    CommandMode* uscale = nullptr;
    CommandMode* nuscale = nullptr;
    CommandMode* squash = nullptr;
    CommandMode* select = nullptr;
};

// A sub-object level's name and icon.
class MAXAPI ISubObjType {
public:
    virtual ~ISubObjType();
    virtual const char* GetName() = 0;
};
class MAXAPI GenSubObjType : public ISubObjType {
public:
    GenSubObjType(const char* image_file, int index) : image_(image_file), index_(index) {}
    const char* GetName() override { return name_.c_str(); }
    void SetName(const char* name) { name_ = name ? name : ""; }
    const std::string& image_file() const { return image_; }
    int image_index() const { return index_; }

private:
    std::string image_, name_;
    int index_;
};

// The host's side: the one viewport, the command-mode stack and the sub-object level.
namespace max_host {

// The viewport the host's hit tests and displays use (a top view; set_view on its
// window to aim it).
MAXAPI ViewExp* viewport();
// Changes the sub-object level of `mod` (0 the object level): the modifier's
// ActivateSubobjSel is called with the transform modes to fill, which the host keeps.
MAXAPI void set_sub_object_level(Modifier* mod, int level);
MAXAPI const XFormModes& transform_modes();
// The command modes pushed and not deleted, the last pushed on top.
MAXAPI const std::vector<CommandMode*>& command_modes();
// The artist clicks the viewport at a pixel while `mod` is at a sub-object level on
// `node`: its HitTest, then SelectSubComponent with the hits (selecting, or
// toggling with `invert`); answers the number of hits.
MAXAPI int click_sub_objects(Modifier* mod, INode* node, IPoint2 pixel, bool all, bool invert);

} // namespace max_host

// The modelling host's basic types: time, ids, result codes and class ids.
#pragma once

#include "platform/win32/win32.h"
#include "platform/win32/win32_window.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#define MAXAPI __attribute__((visibility("default")))

using HINSTANCE = void*;
using ULONG = unsigned long;
using TimeValue = int;
using SClass_ID = ULONG;
using CStr = std::string;
using TSTR = CStr;
using USHORT = unsigned short;
enum IOResult { IO_OK = 0, IO_END = 1, IO_ERROR = 2 };
class ISave;
class ILoad;
using ChannelMask = ULONG;
using PartID = ULONG;
using RefMessage = ULONG;
using RefResult = int;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// The host's version word: LibVersion of every plug-in must answer it.
constexpr ULONG VERSION_3DSMAX = 0x10680800;
// The earlier SDK's word, which the host still loads.
constexpr ULONG VERSION_3DSMAX_4 = 0x0FA00800;

constexpr int TICKS_PER_SECOND = 4800;
constexpr int MAX_FRAME_RATE = 30;
MAXAPI int GetTicksPerFrame();
MAXAPI int GetFrameRate();

// Super class ids.
constexpr SClass_ID GEOMOBJECT_CLASS_ID = 0x10;
constexpr SClass_ID CAMERA_CLASS_ID = 0x20;
constexpr SClass_ID LIGHT_CLASS_ID = 0x30;
constexpr SClass_ID SHAPE_CLASS_ID = 0x40;
constexpr SClass_ID HELPER_CLASS_ID = 0x50;
constexpr SClass_ID SCENE_EXPORT_CLASS_ID = 0xA20;
constexpr SClass_ID OSM_CLASS_ID = 0x810;  // object-space modifiers
constexpr SClass_ID WSM_OBJECT_CLASS_ID = 0x980;  // space warps
constexpr SClass_ID MATERIAL_CLASS_ID = 0xC00;
constexpr SClass_ID TEXMAP_CLASS_ID = 0xC10;

class Class_ID {
public:
    constexpr Class_ID() = default;
    constexpr Class_ID(ULONG a, ULONG b) : a_(a), b_(b) {}
    constexpr ULONG PartA() const { return a_; }
    constexpr ULONG PartB() const { return b_; }
    constexpr bool operator==(const Class_ID&) const = default;

private:
    ULONG a_ = 0, b_ = 0;
};

// Class ids of the host's own objects and materials.
constexpr Class_ID TRIOBJ_CLASS_ID(0x0009, 0);
constexpr Class_ID triObjectClassID = TRIOBJ_CLASS_ID;  // the host's other name for it
constexpr Class_ID SPHERE_CLASS_ID(0x11, 0);
constexpr Class_ID BOXOBJ_CLASS_ID(0x10, 0);
constexpr Class_ID DUMMY_CLASS_ID(0x876234, 0);
constexpr Class_ID POINTHELP_CLASS_ID(0x2ec82081, 0x045a6271);
constexpr Class_ID OMNI_LIGHT_CLASS_ID(0x1011, 0);
constexpr Class_ID SIMPLE_CAM_CLASS_ID(0x1001, 0);
constexpr Class_ID DMTL_CLASS_ID(2, 0);           // standard material
constexpr Class_ID MULTI_CLASS_ID(0x200, 0);      // multi-material
constexpr Class_ID BMTEX_CLASS_ID(0x240, 0);      // bitmap texture
constexpr Class_ID CHECKER_CLASS_ID(0x200, 0x111);  // a procedural texture

// The graphics device of our own: the subset of a Direct3D 8 style interface that the
// renderer calls, over a software rasteriser that draws into a back buffer in memory.
// The renderer loads it the way it would load the system's runtime (d3d8_create),
// asks for the adapter's mode, identity and capabilities, creates one device with
// managed textures, one dynamic vertex buffer and one 16-bit index buffer, and draws
// pre-transformed vertices (D3DFVF_XYZRHW | DIFFUSE | SPECULAR | TEX2, 40 bytes).
//
// Everything a real card would decide (capabilities, identity, refused formats, a
// failing device creation, a lost device) is set through d3d8_settings(), or through
// the environment variable "TARN_D3D8" (see d3d8_settings_from_text). Every call is
// checked against the interface's contract (no draw outside a scene or while a buffer
// is locked, no index outside the drawn range, no overwrite of vertices drawn since
// the last discard); a broken contract answers D3DERR_INVALIDCALL and is counted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using HRESULT = int32_t;
using D3DCOLOR = uint32_t;
using HWND = void*;

// A window of the stand-in: what a device created with a window and no back-buffer
// size takes its size from (an HWND of this system points at one).
struct d3d8_window {
    uint32_t width, height;
};

// Result codes ---------------------------------------------------------------------

constexpr HRESULT D3D_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT D3DERR_INVALIDCALL = static_cast<HRESULT>(0x8876086Cu);
constexpr HRESULT D3DERR_NOTAVAILABLE = static_cast<HRESULT>(0x8876086Au);
constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = static_cast<HRESULT>(0x8876017Cu);
constexpr HRESULT D3DERR_DEVICELOST = static_cast<HRESULT>(0x88760868u);
constexpr HRESULT D3DERR_DEVICENOTRESET = static_cast<HRESULT>(0x88760869u);
constexpr HRESULT D3DERR_WRONGTEXTUREFORMAT = static_cast<HRESULT>(0x88760818u);

constexpr bool SUCCEEDED(HRESULT r) { return r >= 0; }
constexpr bool FAILED(HRESULT r) { return r < 0; }

// The text of a result code; "Unrecognized error value." for codes it does not know.
const char* d3d8_result_text(HRESULT code);

// Formats (the numbers the device information file reports) --------------------------

using D3DFORMAT = int32_t;
constexpr D3DFORMAT D3DFMT_UNKNOWN = 0;
constexpr D3DFORMAT D3DFMT_R8G8B8 = 20;
constexpr D3DFORMAT D3DFMT_A8R8G8B8 = 21;
constexpr D3DFORMAT D3DFMT_X8R8G8B8 = 22;
constexpr D3DFORMAT D3DFMT_R5G6B5 = 23;
constexpr D3DFORMAT D3DFMT_X1R5G5B5 = 24;
constexpr D3DFORMAT D3DFMT_A1R5G5B5 = 25;
constexpr D3DFORMAT D3DFMT_A4R4G4B4 = 26;
constexpr D3DFORMAT D3DFMT_A8R3G3B2 = 29;
constexpr D3DFORMAT D3DFMT_X4R4G4B4 = 30;
constexpr D3DFORMAT D3DFMT_D32 = 71;
constexpr D3DFORMAT D3DFMT_D24S8 = 75;
constexpr D3DFORMAT D3DFMT_D16 = 80;
constexpr D3DFORMAT D3DFMT_INDEX16 = 101;

// Bytes per pixel of a colour format; 0 for formats the device does not hold.
int d3d8_format_bytes(D3DFORMAT format);

// Enumerations -----------------------------------------------------------------------

constexpr uint32_t D3D_SDK_VERSION = 120;
constexpr uint32_t D3DADAPTER_DEFAULT = 0;
constexpr uint32_t D3DENUM_NO_WHQL_LEVEL = 2;

enum D3DDEVTYPE : int32_t { D3DDEVTYPE_HAL = 1, D3DDEVTYPE_REF = 2 };
enum D3DRESOURCETYPE : int32_t { D3DRTYPE_SURFACE = 1, D3DRTYPE_TEXTURE = 3 };
enum D3DPOOL : int32_t { D3DPOOL_DEFAULT = 0, D3DPOOL_MANAGED = 1, D3DPOOL_SYSTEMMEM = 2 };
enum D3DSWAPEFFECT : int32_t { D3DSWAPEFFECT_DISCARD = 1, D3DSWAPEFFECT_FLIP = 2, D3DSWAPEFFECT_COPY = 3 };
enum D3DBACKBUFFER_TYPE : int32_t { D3DBACKBUFFER_TYPE_MONO = 0 };
enum D3DPRIMITIVETYPE : int32_t {
    D3DPT_POINTLIST = 1,
    D3DPT_LINELIST = 2,
    D3DPT_LINESTRIP = 3,
    D3DPT_TRIANGLELIST = 4,
    D3DPT_TRIANGLESTRIP = 5,
    D3DPT_TRIANGLEFAN = 6,
};
enum D3DTRANSFORMSTATETYPE : int32_t { D3DTS_VIEW = 2, D3DTS_PROJECTION = 3, D3DTS_WORLD = 256 };

constexpr uint32_t D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20;
constexpr uint32_t D3DPRESENTFLAG_LOCKABLE_BACKBUFFER = 1;
constexpr uint32_t D3DPRESENT_INTERVAL_DEFAULT = 0;
constexpr uint32_t D3DPRESENT_INTERVAL_ONE = 1;
constexpr uint32_t D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000u;

constexpr uint32_t D3DUSAGE_WRITEONLY = 0x8;
constexpr uint32_t D3DUSAGE_SOFTWAREPROCESSING = 0x10;
constexpr uint32_t D3DUSAGE_DONOTCLIP = 0x20;
constexpr uint32_t D3DUSAGE_DYNAMIC = 0x200;

constexpr uint32_t D3DLOCK_READONLY = 0x10;
constexpr uint32_t D3DLOCK_NOSYSLOCK = 0x800;
constexpr uint32_t D3DLOCK_NOOVERWRITE = 0x1000;
constexpr uint32_t D3DLOCK_DISCARD = 0x2000;
constexpr uint32_t D3DLOCK_NO_DIRTY_UPDATE = 0x8000;

constexpr uint32_t D3DCLEAR_TARGET = 1;
constexpr uint32_t D3DCLEAR_ZBUFFER = 2;
constexpr uint32_t D3DCLEAR_STENCIL = 4;

constexpr uint32_t D3DFVF_XYZRHW = 0x004;
constexpr uint32_t D3DFVF_DIFFUSE = 0x040;
constexpr uint32_t D3DFVF_SPECULAR = 0x080;
constexpr uint32_t D3DFVF_TEX2 = 0x200;
// The one vertex format the device draws: 40 bytes.
constexpr uint32_t D3D8_VERTEX_FVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2;
constexpr uint32_t D3D8_VERTEX_SIZE = 40;
static_assert(D3D8_VERTEX_FVF == 0x2C4);

// Capability bits
constexpr uint32_t D3DDEVCAPS_HWTRANSFORMANDLIGHT = 0x10000;
constexpr uint32_t D3DPTEXTURECAPS_POW2 = 0x2;
constexpr uint32_t D3DPTEXTURECAPS_SQUAREONLY = 0x20;
constexpr uint32_t D3DPTEXTURECAPS_MIPMAP = 0x4000;
constexpr uint32_t D3DTEXOPCAPS_DISABLE = 0x1;
constexpr uint32_t D3DTEXOPCAPS_SELECTARG1 = 0x2;
constexpr uint32_t D3DTEXOPCAPS_SELECTARG2 = 0x4;
constexpr uint32_t D3DTEXOPCAPS_MODULATE = 0x8;
constexpr uint32_t D3DTEXOPCAPS_MODULATE2X = 0x10;
constexpr uint32_t D3DTEXOPCAPS_ADD = 0x40;
constexpr uint32_t D3DTEXOPCAPS_ADDSIGNED = 0x80;
constexpr uint32_t D3DPBLENDCAPS_ZERO = 0x1;
constexpr uint32_t D3DPBLENDCAPS_ONE = 0x2;
constexpr uint32_t D3DPBLENDCAPS_SRCCOLOR = 0x4;
constexpr uint32_t D3DPBLENDCAPS_INVSRCCOLOR = 0x8;
constexpr uint32_t D3DPBLENDCAPS_SRCALPHA = 0x10;
constexpr uint32_t D3DPBLENDCAPS_INVSRCALPHA = 0x20;
constexpr uint32_t D3DPBLENDCAPS_DESTCOLOR = 0x100;
constexpr uint32_t D3DPBLENDCAPS_INVDESTCOLOR = 0x200;
constexpr uint32_t D3DPBLENDCAPS_BOTHSRCALPHA = 0x1000;
constexpr uint32_t D3DPBLENDCAPS_BOTHINVSRCALPHA = 0x2000;
constexpr uint32_t D3DPRASTERCAPS_FOGVERTEX = 0x80;

// Render states
enum D3DRENDERSTATETYPE : int32_t {
    D3DRS_ZENABLE = 7,
    D3DRS_SHADEMODE = 9,
    D3DRS_ZWRITEENABLE = 14,
    D3DRS_ALPHATESTENABLE = 15,
    D3DRS_SRCBLEND = 19,
    D3DRS_DESTBLEND = 20,
    D3DRS_CULLMODE = 22,
    D3DRS_ZFUNC = 23,
    D3DRS_ALPHAREF = 24,
    D3DRS_ALPHAFUNC = 25,
    D3DRS_DITHERENABLE = 26,
    D3DRS_ALPHABLENDENABLE = 27,
    D3DRS_FOGENABLE = 28,
    D3DRS_SPECULARENABLE = 29,
    D3DRS_FOGCOLOR = 34,
    D3DRS_FOGTABLEMODE = 35,
    D3DRS_FOGSTART = 36,
    D3DRS_FOGEND = 37,
    D3DRS_RANGEFOGENABLE = 48,
    D3DRS_AMBIENT = 139,
    D3DRS_FOGVERTEXMODE = 140,
    D3DRS_CLIPPING = 136,
};
constexpr int D3D8_RENDER_STATE_COUNT = 256;

enum D3DZBUFFERTYPE : uint32_t { D3DZB_FALSE = 0, D3DZB_TRUE = 1, D3DZB_USEW = 2 };
enum D3DCMPFUNC : uint32_t {
    D3DCMP_NEVER = 1,
    D3DCMP_LESS = 2,
    D3DCMP_EQUAL = 3,
    D3DCMP_LESSEQUAL = 4,
    D3DCMP_GREATER = 5,
    D3DCMP_NOTEQUAL = 6,
    D3DCMP_GREATEREQUAL = 7,
    D3DCMP_ALWAYS = 8,
};
enum D3DBLEND : uint32_t {
    D3DBLEND_ZERO = 1,
    D3DBLEND_ONE = 2,
    D3DBLEND_SRCCOLOR = 3,
    D3DBLEND_INVSRCCOLOR = 4,
    D3DBLEND_SRCALPHA = 5,
    D3DBLEND_INVSRCALPHA = 6,
    D3DBLEND_DESTALPHA = 7,
    D3DBLEND_INVDESTALPHA = 8,
    D3DBLEND_DESTCOLOR = 9,
    D3DBLEND_INVDESTCOLOR = 10,
    D3DBLEND_BOTHSRCALPHA = 12,
};
enum D3DCULL : uint32_t { D3DCULL_NONE = 1, D3DCULL_CW = 2, D3DCULL_CCW = 3 };
enum D3DSHADEMODE : uint32_t { D3DSHADE_FLAT = 1, D3DSHADE_GOURAUD = 2 };
enum D3DFOGMODE : uint32_t { D3DFOG_NONE = 0, D3DFOG_LINEAR = 3 };

// Texture-stage states
enum D3DTEXTURESTAGESTATETYPE : int32_t {
    D3DTSS_COLOROP = 1,
    D3DTSS_COLORARG1 = 2,
    D3DTSS_COLORARG2 = 3,
    D3DTSS_ALPHAOP = 4,
    D3DTSS_ALPHAARG1 = 5,
    D3DTSS_ALPHAARG2 = 6,
    D3DTSS_TEXCOORDINDEX = 11,
    D3DTSS_ADDRESSU = 13,
    D3DTSS_ADDRESSV = 14,
    D3DTSS_MAGFILTER = 16,
    D3DTSS_MINFILTER = 17,
    D3DTSS_MIPFILTER = 18,
    D3DTSS_MIPMAPLODBIAS = 19,
};
constexpr int D3D8_STAGE_STATE_COUNT = 32;
constexpr int D3D8_MAX_STAGES = 2;

enum D3DTEXTUREOP : uint32_t {
    D3DTOP_DISABLE = 1,
    D3DTOP_SELECTARG1 = 2,
    D3DTOP_SELECTARG2 = 3,
    D3DTOP_MODULATE = 4,
    D3DTOP_MODULATE2X = 5,
    D3DTOP_ADD = 7,
    D3DTOP_ADDSIGNED = 8,
};
constexpr uint32_t D3DTA_DIFFUSE = 0;
constexpr uint32_t D3DTA_CURRENT = 1;
constexpr uint32_t D3DTA_TEXTURE = 2;
enum D3DTEXTUREADDRESS : uint32_t { D3DTADDRESS_WRAP = 1, D3DTADDRESS_CLAMP = 3 };
enum D3DTEXTUREFILTERTYPE : uint32_t { D3DTEXF_NONE = 0, D3DTEXF_POINT = 1, D3DTEXF_LINEAR = 2 };

// Records ----------------------------------------------------------------------------

struct RECT {
    int32_t left, top, right, bottom;  // right and bottom exclusive
};
struct D3DRECT {
    int32_t x1, y1, x2, y2;  // x2 and y2 exclusive
};
struct D3DDISPLAYMODE {
    uint32_t Width, Height, RefreshRate;
    D3DFORMAT Format;
};
constexpr int MAX_DEVICE_IDENTIFIER_STRING = 512;
struct D3DADAPTER_IDENTIFIER8 {
    char Driver[MAX_DEVICE_IDENTIFIER_STRING];
    char Description[MAX_DEVICE_IDENTIFIER_STRING];
    int64_t DriverVersion;
    uint32_t VendorId, DeviceId, SubSysId, Revision;
    uint32_t WHQLLevel;
};
struct D3DCAPS8 {
    D3DDEVTYPE DeviceType;
    uint32_t AdapterOrdinal;
    uint32_t DevCaps;
    uint32_t RasterCaps;
    uint32_t SrcBlendCaps, DestBlendCaps;
    uint32_t TextureCaps;
    uint32_t TextureOpCaps;
    uint32_t MaxTextureWidth, MaxTextureHeight;
    float GuardBandLeft, GuardBandTop, GuardBandRight, GuardBandBottom;
    uint32_t MaxTextureBlendStages, MaxSimultaneousTextures;
};
struct D3DPRESENT_PARAMETERS {
    uint32_t BackBufferWidth, BackBufferHeight;
    D3DFORMAT BackBufferFormat;
    uint32_t BackBufferCount;
    uint32_t MultiSampleType;
    D3DSWAPEFFECT SwapEffect;
    HWND hDeviceWindow;
    int32_t Windowed;
    int32_t EnableAutoDepthStencil;
    D3DFORMAT AutoDepthStencilFormat;
    uint32_t Flags;
    uint32_t FullScreen_RefreshRateInHz;
    uint32_t FullScreen_PresentationInterval;
};
struct D3DSURFACE_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    uint32_t Usage;
    D3DPOOL Pool;
    uint32_t Size;
    uint32_t Width, Height;
};
struct D3DLOCKED_RECT {
    int32_t Pitch;
    void* pBits;
};
struct D3DVIEWPORT8 {
    uint32_t X, Y, Width, Height;
    float MinZ, MaxZ;
};
struct D3DMATRIX {
    float m[4][4];
};
struct D3DGAMMARAMP {
    uint16_t red[256], green[256], blue[256];
};

// Objects ----------------------------------------------------------------------------

class IDirect3DDevice8;
struct d3d8_device_state;

// A 2D array of pixels with its format: texture levels and the back buffer.
class IDirect3DSurface8 {
public:
    HRESULT GetDesc(D3DSURFACE_DESC* desc);
    // rect null: the whole surface. One lock at a time.
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, uint32_t flags);
    HRESULT UnlockRect();
    uint32_t AddRef();
    uint32_t Release();

    // Stand-in internals (used by the device and the tests).
    D3DFORMAT format = D3DFMT_UNKNOWN;
    uint32_t width = 0, height = 0;
    int32_t pitch = 0;
    std::vector<uint8_t> pixels;
    // Changes on each lock: a surface and its generation name one content.
    uint64_t generation = 0;
    bool locked = false;
    bool owned_by_parent = false;  // a level of a texture or the back buffer
    // The texels as r, g, b, a bytes, and as four floats 0..255 each, made on the first
    // sample after the last lock.
    std::vector<uint32_t> decoded;
    std::vector<float> decoded_floats;
    bool decoded_valid = false;
    uint32_t refs = 1;
    IDirect3DDevice8* device = nullptr;
};

class IDirect3DTexture8 {
public:
    uint32_t GetLevelCount();
    HRESULT GetLevelDesc(uint32_t level, D3DSURFACE_DESC* desc);
    HRESULT LockRect(uint32_t level, D3DLOCKED_RECT* locked, const RECT* rect, uint32_t flags);
    HRESULT UnlockRect(uint32_t level);
    uint32_t AddRef();
    uint32_t Release();

    std::vector<IDirect3DSurface8*> levels;
    D3DPOOL pool = D3DPOOL_MANAGED;
    uint32_t refs = 1;
    IDirect3DDevice8* device = nullptr;
    bool any_locked() const;
};

// The vertex buffer and the index buffer share one shape.
class d3d8_buffer {
public:
    HRESULT Lock(uint32_t offset, uint32_t size, uint8_t** data, uint32_t flags);
    HRESULT Unlock();
    uint32_t AddRef();
    uint32_t Release();

    std::vector<uint8_t> bytes;
    uint32_t usage = 0;
    D3DPOOL pool = D3DPOOL_DEFAULT;
    bool locked = false;
    bool is_index = false;
    // Bytes at and above this offset may be written under D3DLOCK_NOOVERWRITE: the
    // end of the highest range drawn since the last discard.
    uint32_t drawn_end = 0;
    uint32_t refs = 1;
    IDirect3DDevice8* device = nullptr;
};
class IDirect3DVertexBuffer8 : public d3d8_buffer {};
class IDirect3DIndexBuffer8 : public d3d8_buffer {};

class IDirect3DDevice8 {
public:
    HRESULT TestCooperativeLevel();
    uint32_t GetAvailableTextureMem();
    HRESULT ResourceManagerDiscardBytes(uint32_t bytes);
    HRESULT Reset(D3DPRESENT_PARAMETERS* params);
    HRESULT Present(const RECT* source, const RECT* dest, HWND window, const void* dirty);
    HRESULT GetBackBuffer(uint32_t index, D3DBACKBUFFER_TYPE type, IDirect3DSurface8** out);
    void SetGammaRamp(uint32_t flags, const D3DGAMMARAMP* ramp);
    HRESULT CreateTexture(uint32_t w, uint32_t h, uint32_t levels, uint32_t usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture8** out);
    HRESULT CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer8** out);
    HRESULT CreateIndexBuffer(uint32_t length, uint32_t usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DIndexBuffer8** out);
    HRESULT BeginScene();
    HRESULT EndScene();
    HRESULT Clear(uint32_t count, const D3DRECT* rects, uint32_t flags, D3DCOLOR color, float z, uint32_t stencil);
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix);
    HRESULT SetViewport(const D3DVIEWPORT8* viewport);
    HRESULT GetViewport(D3DVIEWPORT8* viewport);
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, uint32_t value);
    HRESULT SetTexture(uint32_t stage, IDirect3DTexture8* texture);
    HRESULT SetTextureStageState(uint32_t stage, D3DTEXTURESTAGESTATETYPE state, uint32_t value);
    HRESULT SetStreamSource(uint32_t stream, IDirect3DVertexBuffer8* buffer, uint32_t stride);
    HRESULT SetIndices(IDirect3DIndexBuffer8* buffer, uint32_t base_vertex);
    HRESULT SetVertexShader(uint32_t fvf);
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, uint32_t min_index, uint32_t num_vertices,
                                 uint32_t start_index, uint32_t primitive_count);
    uint32_t AddRef();
    uint32_t Release();

    d3d8_device_state* state = nullptr;
    uint32_t refs = 1;
};

class IDirect3D8 {
public:
    uint32_t GetAdapterCount();
    HRESULT GetAdapterDisplayMode(uint32_t adapter, D3DDISPLAYMODE* mode);
    HRESULT GetAdapterIdentifier(uint32_t adapter, uint32_t flags, D3DADAPTER_IDENTIFIER8* id);
    HRESULT GetDeviceCaps(uint32_t adapter, D3DDEVTYPE type, D3DCAPS8* caps);
    HRESULT CheckDeviceFormat(uint32_t adapter, D3DDEVTYPE type, D3DFORMAT adapter_format, uint32_t usage,
                              D3DRESOURCETYPE rtype, D3DFORMAT format);
    HRESULT CreateDevice(uint32_t adapter, D3DDEVTYPE type, HWND window, uint32_t flags,
                         D3DPRESENT_PARAMETERS* params, IDirect3DDevice8** out);
    uint32_t AddRef();
    uint32_t Release();
    uint32_t refs = 1;
};

// The runtime's one entry point: null for an SDK version other than D3D_SDK_VERSION
// or when the settings say that the runtime is missing.
IDirect3D8* Direct3DCreate8(uint32_t sdk_version);
using d3d8_create_function = IDirect3D8* (*)(uint32_t sdk_version);

// The runtime as a library found by name: "d3d8.dll" (any case) gives a handle
// unless the settings say that the library is missing; other names give null. The
// entry "Direct3DCreate8" is found in it unless the settings say that it is not.
struct d3d8_runtime;
d3d8_runtime* d3d8_load_runtime(const char* name);
d3d8_create_function d3d8_runtime_entry(d3d8_runtime* runtime, const char* name);

// Settings of the stand-in ----------------------------------------------------------

struct d3d8_settings {
    bool runtime_missing = false;     // Direct3DCreate8 answers null
    bool library_missing = false;     // d3d8_load_runtime answers null
    bool entry_missing = false;       // d3d8_runtime_entry answers null
    bool fail_create_device = false;  // CreateDevice answers D3DERR_NOTAVAILABLE
    bool fail_vertex_buffer = false;
    bool fail_index_buffer = false;
    // After this many presents (0: never) the device is lost for `lost_frames`
    // further TestCooperativeLevel calls (D3DERR_DEVICELOST), then answers
    // D3DERR_DEVICENOTRESET until Reset.
    int lose_after_presents = 0;
    int lost_frames = 0;
    D3DDISPLAYMODE desktop{ 1024, 768, 60, D3DFMT_X8R8G8B8 };
    D3DADAPTER_IDENTIFIER8 identifier{};
    D3DCAPS8 caps{};
    uint32_t texture_memory = 64u << 20;
    std::vector<D3DFORMAT> refused_formats;  // CheckDeviceFormat answers NOTAVAILABLE
    // Record every state-changing call as a line of text (d3d8_call_log).
    bool record_calls = false;
    // Keep every clear and draw with the states, textures and vertices it used
    // (d3d8_captured), for replaying a frame on another rasteriser.
    bool capture = false;
    // A broken contract ends the program with a message on standard error instead of
    // only answering D3DERR_INVALIDCALL.
    bool strict = false;
};

// The settings that the next Direct3DCreate8 and CreateDevice use. Starts from the
// defaults (a capable 32-bit card) with the environment variable "TARN_D3D8" applied.
d3d8_settings& d3d8_get_settings();
// Back to the defaults (the environment variable is applied again).
void d3d8_reset_settings();
// Applies a comma-separated list of settings: "missing", "no_library", "no_entry", "fail_create",
// "fail_vertex_buffer", "fail_index_buffer", "lose=N" (presents), "lost_frames=N",
// "vendor=ID", "device=ID", "description=TEXT", "driver=TEXT", "max_texture=N",
// "pow2", "square", "no_modulate2x", "single_texture", "no_fog", "hw_tnl",
// "texture_memory=N", "refuse=FORMAT", "desktop16", "record", "capture", "strict".
// Answers false (changing what was read so far) for an entry it does not know.
bool d3d8_settings_from_text(d3d8_settings* settings, const char* text);

// Broken contracts since the last d3d8_clear_contract_errors, and the last message.
int d3d8_contract_errors();
const std::string& d3d8_last_contract_error();
void d3d8_clear_contract_errors();

// The recorded calls (with record_calls) since the last d3d8_clear_call_log.
const std::vector<std::string>& d3d8_call_log();
void d3d8_clear_call_log();
// Draw calls made by the live device since it was created.
int d3d8_draw_calls();
// Pixels written by the rasteriser since the device was created.
uint64_t d3d8_pixels_drawn();
// The live device's back buffer (null without a device) and its gamma ramp.
IDirect3DSurface8* d3d8_back_buffer();
const D3DGAMMARAMP* d3d8_gamma_ramp();
// The depth value at a back-buffer pixel (0 outside or without a device).
float d3d8_depth_at(int x, int y);
// Sends every pixel through the rasteriser's one-pixel path (the tests compare it
// with the paths that draw several pixels at once, which must draw the same bits).
void d3d8_raster_one_pixel_only(bool on);

// Capture of whole frames -------------------------------------------------------------

// A texture as it was when a draw used it: every level's texels packed row after row
// (pitch = width * bytes of the format).
struct d3d8_captured_texture {
    D3DFORMAT format = D3DFMT_UNKNOWN;
    std::vector<uint32_t> widths, heights;
    std::vector<std::vector<uint8_t>> levels;
};

// One clear or draw of the live device, with everything that decides its pixels.
struct d3d8_captured_call {
    bool is_draw = false;
    // A clear: its rectangles already cut to the viewport (none: the whole viewport).
    std::vector<D3DRECT> rects;
    uint32_t clear_flags = 0;
    D3DCOLOR clear_color = 0;
    float clear_z = 0.0f;
    // A draw: the states at the call, the textures of each stage (indices into the
    // capture's textures, -1 for none), the drawn vertices (D3D8_VERTEX_SIZE bytes
    // each, the range the call named) and the indices counted from that range's first.
    D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST;
    uint32_t render_states[D3D8_RENDER_STATE_COUNT] = {};
    uint32_t stage_states[D3D8_MAX_STAGES][D3D8_STAGE_STATE_COUNT] = {};
    int textures[D3D8_MAX_STAGES] = { -1, -1 };
    D3DVIEWPORT8 viewport{};
    std::vector<uint8_t> vertices;
    std::vector<uint32_t> indices;
};

struct d3d8_capture {
    uint32_t width = 0, height = 0;  // the back buffer's
    D3DFORMAT back_buffer_format = D3DFMT_UNKNOWN;
    std::vector<d3d8_captured_texture> textures;
    std::vector<d3d8_captured_call> calls;
};

// What the live device drew with the capture setting on since the last
// d3d8_clear_capture (or since the setting was turned on).
const d3d8_capture& d3d8_captured();
void d3d8_clear_capture();

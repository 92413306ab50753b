// The Direct3D 8 device layer: start-up, capability switches, the device information
// file, the two shared buffers and their batching, the frame with the reset of a lost
// device, screen reads, the render-state setter and the view routines.
#include "qsdk/gr/directx/gr_direct3d.h"

#include "platform/win32/win32.h"
#include "platform/win32/win32_path.h"
#include "qsdk/console/console.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/gr/gr_services.h"
#include "qsdk/os/byte_order.h"
#include "qsdk/os/os.h"
#include "qsdk/qfile/qfile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

IDirect3D8* gr_direct3d_object = nullptr;
IDirect3DDevice8* gr_direct3d_device = nullptr;
int32_t gr_direct3d_up = 0;
D3DCAPS8 gr_direct3d_caps{};
D3DADAPTER_IDENTIFIER8 gr_direct3d_identifier{};
D3DFORMAT gr_direct3d_screen_format = D3DFMT_UNKNOWN;
D3DFORMAT gr_direct3d_texture_format = -1;
D3DFORMAT gr_direct3d_texture_format_1555 = -1;
D3DFORMAT gr_direct3d_alpha_texture_format = -1;
uint8_t gr_direct3d_bad_guard_band = 0;
uint8_t gr_direct3d_w_range = 0;
uint8_t gr_direct3d_voodoo2 = 0;
uint8_t gr_direct3d_voodoo = 0;
int32_t gr_direct3d_square_textures = 0;
int32_t gr_direct3d_pow2_textures = 0;
uint8_t gr_direct3d_multitexture = 0;
uint8_t gr_direct3d_modulate2x = 0;
uint8_t gr_direct3d_depth_tweak = 0;
int32_t gr_direct3d_fog_caps_value = -1;
float gr_direct3d_rhw_scale = 1.0f;
uint32_t gr_direct3d_lock_flags_restart = D3DLOCK_DISCARD;
uint32_t gr_direct3d_lock_flags_append = D3DLOCK_NOOVERWRITE;
D3DPRESENT_PARAMETERS gr_direct3d_present_params{};
int32_t gr_direct3d_start_bitmaps[4] = { -1, -1, -1, -1 };

gr_mode gr_direct3d_current_mode;
uint8_t gr_direct3d_use_vertex_rgb = 0;
uint8_t gr_direct3d_use_vertex_alpha = 0;

uint8_t gr_direct3d_batch_pending = 0;
uint8_t gr_direct3d_batch_suspended = 0;
int32_t gr_direct3d_vertices_used = 0, gr_direct3d_indices_used = 0;
int32_t gr_direct3d_batch_first_vertex = 0, gr_direct3d_batch_first_index = 0;
int32_t gr_direct3d_batch_vertices = 0, gr_direct3d_batch_indices = 0;
uint8_t* gr_direct3d_locked_vertices = nullptr;
uint8_t* gr_direct3d_locked_indices = nullptr;
IDirect3DVertexBuffer8* gr_direct3d_vertex_buffer = nullptr;
IDirect3DIndexBuffer8* gr_direct3d_index_buffer = nullptr;

void* gr_direct3d_window = nullptr;
int32_t gr_direct3d_adapter = 0;
uint8_t gr_direct3d_windowed = 1;

namespace {

uint32_t adapter_index()
{
    return static_cast<uint32_t>(gr_direct3d_adapter);
}

int g_scene_depth = 0;
// Set while a lost device could not be reset (or its buffers not made again): the
// frame goes on and draws nothing until a later present resets it.
bool g_reset_pending = false;

constexpr uint32_t VERTEX_BUFFER_BYTES = GR_D3D_MAX_VERTICES * D3D8_VERTEX_SIZE;
constexpr uint32_t INDEX_BUFFER_BYTES = GR_D3D_MAX_INDICES * 2;

constexpr uint32_t VENDOR_NVIDIA = 0x10DE;
constexpr uint32_t VENDOR_MATROX = 0x102B;
constexpr uint32_t VENDOR_ATI = 0x1002;
constexpr uint32_t VENDOR_3DFX = 0x121A;

bool contains_no_case(const char* text, const char* part)
{
    std::string a(text), b(part);
    for (char& c : a)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : b)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return a.find(b) != std::string::npos;
}

bool is_ati_5144()
{
    return gr_direct3d_identifier.VendorId == VENDOR_ATI && gr_direct3d_identifier.DeviceId == 0x5144;
}

void set_rs(D3DRENDERSTATETYPE s, uint32_t v)
{
    gr_direct3d_device->SetRenderState(s, v);
}

void set_tss(int stage, D3DTEXTURESTAGESTATETYPE s, uint32_t v)
{
    gr_direct3d_device->SetTextureStageState(static_cast<uint32_t>(stage), s, v);
}

[[noreturn]] void missing_features(const char* text, const char* caption)
{
    gr_direct3d_shutdown();
    MessageBoxA(nullptr, text, caption, MB_TASKMODAL | MB_SETFOREGROUND | MB_OK);
    std::exit(1);
}

// Creates the two shared buffers: 0, or 1 / 2 when the vertex / index buffer cannot
// be made (nothing is kept then).
int gr_direct3d_create_buffers()
{
    uint32_t usage = D3DUSAGE_WRITEONLY | D3DUSAGE_SOFTWAREPROCESSING | D3DUSAGE_DONOTCLIP | D3DUSAGE_DYNAMIC;
    D3DPOOL pool = is_ati_5144() ? D3DPOOL_SYSTEMMEM : D3DPOOL_DEFAULT;
    if (FAILED(gr_direct3d_device->CreateVertexBuffer(VERTEX_BUFFER_BYTES, usage, D3D8_VERTEX_FVF, pool,
                                                      &gr_direct3d_vertex_buffer)))
        return 1;
    if (FAILED(gr_direct3d_device->CreateIndexBuffer(INDEX_BUFFER_BYTES, usage, D3DFMT_INDEX16, pool,
                                                     &gr_direct3d_index_buffer))) {
        gr_direct3d_vertex_buffer->Release();
        gr_direct3d_vertex_buffer = nullptr;
        return 2;
    }
    gr_direct3d_lock_flags_restart = D3DLOCK_DISCARD;
    gr_direct3d_lock_flags_append = is_ati_5144() ? D3DLOCK_DISCARD : D3DLOCK_NOOVERWRITE;
    gr_direct3d_device->SetStreamSource(0, gr_direct3d_vertex_buffer, D3D8_VERTEX_SIZE);
    gr_direct3d_device->SetIndices(gr_direct3d_index_buffer, 0);
    gr_direct3d_device->SetVertexShader(D3D8_VERTEX_FVF);
    return 0;
}

void release_buffers()
{
    if (gr_direct3d_batch_pending) {
        gr_direct3d_vertex_buffer->Unlock();
        gr_direct3d_index_buffer->Unlock();
        gr_direct3d_batch_pending = 0;
    }
    if (gr_direct3d_device) {
        gr_direct3d_device->SetStreamSource(0, nullptr, 0);
        gr_direct3d_device->SetIndices(nullptr, 0);
    }
    if (gr_direct3d_vertex_buffer)
        gr_direct3d_vertex_buffer->Release();
    if (gr_direct3d_index_buffer)
        gr_direct3d_index_buffer->Release();
    gr_direct3d_vertex_buffer = nullptr;
    gr_direct3d_index_buffer = nullptr;
}

// The buffers, the device and the runtime object, whatever of them exists.
void release_device()
{
    release_buffers();
    if (gr_direct3d_device)
        gr_direct3d_device->Release();
    if (gr_direct3d_object)
        gr_direct3d_object->Release();
    gr_direct3d_device = nullptr;
    gr_direct3d_object = nullptr;
}

void gr_direct3d_set_transforms()
{
    D3DMATRIX identity{};
    for (int i = 0; i < 4; i++)
        identity.m[i][i] = 1.0f;
    if (FAILED(gr_direct3d_device->SetTransform(D3DTS_WORLD, &identity)) ||
        FAILED(gr_direct3d_device->SetTransform(D3DTS_VIEW, &identity)))
        return;
    float a = 2.0f * static_cast<float>(gr_display.max_h) / static_cast<float>(gr_display.max_w);
    float n = gr_direct3d_w_range ? 1.0f : 0.001f;
    float f = gr_direct3d_w_range ? 10.001f : 1.001f;
    float q = f / (f - n);
    D3DMATRIX p{};
    p.m[0][0] = n;
    p.m[1][1] = 2.0f * n / a;
    p.m[2][2] = q;
    p.m[2][3] = 1.0f;
    p.m[3][2] = -q * n;
    gr_direct3d_device->SetTransform(D3DTS_PROJECTION, &p);
}

void gr_direct3d_init()
{
    switch (gr_display.window_mode) {
    case GR_WINDOWED:
    case GR_CALLER_WINDOW:
        gr_direct3d_windowed = 1;
        break;
    case GR_FULL_SCREEN:
        gr_direct3d_windowed = 0;
        break;
    default:
        os_fatal_error("gr_direct3d", 1081, "Invalid window_mode passed to gr_direct3d_init\n");
    }
    static const D3DFORMAT candidates[] = { D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4,
                                            D3DFMT_A8R3G3B2 };
    gr_direct3d_texture_format = gr_direct3d_texture_format_1555 = gr_direct3d_alpha_texture_format = -1;
    for (int i = 0; i < 5; i++) {
        if (!gr_direct3d_texture_format_ok(candidates[i]))
            continue;
        if (gr_direct3d_texture_format < 0)
            gr_direct3d_texture_format = candidates[i];
        if (i >= 2 && gr_direct3d_texture_format_1555 < 0)
            gr_direct3d_texture_format_1555 = candidates[i];
        if (i >= 3 && gr_direct3d_alpha_texture_format < 0)
            gr_direct3d_alpha_texture_format = candidates[i];
    }
    if (gr_direct3d_texture_format < 0 || gr_direct3d_texture_format_1555 < 0 || gr_direct3d_alpha_texture_format < 0)
        os_fatal_error("gr_direct3d", 1130, "Video card does not support suitable texture formats for Tarnhold!");

    const D3DADAPTER_IDENTIFIER8& id = gr_direct3d_identifier;
    const D3DCAPS8& caps = gr_direct3d_caps;
    bool mark_3dfx = contains_no_case(id.Driver, "3dfx") && id.VendorId == 0 && id.DeviceId == 0;
    gr_direct3d_multitexture = 0;
    if (std::strstr(id.Description, "Voodoo2")) {
        gr_direct3d_voodoo2 = 1;
    } else if (caps.MaxTextureBlendStages >= 2 && caps.MaxSimultaneousTextures >= 2) {
        gr_direct3d_multitexture = 1;
    } else if (caps.MaxTextureBlendStages == 3 && caps.MaxSimultaneousTextures == 1) {
        gr_direct3d_voodoo2 = 1;
    }
    gr_direct3d_modulate2x = (caps.TextureOpCaps & D3DTEXOPCAPS_MODULATE2X) ? 1 : 0;
    int max_w = caps.MaxTextureWidth < 16 ? 256 : static_cast<int>(std::min(caps.MaxTextureWidth, 65536u));
    int max_h = caps.MaxTextureHeight < 16 ? 256 : static_cast<int>(std::min(caps.MaxTextureHeight, 65536u));
    gr_display.texture_max_w = max_w;
    gr_display.texture_max_h = max_h;
    gr_direct3d_pow2_textures = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) ? 1 : 0;
    gr_direct3d_square_textures = (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) ? 1 : 0;

    std::string missing;
    if (!(caps.TextureOpCaps & D3DTEXOPCAPS_MODULATE))
        missing += "Texture blending mode = Modulate\r\n";
    if (!(caps.SrcBlendCaps & (D3DPBLENDCAPS_SRCALPHA | D3DPBLENDCAPS_BOTHSRCALPHA)))
        missing += "Source blending mode = SRCALPHA or BOTHSRCALPHA\r\n";
    if (!(caps.DestBlendCaps & (D3DPBLENDCAPS_INVSRCALPHA | D3DPBLENDCAPS_BOTHINVSRCALPHA)))
        missing += "Destination blending mode = INVSRCALPHA or BOTHINVSRCALPHA\r\n";
    if (!missing.empty()) {
        std::string text = "Your video card is missing the following features required by Tarnhold:\r\n\r\n" + missing;
        missing_features(text.c_str(), "Missing Video Card Features");
    }
    gr_direct3d_fog_caps_value = (caps.RasterCaps & D3DPRASTERCAPS_FOGVERTEX) ? 2 : -1;
    if (!gr_direct3d_windowed && !gr_direct3d_voodoo2 && gr_direct3d_device->GetAvailableTextureMem() < 5242880u)
        missing_features("At least 8 MB of available video memory is required to run Tarnhold!", "Missing Features");
    set_rs(D3DRS_DITHERENABLE, gr_display.bits_per_pixel == 16 && id.VendorId != VENDOR_ATI ? 1 : 0);
    if ((caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) && id.VendorId != VENDOR_ATI)
        gr_direct3d_clamp_projection = 0;
    bool voodoo = gr_services_option_given("-voodoo"), voodoo3 = gr_services_option_given("-voodoo3");
    // each start decides the depth range afresh: a restart without the options is not
    // left with the last start's
    gr_direct3d_w_range = 0;
    gr_direct3d_rhw_scale = 1.0f;
    if (id.VendorId == VENDOR_3DFX || gr_direct3d_voodoo2 || mark_3dfx || voodoo || voodoo3) {
        gr_direct3d_w_range = 1;
        gr_direct3d_rhw_scale = 0.001f;
        if (id.DeviceId == 5 || gr_direct3d_voodoo2 || mark_3dfx || voodoo3) {
            gr_direct3d_bad_guard_band = 1;
            gr_direct3d_voodoo = 1;
        }
    }
    if (caps.GuardBandLeft > 0 || caps.GuardBandTop > 0 || static_cast<float>(gr_display.max_h) >= caps.GuardBandBottom ||
        static_cast<float>(gr_display.max_w) >= caps.GuardBandRight || caps.GuardBandBottom <= caps.GuardBandTop ||
        caps.GuardBandRight <= caps.GuardBandLeft)
        gr_direct3d_bad_guard_band = 1;

    set_rs(D3DRS_CULLMODE, D3DCULL_NONE);
    for (int s = 0; s < 2; s++) {
        set_tss(s, D3DTSS_MINFILTER, gr_direct3d_voodoo2 ? D3DTEXF_NONE : D3DTEXF_LINEAR);
        set_tss(s, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    }
    set_rs(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    set_rs(D3DRS_SPECULARENABLE, 0);
    set_rs(D3DRS_AMBIENT, 0xFF545454u);
    set_rs(D3DRS_CLIPPING, 0);
    set_tss(0, D3DTSS_MIPFILTER, D3DTEXF_POINT);
    if (gr_direct3d_voodoo2)
        set_tss(1, D3DTSS_MIPFILTER, D3DTEXF_POINT);
    gr_direct3d_set_transforms();
    gr_direct3d_up = 1;
}

} // namespace

// Device layer ---------------------------------------------------------------------

bool gr_direct3d_texture_format_ok(D3DFORMAT format)
{
    return SUCCEEDED(gr_direct3d_object->CheckDeviceFormat(adapter_index(), D3DDEVTYPE_HAL,
                                                           gr_direct3d_screen_format, 0, D3DRTYPE_TEXTURE, format));
}

void gr_direct3d_start(void* window, bool flag, int adapter, int back_buffer_format)
{
    (void)flag;
    // What a start that ended in the fatal error box left behind goes first.
    if (!gr_direct3d_up)
        release_device();
    gr_direct3d_window = window;
    g_reset_pending = false;
    gr_display.depth_kind = 0;
    if (adapter >= 0)
        gr_direct3d_adapter = adapter;
    if (gr_display.bits_per_pixel != 16 && gr_display.bits_per_pixel != 32) {
        gr_display.bits_per_pixel = 16;
        gr_display.bytes_per_pixel = 2;
    }
    d3d8_runtime* runtime = d3d8_load_runtime("d3d8.dll");
    if (!runtime)
        os_fatal_error("gr_direct3d", 1772, "DirectX 8 not found!");
    d3d8_create_function create = d3d8_runtime_entry(runtime, "Direct3DCreate8");
    if (!create)
        os_fatal_error("gr_direct3d", 1780, "Cannot find d3d entry point!");
    gr_direct3d_object = create(D3D_SDK_VERSION);
    if (!gr_direct3d_object)
        os_fatal_error("gr_direct3d", 1787, "Unable to initialize DirectX 8.0!");
    D3DDISPLAYMODE desktop;
    if (FAILED(gr_direct3d_object->GetAdapterDisplayMode(adapter_index(), &desktop)))
        os_fatal_error("gr_direct3d", 1795, "Unable to initialize DirectX 8.0!");
    if (FAILED(gr_direct3d_object->GetAdapterIdentifier(adapter_index(), D3DENUM_NO_WHQL_LEVEL,
                                                        &gr_direct3d_identifier)))
        os_fatal_error("gr_direct3d", 1801, "Internal error.");
    gr_direct3d_object->GetDeviceCaps(adapter_index(), D3DDEVTYPE_HAL, &gr_direct3d_caps);

    D3DPRESENT_PARAMETERS& pp = gr_direct3d_present_params;
    pp = D3DPRESENT_PARAMETERS{};
    if (gr_display.window_mode != GR_FULL_SCREEN) {
        pp.Windowed = 1;
        pp.SwapEffect = D3DSWAPEFFECT_COPY;
        pp.BackBufferFormat = desktop.Format;
        if (!window) {
            // Without a window the back buffer is the screen record's size.
            pp.BackBufferWidth = static_cast<uint32_t>(std::max(gr_display.max_w, 1));
            pp.BackBufferHeight = static_cast<uint32_t>(std::max(gr_display.max_h, 1));
        }
    } else {
        uint32_t vsync = gr_services_registry_dword("Vsync", 0);
        pp.FullScreen_PresentationInterval = vsync ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;
        pp.BackBufferWidth = static_cast<uint32_t>(std::max(gr_display.max_w, 1));
        pp.BackBufferHeight = static_cast<uint32_t>(std::max(gr_display.max_h, 1));
        pp.Windowed = 0;
        pp.SwapEffect = D3DSWAPEFFECT_FLIP;
        pp.BackBufferFormat = back_buffer_format >= 0 ? back_buffer_format
                              : gr_display.bits_per_pixel == 16 ? D3DFMT_R5G6B5
                                                               : D3DFMT_A8R8G8B8;
    }
    gr_direct3d_screen_format = pp.BackBufferFormat;
    pp.EnableAutoDepthStencil = 1;
    pp.hDeviceWindow = window;
    pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    const uint32_t vendor = gr_direct3d_identifier.VendorId, device = gr_direct3d_identifier.DeviceId;
    pp.AutoDepthStencilFormat = D3DFMT_D16;
    if (vendor == VENDOR_NVIDIA) {
        pp.AutoDepthStencilFormat = gr_display.bits_per_pixel == 32 ? D3DFMT_D24S8 : D3DFMT_D16;
        if (device >= 0x100)
            gr_direct3d_depth_tweak = 1;
    } else if (vendor == VENDOR_MATROX) {
        pp.AutoDepthStencilFormat = D3DFMT_D32;
        if (device == 0x2527)
            gr_direct3d_depth_tweak = 1;
    } else if ((vendor == VENDOR_ATI && device == 0x5144) || (vendor == 0x104A && device == 0x10)) {
        gr_direct3d_depth_tweak = 1;
    } else if (vendor == VENDOR_3DFX && gr_direct3d_multitexture && !gr_direct3d_voodoo) {
        gr_direct3d_depth_tweak = 1;
    }
    if (FAILED(gr_direct3d_object->CreateDevice(adapter_index(), D3DDEVTYPE_HAL, window,
                                                D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &gr_direct3d_device)))
        os_fatal_error("gr_direct3d", 1872, "Unable to initialize DirectX 8.0 -- Device creation failed!");
    gr_direct3d_init();
    gr_direct3d_write_device_info();
    if (int failed = gr_direct3d_create_buffers(); failed != 0) {
        if (failed == 1)
            os_fatal_error("gr_direct3d", 684, "Unable to create main vertex buffer for D3d!");
        os_fatal_error("gr_direct3d", 692, "Unable to create main index buffer for D3d!");
    }
    gr_direct3d_current_mode = gr_mode();
    gr_direct3d_texture_init();
    gr_direct3d_begin_scene();
    static const char* const names[4] = { "glograd.tga", "metal_detailmap01.tga", "ground_detailmap01.tga",
                                          "gray16x16.tga" };
    bm_init();
    for (int i = 0; i < 4; i++)
        gr_direct3d_start_bitmaps[i] = bm_load(names[i], -1, true);
}

void gr_direct3d_shutdown()
{
    if (!gr_direct3d_up)
        return;
    gr_clip_whole_screen();
    gr_clear_screen();
    gr_direct3d_batch_flush();
    gr_direct3d_end_scene();
    gr_direct3d_texture_shutdown();
    release_device();
    gr_direct3d_up = 0;
    g_scene_depth = 0;
    gr_direct3d_batch_pending = 0;
    gr_direct3d_batch_suspended = 0;
}

void gr_direct3d_begin_scene()
{
    gr_direct3d_vertices_used = 0;
    gr_direct3d_indices_used = 0;
    if (gr_direct3d_up && g_scene_depth == 0) {
        g_scene_depth = 1;
        gr_direct3d_device->BeginScene();
    }
}

void gr_direct3d_end_scene()
{
    if (gr_direct3d_up && g_scene_depth == 1) {
        g_scene_depth = 0;
        gr_direct3d_device->EndScene();
    }
}

void gr_direct3d_present()
{
    if (!gr_direct3d_up)
        return;
    gr_direct3d_batch_flush();
    gr_direct3d_end_scene();
    if (gr_direct3d_windowed) {
        RECT r{ 0, 0, gr_display.max_w, gr_display.max_h };
        gr_direct3d_device->Present(&r, &r, gr_direct3d_window, nullptr);
    } else {
        gr_direct3d_device->Present(nullptr, nullptr, nullptr, nullptr);
    }
    HRESULT level = gr_direct3d_device->TestCooperativeLevel();
    if (level == D3DERR_DEVICENOTRESET || (g_reset_pending && level != D3DERR_DEVICELOST)) {
        release_buffers();
        g_reset_pending = true;
        if (SUCCEEDED(gr_direct3d_device->Reset(&gr_direct3d_present_params)) && gr_direct3d_create_buffers() == 0) {
            g_reset_pending = false;
            gr_direct3d_current_mode = gr_mode();  // the reset put every state back
            gr_direct3d_set_transforms();
        }
    }
    IDirect3DSurface8* back = nullptr;
    if (SUCCEEDED(gr_direct3d_device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back))) {
        D3DLOCKED_RECT lr;
        RECT r{ 0, 0, 1, 1 };
        if (SUCCEEDED(back->LockRect(&lr, &r, D3DLOCK_NO_DIRTY_UPDATE)))
            back->UnlockRect();
        back->Release();
    }
    gr_direct3d_begin_scene();
}

void gr_direct3d_window_resized(void* window)
{
    gr_direct3d_window = window;
    const d3d8_window* w = static_cast<const d3d8_window*>(window);
    if (w && w->width > 0 && w->height > 0) {
        gr_display.clip_x = 0;
        gr_display.clip_y = 0;
        gr_display.clip_w = static_cast<int>(std::min<uint32_t>(w->width, static_cast<uint32_t>(gr_display.max_w)));
        gr_display.clip_h = static_cast<int>(std::min<uint32_t>(w->height, static_cast<uint32_t>(gr_display.max_h)));
    }
    if (gr_direct3d_up)
        gr_direct3d_set_transforms();
}

int gr_direct3d_read_screen(int x, int y, int w, int h, uint8_t* buffer)
{
    if (!buffer)
        return 3;
    if (!gr_direct3d_up)
        return 0;
    gr_direct3d_batch_flush();
    int format = 0, bpp = 0;
    switch (gr_direct3d_screen_format) {
    case D3DFMT_R8G8B8:
        format = BM_FORMAT_24BIT;
        bpp = 3;
        break;
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        format = BM_FORMAT_32BIT;
        bpp = 4;
        break;
    case D3DFMT_R5G6B5:
        format = BM_FORMAT_565;
        bpp = 2;
        break;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
        format = BM_FORMAT_1555;
        bpp = 2;
        break;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
        format = BM_FORMAT_4444;
        bpp = 2;
        break;
    default:
        return 0;
    }
    IDirect3DSurface8* back = nullptr;
    if (FAILED(gr_direct3d_device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back)))
        return 0;
    D3DSURFACE_DESC desc;
    back->GetDesc(&desc);
    // Only the part of the rectangle on the back buffer is read.
    int x0 = std::max(x, 0), y0 = std::max(y, 0);
    int x1 = std::min(x + w, static_cast<int>(desc.Width)), y1 = std::min(y + h, static_cast<int>(desc.Height));
    if (x1 > x0 && y1 > y0) {
        D3DLOCKED_RECT lr;
        RECT r{ x0, y0, x1, y1 };
        if (FAILED(back->LockRect(&lr, &r, D3DLOCK_READONLY))) {
            back->Release();
            return 0;
        }
        for (int row = y0; row < y1; row++) {
            const uint8_t* src = static_cast<const uint8_t*>(lr.pBits) + static_cast<size_t>(row - y0) * lr.Pitch;
            uint8_t* dst = buffer + (static_cast<size_t>(row - y) * w + static_cast<size_t>(x0 - x)) * bpp;
            std::memcpy(dst, src, static_cast<size_t>(x1 - x0) * bpp);
        }
        back->UnlockRect();
    }
    back->Release();
    return format;
}

void gr_direct3d_set_fog(int n)
{
    (void)n;
    if (!gr_direct3d_up)
        return;
    if (!gr_display.fog_on) {
        set_rs(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
        set_rs(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
        set_rs(D3DRS_RANGEFOGENABLE, 0);
        return;
    }
    const color& c = gr_display.fog_color;
    set_rs(D3DRS_FOGCOLOR, 0xFF000000u | static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 | c.b);
    set_rs(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    set_rs(D3DRS_FOGSTART, gr_direct3d_float_bits(gr_display.fog_near));
    set_rs(D3DRS_FOGEND, gr_direct3d_float_bits(gr_display.fog_far));
}

bool gr_direct3d_mode_supported(const gr_mode* mode)
{
    if (gr_direct3d_multitexture)
        return mode->texture_source() == 5 ? gr_direct3d_modulate2x != 0 : true;
    return mode->texture_source() < 4;
}

void gr_direct3d_write_device_info()
{
    char path[FILE_PATH_SIZE];
    if (!file_make_full_path(0, "thd3d.id", path))
        return;
    const D3DADAPTER_IDENTIFIER8& id = gr_direct3d_identifier;
    auto on = [](int v) { return v ? "on" : "off"; };
    uint32_t high = static_cast<uint32_t>(static_cast<uint64_t>(id.DriverVersion) >> 32);
    uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(id.DriverVersion));
    std::string text;
    char line[1200];
    auto add = [&](const char* format, auto... args) {
        std::snprintf(line, sizeof line, format, args...);
        text += line;
    };
    text += "----------------------------\nD3D Device Information:\n\n";
    add("Device Description: %s\n", id.Description);
    add("Vendor ID: %d\n", static_cast<int>(id.VendorId));
    add("Device ID: %d\n", static_cast<int>(id.DeviceId));
    add("Subsystem ID: %d\n", static_cast<int>(id.SubSysId));
    add("Revision: %d\n", static_cast<int>(id.Revision));
    text += "\n----------------------------\nD3D Driver Information:\n\n";
    add("Driver filename: %s\n", id.Driver);
    add("Product: 0x%x\n", high >> 16);
    add("Version: 0x%x\n", high & 0xFFFF);
    add("SubVersion: 0x%x\n", low >> 16);
    add("Build: 0x%x\n", low & 0xFFFF);
    // No driver file lives on a search path of this system.
    text += "Unable to locate driver in path.\n";
    text += "\n----------------------------\nTH D3D State Information:\n\n";
    add("AlphaTextureFormat: %d\n", static_cast<int>(gr_direct3d_alpha_texture_format));
    add("NonAlphaTextureFormat: %d\n", static_cast<int>(gr_direct3d_texture_format));
    add("ARGB1555TextureFormat: %d\n", static_cast<int>(gr_direct3d_texture_format_1555));
    add("ScreenFormat: %d\n", static_cast<int>(gr_direct3d_screen_format));
    add("D3Dsc: %s\n", on(gr_direct3d_clamp_projection));
    add("D3Dbgb: %s\n", on(gr_direct3d_bad_guard_band));
    add("D3Dvm: %s\n", on(gr_direct3d_w_range));
    add("D3Dv2m: %s\n", on(gr_direct3d_voodoo2));
    add("D3Dzm: %f\n", static_cast<double>(gr_direct3d_depth_scale));
    add("D3Drhw: %f\n", static_cast<double>(gr_direct3d_rhw_scale));
    add("D3Dst: %s\n", on(gr_direct3d_square_textures));
    add("D3Dp2t: %s\n", on(gr_direct3d_pow2_textures));
    add("D3Dmt: %s\n", on(gr_direct3d_multitexture));
    add("D3Dm2x: %s\n", on(gr_direct3d_modulate2x));
    // Written through the output rule as every file is. A failure harms nothing (the
    // device runs without the file) and is said once in the process's life.
    static bool failure_said = false;
    win32_output_file out;
    if ((out.open(path) && out.write(text.data(), text.size()) && out.commit()) || failure_said)
        return;
    failure_said = true;
    std::fprintf(stderr, "Could not write the device file %s: %s\n", win32_output_path(path).c_str(), out.reason());
}

const char* gr_direct3d_error_text(HRESULT code)
{
    return d3d8_result_text(code);
}

// Batching -----------------------------------------------------------------------------

void gr_direct3d_batch_begin(int type, int per_primitive)
{
    if (gr_direct3d_batch_suspended)
        return;
    if (gr_direct3d_batch_pending)
        gr_direct3d_batch_flush();
    gr_direct3d_batch_type = type;
    gr_direct3d_batch_indices_per_primitive = per_primitive;
    if (!gr_direct3d_vertex_buffer || !gr_direct3d_index_buffer)
        return;  // a lost device that could not be reset draws nothing
    if (gr_direct3d_vertices_used + GR_D3D_BATCH_ROOM_VERTICES > GR_D3D_MAX_VERTICES ||
        gr_direct3d_indices_used + GR_D3D_BATCH_ROOM_INDICES > GR_D3D_MAX_INDICES) {
        gr_direct3d_vertices_used = 0;
        gr_direct3d_indices_used = 0;
    }
    gr_direct3d_batch_first_vertex = gr_direct3d_vertices_used;
    gr_direct3d_batch_first_index = gr_direct3d_indices_used;
    uint32_t flags = gr_direct3d_vertices_used == 0 ? gr_direct3d_lock_flags_restart : gr_direct3d_lock_flags_append;
    uint32_t voff = static_cast<uint32_t>(gr_direct3d_batch_first_vertex) * D3D8_VERTEX_SIZE;
    uint32_t ioff = static_cast<uint32_t>(gr_direct3d_batch_first_index) * 2;
    if (FAILED(gr_direct3d_vertex_buffer->Lock(voff, VERTEX_BUFFER_BYTES - voff, &gr_direct3d_locked_vertices, flags)))
        return;
    if (FAILED(gr_direct3d_index_buffer->Lock(ioff, INDEX_BUFFER_BYTES - ioff, &gr_direct3d_locked_indices, flags))) {
        gr_direct3d_vertex_buffer->Unlock();
        return;
    }
    gr_direct3d_batch_vertices = 0;
    gr_direct3d_batch_indices = 0;
    gr_direct3d_batch_pending = 1;
}

void gr_direct3d_batch_flush()
{
    if (!gr_direct3d_batch_pending || gr_direct3d_batch_suspended)
        return;
    gr_direct3d_batch_pending = 0;
    gr_direct3d_vertex_buffer->Unlock();
    gr_direct3d_index_buffer->Unlock();
    gr_direct3d_indices_used += gr_direct3d_batch_indices;
    if (gr_direct3d_batch_indices > 0) {
        gr_direct3d_device->DrawIndexedPrimitive(
            static_cast<D3DPRIMITIVETYPE>(gr_direct3d_batch_type), static_cast<uint32_t>(gr_direct3d_batch_first_vertex),
            static_cast<uint32_t>(gr_direct3d_vertices_used - gr_direct3d_batch_first_vertex),
            static_cast<uint32_t>(gr_direct3d_batch_first_index),
            static_cast<uint32_t>((gr_direct3d_indices_used - gr_direct3d_batch_first_index) / gr_direct3d_batch_indices_per_primitive));
    }
}

void gr_direct3d_add_fan_indices(int count)
{
    int base = gr_direct3d_vertices_used;
    uint8_t* out = gr_direct3d_locked_indices + static_cast<size_t>(gr_direct3d_batch_indices) * 2;
    for (int i = 0; i + 2 < count; i++) {
        le_put_u16(out, static_cast<uint16_t>(base));
        le_put_u16(out + 2, static_cast<uint16_t>(base + i + 1));
        le_put_u16(out + 4, static_cast<uint16_t>(base + i + 2));
        out += 6;
    }
    gr_direct3d_vertices_used += count;
    gr_direct3d_batch_vertices += count;
    gr_direct3d_batch_indices += 3 * (count - 2);
}

void gr_direct3d_fill_fan_indices(int count)
{
    int base = gr_direct3d_vertices_used;
    uint8_t* out = gr_direct3d_locked_indices;
    for (int i = 0; i + 2 < count; i++) {
        le_put_u16(out, static_cast<uint16_t>(base));
        le_put_u16(out + 2, static_cast<uint16_t>(base + i + 1));
        le_put_u16(out + 4, static_cast<uint16_t>(base + i + 2));
        out += 6;
    }
}

float gr_direct3d_depth_from_w(float w)
{
    return w * gr_direct3d_depth_scale;
}

int gr_direct3d_float_to_byte(float value)
{
    float sum = value + 12582912.0f;
    uint32_t bits;
    std::memcpy(&bits, &sum, 4);
    return static_cast<int>(bits & 255);
}

int gr_direct3d_fog_factor(float z)
{
    float f = 255.0f - z * gr_display.fog_scale;
    gr_clamp_float(&f, 0.0f, 255.0f);
    return gr_direct3d_float_to_byte(f);
}

uint32_t gr_direct3d_float_bits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

void gr_direct3d_write_vertex(uint8_t* out, float x, float y, float z, float rhw, uint32_t diffuse, uint32_t specular,
                              float u0, float v0, float u1, float v1)
{
    le_put_f32(out, x);
    le_put_f32(out + 4, y);
    le_put_f32(out + 8, z);
    le_put_f32(out + 12, rhw);
    le_put_u32(out + 16, diffuse);
    le_put_u32(out + 20, specular);
    le_put_f32(out + 24, u0);
    le_put_f32(out + 28, v0);
    le_put_f32(out + 32, u1);
    le_put_f32(out + 36, v1);
}

// Render-state setter -------------------------------------------------------------

void gr_direct3d_set_mode(gr_mode mode)
{
    if (!gr_direct3d_up)
        return;
    if (mode.texture_source() == 4 && gr_direct3d_modulate2x)
        mode.set_texture_source(5);
    if (mode == gr_direct3d_current_mode)
        return;
    if (gr_direct3d_batch_pending) {
        gr_direct3d_batch_flush();
        gr_direct3d_batch_begin(D3DPT_TRIANGLELIST, 3);
    }
    gr_direct3d_current_mode = mode;
    set_tss(0, D3DTSS_MIPMAPLODBIAS, gr_direct3d_float_bits(-0.75f));
    const int ts = mode.texture_source(), cs = mode.color_source(), as = mode.alpha_source();
    auto args0 = [] {
        set_tss(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        set_tss(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    };
    auto alpha_args0 = [] {
        set_tss(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        set_tss(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    };
    auto table_a = [&] {
        uint32_t op = cs == 2 ? D3DTOP_MODULATE : cs == 3 ? D3DTOP_ADD : cs == 4 ? D3DTOP_MODULATE2X : D3DTOP_SELECTARG1;
        set_tss(0, D3DTSS_COLOROP, op);
        args0();
    };
    auto table_b = [&] {
        if (as == 0)
            set_tss(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        else if (as == 2)
            set_tss(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        else if (as == 3)
            set_tss(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        alpha_args0();
    };
    auto address = [](int stage, uint32_t u, uint32_t v) {
        set_tss(stage, D3DTSS_ADDRESSU, u);
        set_tss(stage, D3DTSS_ADDRESSV, v);
    };
    auto filters = [](int stage, uint32_t f) {
        set_tss(stage, D3DTSS_MINFILTER, f);
        set_tss(stage, D3DTSS_MAGFILTER, f);
    };
    auto stage1 = [&](uint32_t colour_op, uint32_t alpha_op, uint32_t addr) {
        filters(1, D3DTEXF_LINEAR);
        set_tss(1, D3DTSS_COLOROP, colour_op);
        set_tss(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        set_tss(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
        set_tss(1, D3DTSS_ALPHAOP, alpha_op);
        set_tss(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        set_tss(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
        address(1, addr, addr);
        set_tss(1, D3DTSS_TEXCOORDINDEX, 1);
    };
    auto five = [&](uint32_t au, uint32_t av) {
        filters(0, D3DTEXF_LINEAR);
        set_tss(0, D3DTSS_COLOROP, cs == 2 ? D3DTOP_MODULATE : D3DTOP_SELECTARG1);
        args0();
        set_tss(0, D3DTSS_ALPHAOP, as == 3 ? D3DTOP_MODULATE : D3DTOP_SELECTARG1);
        alpha_args0();
        address(0, au, av);
        set_tss(0, D3DTSS_TEXCOORDINDEX, 0);
    };
    const uint32_t select_q = gr_direct3d_voodoo ? D3DTOP_SELECTARG1 : D3DTOP_SELECTARG2;
    switch (ts) {
    case 0:
        gr_direct3d_bind_texture(0, -1, 0, nullptr, nullptr, true);
        gr_direct3d_bind_texture(1, -1, 0, nullptr, nullptr, true);
        set_tss(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        set_tss(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        set_tss(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        set_tss(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        set_tss(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        break;
    case 1:
        address(0, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP);
        filters(0, D3DTEXF_LINEAR);
        table_a();
        table_b();
        set_tss(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        break;
    case 2:
        address(0, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP);
        filters(0, D3DTEXF_LINEAR);
        table_a();
        set_tss(0, D3DTSS_ALPHAOP, as == 3 ? D3DTOP_MODULATE : D3DTOP_SELECTARG1);
        alpha_args0();
        set_tss(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        break;
    case 3:
        address(0, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP);
        filters(0, D3DTEXF_POINT);
        set_tss(0, D3DTSS_COLOROP, cs == 3 ? D3DTOP_ADD : D3DTOP_MODULATE);
        args0();
        set_tss(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        alpha_args0();
        set_tss(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        break;
    case 4:
        filters(0, D3DTEXF_LINEAR);
        set_tss(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        args0();
        set_tss(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        alpha_args0();
        address(0, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP);
        set_tss(0, D3DTSS_TEXCOORDINDEX, 0);
        stage1(cs == 3 ? D3DTOP_ADD : D3DTOP_MODULATE, D3DTOP_DISABLE, D3DTADDRESS_CLAMP);
        break;
    case 5:
        five(D3DTADDRESS_WRAP, D3DTADDRESS_WRAP);
        stage1(D3DTOP_MODULATE2X, select_q, D3DTADDRESS_CLAMP);
        break;
    case 6:
        filters(0, D3DTEXF_LINEAR);
        set_tss(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        args0();
        table_b();
        address(0, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP);
        set_tss(0, D3DTSS_TEXCOORDINDEX, 0);
        stage1(cs == 3 ? D3DTOP_ADD : D3DTOP_MODULATE2X, select_q, D3DTADDRESS_CLAMP);
        break;
    case 8:
    case 9:
        five(ts == 8 ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP, ts == 8 ? D3DTADDRESS_CLAMP : D3DTADDRESS_WRAP);
        stage1(D3DTOP_MODULATE2X, gr_direct3d_voodoo ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE, D3DTADDRESS_CLAMP);
        break;
    case 10:
    case 11:
        if (ts == 10) {
            five(D3DTADDRESS_WRAP, D3DTADDRESS_WRAP);
        } else {
            filters(0, D3DTEXF_LINEAR);
            set_tss(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
            args0();
            set_tss(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
            alpha_args0();
            address(0, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP);
            set_tss(0, D3DTSS_TEXCOORDINDEX, 0);
        }
        filters(1, D3DTEXF_LINEAR);
        set_tss(1, D3DTSS_MIPFILTER, D3DTEXF_LINEAR);
        set_tss(1, D3DTSS_COLOROP, ts == 10 ? D3DTOP_ADDSIGNED : D3DTOP_MODULATE2X);
        set_tss(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        set_tss(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
        set_tss(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        set_tss(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
        address(1, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP);
        set_tss(1, D3DTSS_TEXCOORDINDEX, 1);
        break;
    default:  // 7 and 12 on leave the stages alone
        break;
    }
    if (cs == 1)
        gr_direct3d_use_vertex_rgb = 0;
    else if (cs < 5)
        gr_direct3d_use_vertex_rgb = 1;
    if (as == 2)
        gr_direct3d_use_vertex_alpha = 0;
    else if (as < 4)
        gr_direct3d_use_vertex_alpha = 1;

    switch (mode.alpha_blend()) {
    case 0:
        set_rs(D3DRS_ALPHABLENDENABLE, 0);
        break;
    case 1:
        set_rs(D3DRS_ALPHABLENDENABLE, 1);
        set_rs(D3DRS_SRCBLEND, D3DBLEND_ONE);
        set_rs(D3DRS_DESTBLEND, D3DBLEND_ONE);
        break;
    case 2:
    case 4:
        set_rs(D3DRS_ALPHABLENDENABLE, 1);
        set_rs(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        set_rs(D3DRS_DESTBLEND, D3DBLEND_ONE);
        break;
    case 3:
        set_rs(D3DRS_ALPHABLENDENABLE, 1);
        if (gr_direct3d_caps.SrcBlendCaps & D3DPBLENDCAPS_SRCALPHA) {
            set_rs(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            set_rs(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        } else {
            set_rs(D3DRS_SRCBLEND, D3DBLEND_BOTHSRCALPHA);
        }
        break;
    case 5:
        if (gr_direct3d_caps.SrcBlendCaps & D3DPBLENDCAPS_DESTCOLOR) {
            set_rs(D3DRS_ALPHABLENDENABLE, 1);
            set_rs(D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR);
            set_rs(D3DRS_DESTBLEND, D3DBLEND_ZERO);
        }
        break;
    case 6:
        set_rs(D3DRS_ALPHABLENDENABLE, 1);
        set_rs(D3DRS_SRCBLEND, D3DBLEND_INVDESTCOLOR);
        set_rs(D3DRS_DESTBLEND, D3DBLEND_ZERO);
        break;
    case 7:
        set_rs(D3DRS_ALPHABLENDENABLE, 1);
        set_rs(D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR);
        set_rs(D3DRS_DESTBLEND, D3DBLEND_SRCCOLOR);
        break;
    default:
        break;
    }
    const int kind = gr_display.depth_kind;
    const uint32_t z_on = kind == 0 ? D3DZB_TRUE : kind == 1 ? D3DZB_USEW : D3DZB_FALSE;
    const uint32_t z_cmp = kind == 0 ? D3DCMP_GREATEREQUAL : D3DCMP_LESSEQUAL;
    switch (mode.zbuffer_type()) {
    case 0:
        set_rs(D3DRS_ALPHATESTENABLE, 0);
        set_rs(D3DRS_ZENABLE, D3DZB_FALSE);
        set_rs(D3DRS_ZWRITEENABLE, 0);
        break;
    case 1:
    case 2:
    case 4:
        set_rs(D3DRS_ALPHATESTENABLE, 0);
        set_rs(D3DRS_ZENABLE, z_on);
        set_rs(D3DRS_ZWRITEENABLE, mode.zbuffer_type() == 4 ? 1 : 0);
        set_rs(D3DRS_ZFUNC, mode.zbuffer_type() == 2 ? D3DCMP_EQUAL : z_cmp);
        break;
    case 3:
        set_rs(D3DRS_ALPHATESTENABLE, 0);
        set_rs(D3DRS_ZENABLE, D3DZB_FALSE);
        set_rs(D3DRS_ZWRITEENABLE, 1);
        break;
    case 5:
        set_rs(D3DRS_ZENABLE, z_on);
        set_rs(D3DRS_ZWRITEENABLE, 1);
        set_rs(D3DRS_ZFUNC, z_cmp);
        set_rs(D3DRS_ALPHATESTENABLE, 1);
        set_rs(D3DRS_ALPHAREF, 16);
        set_rs(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
        break;
    default:
        break;
    }
    if (mode.fog_type() <= 2)
        set_rs(D3DRS_FOGENABLE, gr_display.fog_on ? 1 : 0);
    else if (mode.fog_type() == 3)
        set_rs(D3DRS_FOGENABLE, 0);
}

// View -----------------------------------------------------------------------------------

void gr_direct3d_setup_view(const matrix* orientation, const vector* position, float fov, bool clear_depth,
                            bool perspective)
{
    gr_view_perspective = perspective ? 1 : 0;
    float t_half = std::tan(fov * 0.017453292f * 0.5f);
    gr_direct3d_depth_scale = perspective ? 0.000588f / t_half : 0.000588f;
    gr_instance_depth = 0;
    gr_view_half_w = static_cast<float>(gr_display.clip_w) * 0.5f;
    gr_view_half_h = static_cast<float>(gr_display.clip_h) * 0.5f;
    float ratio = static_cast<float>(gr_display.clip_h) * gr_display.aspect / static_cast<float>(gr_display.clip_w);
    gr_direct3d_clip_reset_small_pool();
    gr_proj_scale_x = gr_view_half_w;
    gr_proj_centre_x = static_cast<float>(gr_display.clip_x) + gr_view_half_w;
    gr_proj_centre_y = static_cast<float>(gr_display.clip_y) + gr_view_half_h;
    gr_proj_scale_y = -gr_view_half_h;
    gr_clear_depth(clear_depth);
    float t = perspective ? (fov >= 2.0f ? t_half : fov) : fov * 0.5f;
    gr_eye_pos = gr_view_pos = *position;
    gr_eye_matrix = gr_view_matrix = *orientation;
    gr_instance_matrix = matrix{ { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
    gr_instance_pos = zero_vector;
    gr_view_ortho_depth = 0.98f;
    gr_wfar = std::clamp(gr_view_far, 31.25f, 1000.0f);
    float zoom = perspective ? 0.98f / gr_wfar : 0.98f;
    gr_view_scale_x = zoom / t;
    gr_view_scale_y = zoom / (t * ratio);
    gr_view_zoom = zoom;
    gr_view_inv_zoom = 1.0f / zoom;
    gr_view_axes = *orientation;
    gr_eye_matrix.rvec *= gr_view_scale_x;
    gr_eye_matrix.uvec *= gr_view_scale_y;
    gr_eye_matrix.fvec *= gr_view_zoom;
    gr_direct3d_build_view_planes();
}

void gr_direct3d_build_view_planes()
{
    gr_view_far_scaled = gr_view_far * gr_view_zoom;
    gr_view_fade_scaled = gr_view_fade_distance * gr_view_zoom;
    const vector& right = gr_view_axes.rvec;
    const vector& up = gr_view_axes.uvec;
    const vector& forward = gr_view_axes.fvec;
    vector eye = gr_eye_pos;
    vector c = eye + forward;
    float a = gr_view_zoom / gr_view_scale_x, b = gr_view_zoom / gr_view_scale_y;
    vector tl = c - right * a + up * b, tr = c + right * a + up * b;
    vector bl = c - right * a - up * b, br = c + right * a - up * b;
    if (!gr_view_perspective) {
        gr_view_planes[0].set(GR_CLIP_LEFT, -right, tl);
        gr_view_planes[1].set(GR_CLIP_RIGHT, right, tr);
        gr_view_planes[2].set(GR_CLIP_BOTTOM, -up, bl);
        gr_view_planes[3].set(GR_CLIP_TOP, up, tl);
        gr_num_view_planes = 4;
        return;
    }
    gr_view_planes[0].set_from_points(GR_CLIP_LEFT, eye, bl, tl);
    gr_view_planes[1].set_from_points(GR_CLIP_RIGHT, eye, tr, br);
    gr_view_planes[2].set_from_points(GR_CLIP_BOTTOM, eye, br, bl);
    gr_view_planes[3].set_from_points(GR_CLIP_TOP, eye, tl, tr);
    gr_view_planes[4].set(GR_CLIP_BEHIND, -forward, eye);
    gr_num_view_planes = 5;
    if (gr_view_far_on) {
        gr_view_planes[5].set(GR_CLIP_FAR, forward, eye + forward * gr_view_far);
        gr_num_view_planes = 6;
    }
}

void gr_direct3d_clip_view_to_rect(bool full, float x1, float y1, float x2, float y2)
{
    if (full) {
        gr_direct3d_build_view_planes();
        return;
    }
    // A rectangle without area (or not a number) gives no planes through its corners
    // (they would coincide): the view is left as it is.
    if (!(x2 > x1) || !(y2 > y1))
        return;
    // The points where the rays through the rectangle's corners reach the view window.
    ray r;
    vector corner[4];  // top-left, top-right, bottom-left, bottom-right
    const float xs[4] = { x1, x2, x1, x2 }, ys[4] = { y1, y1, y2, y2 };
    for (int i = 0; i < 4; i++) {
        gr_screen_to_ray(&r, xs[i], ys[i]);
        corner[i] = r.origin + r.direction;
    }
    const vector &tl = corner[0], &tr = corner[1], &bl = corner[2], &br = corner[3];
    if (!gr_view_perspective) {
        // Parallel rays: the side planes stand along the view axis through the corners.
        const vector& right = gr_view_axes.rvec;
        const vector& up = gr_view_axes.uvec;
        gr_view_planes[0].set(GR_CLIP_LEFT, -right, tl);
        gr_view_planes[1].set(GR_CLIP_RIGHT, right, tr);
        gr_view_planes[2].set(GR_CLIP_BOTTOM, -up, bl);
        gr_view_planes[3].set(GR_CLIP_TOP, up, tl);
        return;
    }
    const vector eye = gr_eye_pos;
    gr_view_planes[0].set_from_points(GR_CLIP_LEFT, eye, bl, tl);
    gr_view_planes[1].set_from_points(GR_CLIP_RIGHT, eye, tr, br);
    gr_view_planes[2].set_from_points(GR_CLIP_BOTTOM, eye, br, bl);
    gr_view_planes[3].set_from_points(GR_CLIP_TOP, eye, tl, tr);
}

void gr_direct3d_push_instance(const vector* position, const matrix* orientation)
{
    if (gr_instance_depth >= GR_MAX_INSTANCES)
        return;
    gr_instance_stack[gr_instance_depth] =
        gr_instance_frame{ gr_eye_matrix, gr_eye_pos, gr_instance_matrix, gr_instance_pos };
    gr_instance_depth++;
    const matrix& o = *orientation;
    gr_eye_pos = (gr_eye_pos - *position) * o;
    // Each row of the eye matrix expressed in the instance's frame.
    gr_eye_matrix = matrix{ gr_eye_matrix.rvec * o, gr_eye_matrix.uvec * o, gr_eye_matrix.fvec * o };
    gr_instance_pos = gr_instance_pos + position->rotate_by_transpose(gr_instance_matrix);
    gr_instance_matrix = matrix{ o.rvec.rotate_by_transpose(gr_instance_matrix),
                                 o.uvec.rotate_by_transpose(gr_instance_matrix),
                                 o.fvec.rotate_by_transpose(gr_instance_matrix) };
}

void gr_direct3d_pop_instance()
{
    if (gr_instance_depth <= 0)
        return;
    gr_instance_depth--;
    const gr_instance_frame& f = gr_instance_stack[gr_instance_depth];
    gr_eye_matrix = f.eye_matrix;
    gr_eye_pos = f.eye_pos;
    gr_instance_matrix = f.instance_matrix;
    gr_instance_pos = f.instance_pos;
}

uint8_t gr_direct3d_clip_code(gr_vertex* v)
{
    const vector& p = v->position;
    uint8_t codes = 0;
    if (p.x > p.z)
        codes |= GR_CLIP_RIGHT;
    if (p.y > p.z)
        codes |= GR_CLIP_TOP;
    if (p.x < -p.z)
        codes |= GR_CLIP_LEFT;
    if (p.y < -p.z)
        codes |= GR_CLIP_BOTTOM;
    if (gr_view_perspective) {
        if (p.z <= 0.0f)
            codes |= GR_CLIP_BEHIND;
        if (gr_view_far_on && p.z > gr_view_far_scaled)
            codes |= GR_CLIP_FAR;
    }
    v->codes = codes;
    return codes;
}

uint8_t gr_direct3d_project_vertex(gr_vertex* v)
{
    if (v->flags & (GR_VERTEX_PROJECTED | GR_VERTEX_REFUSED))
        return v->flags;
    float z = v->position.z;
    if (gr_direct3d_clamp_projection && z <= 0.0f) {
        v->flags |= GR_VERTEX_REFUSED;
        return v->flags;
    }
    v->flags |= GR_VERTEX_PROJECTED;
    float w = z == 0.0f ? 3.4028235e38f : 1.0f / z;
    float nx = w * v->position.x + 1.0f, ny = 1.0f - w * v->position.y;
    if (gr_direct3d_clamp_projection) {
        gr_clamp_float(&nx, 0.0f, 2.0f);
        gr_clamp_float(&ny, 0.0f, 2.0f);
    }
    v->sx = gr_view_half_w * nx + static_cast<float>(gr_display.clip_x);
    v->sy = gr_view_half_h * ny + static_cast<float>(gr_display.clip_y);
    float k = gr_project_depth_offset;
    v->w = (k != 0.0f && z > 20.0f * k) ? 1.0f / (z - k) : w;
    return v->flags;
}

bool gr_direct3d_is_facing(const plane* p)
{
    if (gr_view_perspective)
        return p->distance(gr_eye_pos) > 0.0f;
    return gr_eye_matrix.fvec.dot(p->normal) <= 0.0f;
}

bool gr_direct3d_is_point_facing(const vector* normal, const vector* point)
{
    if (gr_view_perspective)
        return (gr_eye_pos - *point).dot(*normal) > 0.0f;
    return gr_eye_matrix.fvec.dot(*normal) <= 0.0f;
}

float gr_direct3d_lod_distance(const vector* position)
{
    return vector_distance(*position, gr_view_pos) * gr_view_zoom / gr_view_scale_x;
}

void gr_direct3d_set_gamma(float gamma)
{
    (void)gamma;
    if (!gr_direct3d_up)
        return;
    D3DGAMMARAMP ramp;
    for (int i = 0; i < 256; i++) {
        uint16_t v = static_cast<uint16_t>((gr_gamma_ramp[i] & 0xFFFF) * 256);
        ramp.red[i] = ramp.green[i] = ramp.blue[i] = v;
    }
    gr_direct3d_device->SetGammaRamp(0, &ramp);
}

void gr_direct3d_set_mip_filter(int n)
{
    if (!gr_direct3d_up)
        return;
    if (n == 0)
        set_tss(0, D3DTSS_MIPFILTER, D3DTEXF_POINT);
    else if (n == 1)
        set_tss(0, D3DTSS_MIPFILTER, D3DTEXF_LINEAR);
}

// Filtering toggles (console handlers) -----------------------------------------------------

uint8_t gr_direct3d_trilinear = 0;
uint8_t gr_direct3d_detail_textures = 1;

void gr_direct3d_toggle_trilinear()
{
    if (!console_run)
        return;
    gr_direct3d_trilinear = gr_direct3d_trilinear ? 0 : 1;
    // The switch is kept without a device; the stage state is set once one is up.
    if (gr_direct3d_up)
        set_tss(0, D3DTSS_MIPFILTER, gr_direct3d_trilinear ? D3DTEXF_LINEAR : D3DTEXF_POINT);
    console_output(gr_direct3d_trilinear ? "Trilinear filtering enabled." : "Trilinear filtering disabled.", nullptr);
}

void gr_direct3d_toggle_detail_textures()
{
    if (!console_run)
        return;
    gr_direct3d_detail_textures = gr_direct3d_detail_textures ? 0 : 1;
    if (gr_direct3d_up) {
        set_tss(1, D3DTSS_MIPFILTER, gr_direct3d_detail_textures ? D3DTEXF_LINEAR : D3DTEXF_NONE);
        set_tss(1, D3DTSS_MIPMAPLODBIAS, gr_direct3d_float_bits(gr_direct3d_detail_textures ? -1.5f : 0.0f));
    }
    console_output(gr_direct3d_detail_textures ? "Detail textures enabled." : "Detail textures disabled.", nullptr);
}

// Installation ----------------------------------------------------------------------------

namespace {

void backend_clear_depth()
{
    gr_direct3d_clear_depth();
}

bool backend_lock(int bitmap, int section, gr_lock_info* lock)
{
    return gr_direct3d_lock(bitmap, section, lock);
}

const gr_backend g_backend = {
    gr_direct3d_start,
    gr_direct3d_shutdown,
    gr_direct3d_window_resized,
    gr_direct3d_present,
    gr_direct3d_clear_screen,
    backend_clear_depth,
    gr_direct3d_set_viewport,
    gr_direct3d_color_changed,
    gr_direct3d_set_gamma,
    gr_direct3d_set_fog,
    gr_direct3d_set_mip_filter,
    gr_direct3d_mode_supported,
    gr_direct3d_preload_bitmap,
    gr_direct3d_bitmap_changed,
    gr_direct3d_hold_textures,
    gr_direct3d_release_textures,
    gr_direct3d_pin_texture,
    gr_direct3d_unpin_texture,
    backend_lock,
    gr_direct3d_unlock,
    gr_direct3d_get_texel,
    gr_direct3d_read_screen,
    gr_direct3d_batch_flush,
    gr_direct3d_tile_count,
    gr_direct3d_draw_bitmap,
    gr_direct3d_draw_line_2d,
    gr_direct3d_draw_polygon,
    gr_direct3d_setup_view,
    gr_direct3d_build_view_planes,
    gr_direct3d_clip_view_to_rect,
    gr_direct3d_push_instance,
    gr_direct3d_pop_instance,
    gr_direct3d_clip_code,
    gr_direct3d_project_vertex,
    gr_direct3d_is_facing,
    gr_direct3d_is_point_facing,
    gr_direct3d_lod_distance,
    gr_direct3d_draw_line_vertices,
    gr_direct3d_draw_vertex_polygon,
    gr_direct3d_draw_poly_3d,
    gr_direct3d_draw_billboard,
    gr_direct3d_draw_billboard_ex,
    gr_direct3d_draw_oriented_sprite,
    gr_direct3d_draw_beam,
    gr_direct3d_draw_cylinder,
    gr_direct3d_draw_cone,
    gr_direct3d_draw_sphere,
    gr_direct3d_draw_arrow,
    gr_direct3d_draw_line_mid_arrow,
    gr_direct3d_draw_quad_3d,
    gr_direct3d_clip_polygon,
    gr_direct3d_clip_free_small,
    gr_direct3d_draw_capped_beam,
    gr_direct3d_draw_capped_beam_near,
    gr_direct3d_draw_tapered_beam,
    gr_direct3d_draw_chain,
    gr_direct3d_mode_available,
    gr_direct3d_bump_supported,
    gr_direct3d_set_bump_matrix,
    gr_direct3d_rotate_points,
    gr_direct3d_rotate_vector,
    gr_direct3d_project_point,
    gr_direct3d_render_fx_mesh,
    gr_direct3d_render_fx_mesh_billboards,
    gr_direct3d_render_fx_billboard,
    gr_direct3d_render_particle,
};

} // namespace

void gr_direct3d_install()
{
    gr_install_backend(&g_backend);
    gr_direct3d_install_level_calls();
}

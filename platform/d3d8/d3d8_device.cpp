// The device objects of the stand-in: the runtime object, the device, textures,
// surfaces and the two buffers, with the contract checks of every call.
#include "platform/d3d8/d3d8_internal.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

d3d8_settings g_settings;
// False until the first call of d3d8_get_settings, which fills g_settings; d3d8_reset_settings
// turns it false again to force a reload.
bool g_settings_ready = false;
int g_contract_errors = 0;
std::string g_last_contract_error;
std::vector<std::string> g_call_log;
// The one live device: its back buffer is what the tests and screenshots read.
IDirect3DDevice8* g_live_device = nullptr;

// Starts from an empty struct, so what is not set here keeps the default of its type. The text
// settings are applied on top of these values and may lower or extend the caps.
void default_settings(d3d8_settings* s)
{
    *s = d3d8_settings{};
    D3DADAPTER_IDENTIFIER8& id = s->identifier;
    std::snprintf(id.Driver, sizeof id.Driver, "%s", "tarnsoft.dll");
    std::snprintf(id.Description, sizeof id.Description, "%s", "Tarnhold software rasteriser");
    // Two 32-bit halves of two 16-bit parts each, which read from the top as 1, 2, 3 and 4.
    id.DriverVersion = (static_cast<int64_t>(0x00010002) << 32) | 0x00030004;
    id.VendorId = 0x7A70;
    id.DeviceId = 0x0001;
    id.SubSysId = 0;
    id.Revision = 1;
    D3DCAPS8& c = s->caps;
    c.DeviceType = D3DDEVTYPE_HAL;
    c.DevCaps = 0;
    c.RasterCaps = D3DPRASTERCAPS_FOGVERTEX;
    c.SrcBlendCaps = 0x3FFF;
    c.DestBlendCaps = 0x3FFF;
    c.TextureCaps = D3DPTEXTURECAPS_MIPMAP;
    c.TextureOpCaps = D3DTEXOPCAPS_DISABLE | D3DTEXOPCAPS_SELECTARG1 | D3DTEXOPCAPS_SELECTARG2 |
                      D3DTEXOPCAPS_MODULATE | D3DTEXOPCAPS_MODULATE2X | D3DTEXOPCAPS_ADD | D3DTEXOPCAPS_ADDSIGNED;
    c.MaxTextureWidth = 2048;
    c.MaxTextureHeight = 2048;
    c.GuardBandLeft = -8192.0f;
    c.GuardBandTop = -8192.0f;
    c.GuardBandRight = 8192.0f;
    c.GuardBandBottom = 8192.0f;
    c.MaxTextureBlendStages = 4;
    c.MaxSimultaneousTextures = 2;
}

// Ignores case and returns D3DFMT_UNKNOWN for a name outside the table, which
// d3d8_settings_from_text turns into a failed parse.
D3DFORMAT format_by_name(const char* name)
{
    static const struct {
        const char* name;
        D3DFORMAT format;
    } names[] = {
        { "R5G6B5", D3DFMT_R5G6B5 },     { "X1R5G5B5", D3DFMT_X1R5G5B5 }, { "A1R5G5B5", D3DFMT_A1R5G5B5 },
        { "A4R4G4B4", D3DFMT_A4R4G4B4 }, { "A8R3G3B2", D3DFMT_A8R3G3B2 }, { "X4R4G4B4", D3DFMT_X4R4G4B4 },
        { "A8R8G8B8", D3DFMT_A8R8G8B8 }, { "X8R8G8B8", D3DFMT_X8R8G8B8 },
    };
    for (const auto& n : names) {
        if (strcasecmp(n.name, name) == 0)
            return n.format;
    }
    return D3DFMT_UNKNOWN;
}

// A format counts as a colour format when d3d8_format_bytes knows its pixel size, so a format
// added there is accepted here as well.
bool is_colour_format(D3DFORMAT f)
{
    return d3d8_format_bytes(f) != 0;
}

// The back-buffer layouts that the rasteriser reads and writes.
bool drawable_back_buffer(D3DFORMAT f)
{
    return f == D3DFMT_R5G6B5 || f == D3DFMT_X1R5G5B5 || f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8;
}

// Clearing the lowest set bit leaves zero for a power of two: 8 & 7 is 0, while 6 & 5 is 4. Zero
// would pass that test and is excluded first.
bool is_pow2(uint32_t v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

// Makes a zeroed surface whose rows follow each other without padding, so 256 pixels of two bytes
// give a pitch of 512. The fresh generation tells it apart from any earlier surface at the same
// address.
IDirect3DSurface8* new_surface(IDirect3DDevice8* device, D3DFORMAT format, uint32_t w, uint32_t h)
{
    auto* s = new IDirect3DSurface8;
    s->format = format;
    s->width = w;
    s->height = h;
    s->pitch = static_cast<int32_t>(w) * d3d8_format_bytes(format);
    s->pixels.assign(static_cast<size_t>(s->pitch) * h, 0);
    s->generation = d3d8_next_generation();
    s->device = device;
    return s;
}

// Builds the back buffer and depth buffer for the present parameters.
void make_back_buffer(d3d8_device_state* s, HWND window)
{
    uint32_t w = s->params.BackBufferWidth;
    uint32_t h = s->params.BackBufferHeight;
    const d3d8_settings& set = d3d8_get_settings();
    // One missing dimension discards both: 800 by 0 with a 640 by 480 window gives 640 by 480, not
    // 800 by 480. Without a window of positive size the desktop mode decides.
    if (w == 0 || h == 0) {
        const d3d8_window* win = static_cast<const d3d8_window*>(window ? window : s->params.hDeviceWindow);
        if (win && win->width > 0 && win->height > 0) {
            w = win->width;
            h = win->height;
        } else {
            w = set.desktop.Width;
            h = set.desktop.Height;
        }
    }
    D3DFORMAT f = s->params.BackBufferFormat;
    if (!is_colour_format(f))
        f = set.desktop.Format;
    // Drops the device's own reference. A caller that still holds one from GetBackBuffer keeps the
    // old surface alive, but the device no longer draws into it.
    if (s->back_buffer) {
        s->back_buffer->owned_by_parent = false;
        s->back_buffer->Release();
    }
    s->back_buffer = new_surface(nullptr, f, w, h);
    s->back_buffer->owned_by_parent = true;
    s->width = w;
    s->height = h;
    // One float for each pixel, row by row, in step with s->width and s->height, which
    // d3d8_depth_at relies on. The viewport is set back to the whole target because the old one
    // may not fit the new size.
    s->depth.assign(static_cast<size_t>(w) * h, 0.0f);
    s->viewport = D3DVIEWPORT8{ 0, 0, w, h, 0.0f, 1.0f };
}

} // namespace

// Settings and reports ---------------------------------------------------------------

d3d8_settings& d3d8_get_settings()
{
    if (!g_settings_ready) {
        g_settings_ready = true;
        default_settings(&g_settings);
        if (const char* env = std::getenv("TARN_D3D8")) {
            if (!d3d8_settings_from_text(&g_settings, env))
                std::fprintf(stderr, "TARN_D3D8: unknown setting in \"%s\"\n", env);
        }
    }
    return g_settings;
}

// Drops changes made through the reference and reads the environment again at once. The settings
// object stays the same one, so references to it remain valid but show the new values.
void d3d8_reset_settings()
{
    g_settings_ready = false;
    d3d8_get_settings();
}

// Applies a comma-separated list of key or key=value items in order, on top of what s already
// holds. It returns false at the first unknown key, leaving the items before it applied and those
// after it unread. Null text counts as an empty list.
bool d3d8_settings_from_text(d3d8_settings* s, const char* text)
{
    std::string all(text ? text : "");
    size_t pos = 0;
    // For "lose=3,record" the first comma is at 6, so the item is "lose=3" and pos becomes 7. The
    // next search finds no comma, takes "record" up to the end at 13, and pos 14 ends the loop.
    // Doubled or trailing commas yield empty items, which are skipped.
    while (pos <= all.size()) {
        size_t comma = all.find(',', pos);
        if (comma == std::string::npos)
            comma = all.size();
        std::string item = all.substr(pos, comma - pos);
        pos = comma + 1;
        if (item.empty())
            continue;
        std::string key = item, value;
        size_t eq = item.find('=');
        if (eq != std::string::npos) {
            key = item.substr(0, eq);
            value = item.substr(eq + 1);
        }
        // Base 0 accepts decimal, 0x for hexadecimal and a leading 0 for octal, so 0x10 is 16 and
        // 010 is 8. A missing or non-numeric value gives 0. Switch-like keys do not look at the
        // value, so "record=0" still turns recording on.
        unsigned long number = std::strtoul(value.c_str(), nullptr, 0);
        if (key == "missing")
            s->runtime_missing = true;
        else if (key == "no_library")
            s->library_missing = true;
        else if (key == "no_entry")
            s->entry_missing = true;
        else if (key == "fail_create")
            s->fail_create_device = true;
        else if (key == "fail_vertex_buffer")
            s->fail_vertex_buffer = true;
        else if (key == "fail_index_buffer")
            s->fail_index_buffer = true;
        else if (key == "lose")
            s->lose_after_presents = static_cast<int>(number);
        else if (key == "lost_frames")
            s->lost_frames = static_cast<int>(number);
        else if (key == "vendor")
            s->identifier.VendorId = static_cast<uint32_t>(number);
        else if (key == "device")
            s->identifier.DeviceId = static_cast<uint32_t>(number);
        else if (key == "description")
            std::snprintf(s->identifier.Description, sizeof s->identifier.Description, "%s", value.c_str());
        else if (key == "driver")
            std::snprintf(s->identifier.Driver, sizeof s->identifier.Driver, "%s", value.c_str());
        else if (key == "max_texture")
            s->caps.MaxTextureWidth = s->caps.MaxTextureHeight = static_cast<uint32_t>(number);
        else if (key == "pow2")
            s->caps.TextureCaps |= D3DPTEXTURECAPS_POW2;
        else if (key == "square")
            s->caps.TextureCaps |= D3DPTEXTURECAPS_SQUAREONLY;
        else if (key == "no_modulate2x")
            s->caps.TextureOpCaps &= ~D3DTEXOPCAPS_MODULATE2X;
        else if (key == "single_texture")
            s->caps.MaxSimultaneousTextures = 1;
        else if (key == "no_fog")
            s->caps.RasterCaps &= ~D3DPRASTERCAPS_FOGVERTEX;
        else if (key == "hw_tnl")
            s->caps.DevCaps |= D3DDEVCAPS_HWTRANSFORMANDLIGHT;
        else if (key == "texture_memory")
            s->texture_memory = static_cast<uint32_t>(number);
        else if (key == "refuse" && format_by_name(value.c_str()) != D3DFMT_UNKNOWN)
            s->refused_formats.push_back(format_by_name(value.c_str()));
        else if (key == "desktop16")
            s->desktop.Format = D3DFMT_R5G6B5;
        else if (key == "record")
            s->record_calls = true;
        else if (key == "capture")
            s->capture = true;
        else if (key == "strict")
            s->strict = true;
        else
            return false;
    }
    return true;
}

// Counts the breach and keeps its text, cut to 511 characters. In strict mode the process ends
// here with status 70; otherwise control returns, so the caller must still give back its own error
// code.
void d3d8_contract_error(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_contract_errors++;
    g_last_contract_error = text;
    if (d3d8_get_settings().strict) {
        std::fprintf(stderr, "d3d8 contract broken: %s\n", text);
        std::exit(70);
    }
}

bool d3d8_recording()
{
    return d3d8_get_settings().record_calls;
}

// Checks the setting before formatting, so a run without recording pays little for the calls.
// Lines are cut to 255 characters and pile up until d3d8_clear_call_log.
void d3d8_log(const char* format, ...)
{
    if (!d3d8_recording())
        return;
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_call_log.emplace_back(text);
}

int d3d8_contract_errors()
{
    return g_contract_errors;
}

const std::string& d3d8_last_contract_error()
{
    return g_last_contract_error;
}

// Resets the count and the text together, so a test can check one step on its own. The strict
// setting is left as it is.
void d3d8_clear_contract_errors()
{
    g_contract_errors = 0;
    g_last_contract_error.clear();
}

const std::vector<std::string>& d3d8_call_log()
{
    return g_call_log;
}

void d3d8_clear_call_log()
{
    g_call_log.clear();
}

// Read from the live device's state, so the count is gone once the device is released and must be
// fetched before that.
int d3d8_draw_calls()
{
    return g_live_device ? g_live_device->state->draw_calls : 0;
}

uint64_t d3d8_pixels_drawn()
{
    return g_live_device ? g_live_device->state->pixels : 0;
}

// Hands out a borrowed pointer without AddRef, unlike GetBackBuffer on the device. The caller must
// not release it, and should fetch it again after a Reset, which replaces the surface.
IDirect3DSurface8* d3d8_back_buffer()
{
    return g_live_device ? g_live_device->state->back_buffer : nullptr;
}

// Points into the device state, so it follows later SetGammaRamp calls and must not be kept past
// the release of the device.
const D3DGAMMARAMP* d3d8_gamma_ramp()
{
    return g_live_device ? &g_live_device->state->gamma : nullptr;
}

// A missing device or a point outside the target gives 0, which is also the value a new depth
// buffer starts with, so the result alone does not tell these cases apart.
float d3d8_depth_at(int x, int y)
{
    if (!g_live_device)
        return 0.0f;
    d3d8_device_state* s = g_live_device->state;
    if (x < 0 || y < 0 || static_cast<uint32_t>(x) >= s->width || static_cast<uint32_t>(y) >= s->height)
        return 0.0f;
    // Row-major lookup: with a width of 640, the point 3,2 is element 2 * 640 + 3 = 1283.
    return s->depth[static_cast<size_t>(y) * s->width + static_cast<size_t>(x)];
}

// Gives the bytes of one pixel, and 0 for a format that is not listed. Callers use that 0 as the
// mark of an unsupported format, so a new format must not be listed before the code that reads its
// pixels can handle it.
int d3d8_format_bytes(D3DFORMAT format)
{
    switch (format) {
    case D3DFMT_R8G8B8:
        return 3;
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        return 4;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_A8R3G3B2:
    case D3DFMT_X4R4G4B4:
        return 2;
    default:
        return 0;
    }
}

const char* d3d8_result_text(HRESULT code)
{
    switch (code) {
    case D3D_OK:
        return "No error.";
    case E_FAIL:
        return "Generic failure.";
    case E_NOTIMPL:
        return "Action not supported.";
    case E_INVALIDARG:
        return "One or more of the parameters passed to the function are incorrect.";
    case E_OUTOFMEMORY:
        return "Not enough memory to complete the call.";
    case D3DERR_INVALIDCALL:
        return "The call is not valid in the device's present state.";
    case D3DERR_NOTAVAILABLE:
        return "The device does not support the queried technique.";
    case D3DERR_OUTOFVIDEOMEMORY:
        return "Not enough display memory to perform the operation.";
    case D3DERR_DEVICELOST:
        return "The device is lost and cannot be restored yet.";
    case D3DERR_DEVICENOTRESET:
        return "The device is lost but can be reset.";
    case D3DERR_WRONGTEXTUREFORMAT:
        return "The pixel format of the texture surface is not valid.";
    default:
        return "Unrecognized error value.";
    }
}

// Runtime object ------------------------------------------------------------------

IDirect3D8* Direct3DCreate8(uint32_t sdk_version)
{
    if (sdk_version != D3D_SDK_VERSION || d3d8_get_settings().runtime_missing)
        return nullptr;
    return new IDirect3D8;
}

// Serves only as a handle: d3d8_runtime_entry checks it for null and reads nothing from it.
struct d3d8_runtime {
    int unused = 0;
};

// First of three steps: load the library, look up the entry, call the entry. Each step has its own
// failure setting, library_missing, entry_missing and runtime_missing, so a test can stop the
// start-up at any one of them. The returned object is static and must not be deleted.
d3d8_runtime* d3d8_load_runtime(const char* name)
{
    static d3d8_runtime runtime;
    if (!name || strcasecmp(name, "d3d8.dll") != 0 || d3d8_get_settings().library_missing)
        return nullptr;
    return &runtime;
}

d3d8_create_function d3d8_runtime_entry(d3d8_runtime* runtime, const char* name)
{
    // The entry name is compared with its case, as exported names are on Windows, while the
    // library name above is not.
    if (!runtime || !name || std::strcmp(name, "Direct3DCreate8") != 0 || d3d8_get_settings().entry_missing)
        return nullptr;
    return Direct3DCreate8;
}

uint32_t IDirect3D8::GetAdapterCount()
{
    return 1;
}

HRESULT IDirect3D8::GetAdapterDisplayMode(uint32_t adapter, D3DDISPLAYMODE* mode)
{
    if (adapter != 0 || !mode)
        return D3DERR_INVALIDCALL;
    *mode = d3d8_get_settings().desktop;
    return D3D_OK;
}

HRESULT IDirect3D8::GetAdapterIdentifier(uint32_t adapter, uint32_t flags, D3DADAPTER_IDENTIFIER8* id)
{
    (void)flags;
    if (adapter != 0 || !id)
        return D3DERR_INVALIDCALL;
    *id = d3d8_get_settings().identifier;
    return D3D_OK;
}

HRESULT IDirect3D8::GetDeviceCaps(uint32_t adapter, D3DDEVTYPE type, D3DCAPS8* caps)
{
    if (adapter != 0 || type != D3DDEVTYPE_HAL || !caps)
        return D3DERR_INVALIDCALL;
    *caps = d3d8_get_settings().caps;
    // Stamped after the copy, because the shared settings describe the caps and not the adapter
    // that was asked for.
    caps->AdapterOrdinal = adapter;
    return D3D_OK;
}

// Answers for textures alone; another resource type is an invalid call and not an unavailable
// format. The refused list is consulted at each query, so a format refused by the settings is
// reported here and also rejected by CreateTexture.
HRESULT IDirect3D8::CheckDeviceFormat(uint32_t adapter, D3DDEVTYPE type, D3DFORMAT adapter_format, uint32_t usage,
                                      D3DRESOURCETYPE rtype, D3DFORMAT format)
{
    (void)adapter_format;
    (void)usage;
    if (adapter != 0 || type != D3DDEVTYPE_HAL || rtype != D3DRTYPE_TEXTURE)
        return D3DERR_INVALIDCALL;
    const std::vector<D3DFORMAT>& refused = d3d8_get_settings().refused_formats;
    if (!is_colour_format(format) || format == D3DFMT_R8G8B8 ||
        std::find(refused.begin(), refused.end(), format) != refused.end())
        return D3DERR_NOTAVAILABLE;
    return D3D_OK;
}

// Allows one live device at a time, because the report functions above read through g_live_device.
// On success the caller owns the reference in *out; once the arguments are accepted, *out is null
// on every failure.
HRESULT IDirect3D8::CreateDevice(uint32_t adapter, D3DDEVTYPE type, HWND window, uint32_t flags,
                                 D3DPRESENT_PARAMETERS* params, IDirect3DDevice8** out)
{
    (void)flags;
    if (!out || !params || adapter != 0 || type != D3DDEVTYPE_HAL)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    // Tested before anything is allocated, so the simulated failure leaves nothing to undo.
    if (d3d8_get_settings().fail_create_device)
        return D3DERR_NOTAVAILABLE;
    if (g_live_device) {
        d3d8_contract_error("a second device while one is alive");
        return D3DERR_INVALIDCALL;
    }
    if (!drawable_back_buffer(params->BackBufferFormat))
        return D3DERR_INVALIDCALL;
    auto* device = new IDirect3DDevice8;
    device->state = new d3d8_device_state;
    device->state->params = *params;
    make_back_buffer(device->state, window);
    d3d8_default_states(device->state);
    for (int i = 0; i < 256; i++) {
        // Builds the identity ramp: 257 spreads 0..255 over the full 16 bits, since 255 * 257 is
        // 65535 and 128 * 257 is 32896.
        uint16_t v = static_cast<uint16_t>(i * 257);
        device->state->gamma.red[i] = device->state->gamma.green[i] = device->state->gamma.blue[i] = v;
    }
    g_live_device = device;

    d3d8_log("CreateDevice %ux%u format %d", device->state->width, device->state->height,
             static_cast<int>(device->state->back_buffer->format));
    *out = device;
    return D3D_OK;
}

uint32_t IDirect3D8::AddRef()
{
    return ++refs;
}

uint32_t IDirect3D8::Release()
{
    // The count is copied first because the member is gone after the delete. The other Release
    // methods follow the same pattern.
    uint32_t left = --refs;
    if (left == 0)
        delete this;
    return left;
}

// Surfaces and textures -------------------------------------------------------------

HRESULT IDirect3DSurface8::GetDesc(D3DSURFACE_DESC* desc)
{
    if (!desc)
        return D3DERR_INVALIDCALL;
    *desc = D3DSURFACE_DESC{ format, D3DRTYPE_SURFACE, 0, D3DPOOL_MANAGED, static_cast<uint32_t>(pixels.size()),
                             width, height };
    return D3D_OK;
}

// Gives direct access to the surface's own pixels, with no copy made. The pitch stays that of the
// whole surface even for a partial lock, so the caller steps rows by out->Pitch and not by the
// width of the rectangle.
HRESULT IDirect3DSurface8::LockRect(D3DLOCKED_RECT* out, const RECT* rect, uint32_t flags)
{
    (void)flags;
    if (!out)
        return D3DERR_INVALIDCALL;
    if (locked) {
        d3d8_contract_error("surface locked twice");
        return D3DERR_INVALIDCALL;
    }
    size_t offset = 0;
    if (rect) {
        // Right and bottom are exclusive: on a surface 64 wide, right may be 64. The signs are
        // tested first so that the casts to unsigned cannot turn a negative edge into a huge one.
        if (rect->left < 0 || rect->top < 0 || rect->right <= rect->left || rect->bottom <= rect->top ||
            static_cast<uint32_t>(rect->right) > width || static_cast<uint32_t>(rect->bottom) > height) {
            d3d8_contract_error("lock rectangle %d,%d-%d,%d outside a %ux%u surface", rect->left, rect->top,
                                rect->right, rect->bottom, width, height);
            return D3DERR_INVALIDCALL;
        }
        // With a pitch of 512 and two bytes a pixel, left 4 and top 2 give 2 * 512 + 4 * 2 = 1032.
        offset = static_cast<size_t>(rect->top) * static_cast<size_t>(pitch) +
                 static_cast<size_t>(rect->left) * static_cast<size_t>(d3d8_format_bytes(format));
    }
    locked = true;
    decoded_valid = false;  // the caller may write
    // Changed at the lock and not at the unlock. That is enough for the capture, because a draw is
    // refused while a bound texture has a locked level.
    generation = d3d8_next_generation();
    out->Pitch = pitch;
    out->pBits = pixels.data() + offset;
    return D3D_OK;
}

HRESULT IDirect3DSurface8::UnlockRect()
{
    if (!locked) {
        d3d8_contract_error("surface unlocked while not locked");
        return D3DERR_INVALIDCALL;
    }
    locked = false;
    return D3D_OK;
}

uint32_t IDirect3DSurface8::AddRef()
{
    return ++refs;
}

uint32_t IDirect3DSurface8::Release()
{
    uint32_t left = --refs;
    if (left == 0)
        delete this;
    return left;
}

// Lets the draw check a bound texture as a whole: one locked level is enough to refuse the draw,
// whichever level would be sampled.
bool IDirect3DTexture8::any_locked() const
{
    for (const IDirect3DSurface8* s : levels) {
        if (s->locked)
            return true;
    }
    return false;
}

uint32_t IDirect3DTexture8::GetLevelCount()
{
    return static_cast<uint32_t>(levels.size());
}

HRESULT IDirect3DTexture8::GetLevelDesc(uint32_t level, D3DSURFACE_DESC* desc)
{
    if (level >= levels.size())
        return D3DERR_INVALIDCALL;
    return levels[level]->GetDesc(desc);
}

// The lock state is kept in each level's surface, so different levels may be locked at the same
// time, and each needs its own UnlockRect.
HRESULT IDirect3DTexture8::LockRect(uint32_t level, D3DLOCKED_RECT* out, const RECT* rect, uint32_t flags)
{
    if (level >= levels.size())
        return D3DERR_INVALIDCALL;
    return levels[level]->LockRect(out, rect, flags);
}

HRESULT IDirect3DTexture8::UnlockRect(uint32_t level)
{
    if (level >= levels.size())
        return D3DERR_INVALIDCALL;
    return levels[level]->UnlockRect();
}

uint32_t IDirect3DTexture8::AddRef()
{
    return ++refs;
}

uint32_t IDirect3DTexture8::Release()
{
    uint32_t left = --refs;
    if (left == 0) {
        // A texture counts as one live resource however many levels it has, matching the single
        // increment in CreateTexture.
        if (device && device->state)
            device->state->live_resources--;
        // The levels are deleted outright, not released, so the texture alone decides how long
        // they live.
        for (IDirect3DSurface8* s : levels)
            delete s;
        delete this;
    }
    return left;
}

// Buffers ------------------------------------------------------------------------

HRESULT d3d8_buffer::Lock(uint32_t offset, uint32_t size, uint8_t** data, uint32_t flags)
{
    if (!data)
        return D3DERR_INVALIDCALL;
    if (locked) {
        d3d8_contract_error("%s buffer locked twice", is_index ? "index" : "vertex");
        return D3DERR_INVALIDCALL;
    }
    // Size 0 means the rest of the buffer: 100 bytes locked at 40 give 60. An offset of 120 is
    // clamped to a size of 0 here and then refused by the next check, since 120 is past 100.
    if (size == 0)
        size = static_cast<uint32_t>(bytes.size()) - std::min<uint32_t>(offset, static_cast<uint32_t>(bytes.size()));
    // Added in 64 bits, so a large offset plus size cannot wrap round and pass.
    if (static_cast<uint64_t>(offset) + size > bytes.size()) {
        d3d8_contract_error("%s buffer lock of %u bytes at %u past its %zu bytes", is_index ? "index" : "vertex", size,
                            offset, bytes.size());
        return D3DERR_INVALIDCALL;
    }
    if ((flags & (D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE)) && !(usage & D3DUSAGE_DYNAMIC)) {
        d3d8_contract_error("discard or no-overwrite lock of a static buffer");
        return D3DERR_INVALIDCALL;
    }
    // drawn_end is the end of the highest bytes drawn since the last discard. A discard sets it to
    // 0 and opens the whole buffer again; a no-overwrite lock must start at or after it. With 24
    // bytes drawn, offset 24 is accepted and 20 is refused.
    if (flags & D3DLOCK_DISCARD) {
        drawn_end = 0;
    } else if ((flags & D3DLOCK_NOOVERWRITE) && offset < drawn_end) {
        d3d8_contract_error("no-overwrite lock of %s bytes %u.. under the %u bytes drawn since the last discard",
                            is_index ? "index" : "vertex", offset, drawn_end);
        return D3DERR_INVALIDCALL;
    }
    locked = true;
    *data = bytes.data() + offset;
    return D3D_OK;
}

HRESULT d3d8_buffer::Unlock()
{
    if (!locked) {
        d3d8_contract_error("%s buffer unlocked while not locked", is_index ? "index" : "vertex");
        return D3DERR_INVALIDCALL;
    }
    locked = false;
    return D3D_OK;
}

uint32_t d3d8_buffer::AddRef()
{
    return ++refs;
}

uint32_t d3d8_buffer::Release()
{
    uint32_t left = --refs;
    if (left == 0) {
        if (device && device->state)
            device->state->live_resources--;
        // The object is cast back to the type it was created as before the delete; is_index, set
        // by CreateIndexBuffer, tells which one that was.
        if (is_index)
            delete static_cast<IDirect3DIndexBuffer8*>(this);
        else
            delete static_cast<IDirect3DVertexBuffer8*>(this);
    }
    return left;
}

// Device -----------------------------------------------------------------------

HRESULT IDirect3DDevice8::TestCooperativeLevel()
{
    if (!state->lost)
        return D3D_OK;
    if (state->lost_left > 0) {
        state->lost_left--;
        return D3DERR_DEVICELOST;
    }
    return D3DERR_DEVICENOTRESET;
}

uint32_t IDirect3DDevice8::GetAvailableTextureMem()
{
    return d3d8_get_settings().texture_memory;
}

HRESULT IDirect3DDevice8::ResourceManagerDiscardBytes(uint32_t bytes)
{
    d3d8_log("ResourceManagerDiscardBytes %u", bytes);
    return D3D_OK;
}

// All checks come before the first change, so a refused reset leaves the device as it was. A
// successful one replaces the back buffer and depth buffer and sets the states back to their
// defaults, so the caller must set its own again.
HRESULT IDirect3DDevice8::Reset(D3DPRESENT_PARAMETERS* params)
{
    if (!params || !drawable_back_buffer(params->BackBufferFormat))
        return D3DERR_INVALIDCALL;
    // Buffers of the default pool must be released before a reset; managed textures
    // survive it.
    int default_pool = 0;
    // Looks at the buffers bound to the device, so the caller has to unbind a default-pool buffer
    // with SetStreamSource or SetIndices before it resets.
    if (state->stream && state->stream->pool == D3DPOOL_DEFAULT)
        default_pool++;
    if (state->indices && state->indices->pool == D3DPOOL_DEFAULT)
        default_pool++;
    if (default_pool > 0) {
        d3d8_contract_error("reset with %d buffers of the default pool still bound", default_pool);
        return D3DERR_INVALIDCALL;
    }
    if (state->scene_depth != 0) {
        d3d8_contract_error("reset inside a scene");
        return D3DERR_INVALIDCALL;
    }
    d3d8_log("Reset");
    // Stored before make_back_buffer, which reads the size and format from here.
    state->params = *params;
    state->lost = false;
    make_back_buffer(state, params->hDeviceWindow);
    d3d8_default_states(state);
    return D3D_OK;
}

HRESULT IDirect3DDevice8::Present(const RECT* source, const RECT* dest, HWND window, const void* dirty)
{
    (void)source;
    (void)dest;
    (void)window;
    (void)dirty;
    if (state->scene_depth != 0) {
        d3d8_contract_error("present inside a scene");
        return D3DERR_INVALIDCALL;
    }
    d3d8_log("Present");
    if (state->lost)
        return D3DERR_DEVICELOST;
    state->presents++;
    const d3d8_settings& set = d3d8_get_settings();
    // The frame that reaches the limit still succeeds: with a limit of 3 the third Present returns
    // D3D_OK and marks the device lost, and the fourth returns D3DERR_DEVICELOST. Presents on a
    // lost device are not counted, and a limit of 0 turns the simulation off.
    if (set.lose_after_presents > 0 && state->presents == set.lose_after_presents) {
        state->lost = true;
        state->lost_left = set.lost_frames;
    }
    return D3D_OK;
}

HRESULT IDirect3DDevice8::GetBackBuffer(uint32_t index, D3DBACKBUFFER_TYPE type, IDirect3DSurface8** out)
{
    (void)type;
    if (index != 0 || !out)
        return D3DERR_INVALIDCALL;
    // The caller receives a reference of its own and must release it, otherwise the surface
    // outlives the device.
    state->back_buffer->AddRef();
    *out = state->back_buffer;
    return D3D_OK;
}

void IDirect3DDevice8::SetGammaRamp(uint32_t flags, const D3DGAMMARAMP* ramp)
{
    (void)flags;
    if (ramp) {
        state->gamma = *ramp;
        d3d8_log("SetGammaRamp %u %u %u", ramp->red[0], ramp->red[1], ramp->red[255]);
    }
}

// Creates the texture with all its levels zeroed. The limits come from the current settings, so
// tightening the caps affects the next texture and leaves existing ones alone. A refusal here is
// also a contract error, because the caller could have asked for the caps beforehand.
HRESULT IDirect3DDevice8::CreateTexture(uint32_t w, uint32_t h, uint32_t levels, uint32_t usage, D3DFORMAT format,
                                        D3DPOOL pool, IDirect3DTexture8** out)
{
    (void)usage;
    if (!out)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    const D3DCAPS8& caps = d3d8_get_settings().caps;
    const std::vector<D3DFORMAT>& refused = d3d8_get_settings().refused_formats;
    if (w == 0 || h == 0 || w > caps.MaxTextureWidth || h > caps.MaxTextureHeight || d3d8_format_bytes(format) != 2 ||
        std::find(refused.begin(), refused.end(), format) != refused.end()) {
        d3d8_contract_error("texture %ux%u of format %d refused", w, h, static_cast<int>(format));
        return D3DERR_INVALIDCALL;
    }
    // These two rules apply only when their cap bits are set, as the settings keys pow2 and square
    // do.
    if (((caps.TextureCaps & D3DPTEXTURECAPS_POW2) && (!is_pow2(w) || !is_pow2(h))) ||
        ((caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) && w != h)) {
        d3d8_contract_error("texture %ux%u breaks the size rules", w, h);
        return D3DERR_INVALIDCALL;
    }
    // Counts the levels down to 1 by 1, with the shorter side held at 1: 8 by 2 goes on to 4 by 1,
    // 2 by 1 and 1 by 1, so full is 4. A request for 0 levels or for more than that gets the full
    // chain.
    uint32_t full = 1;
    for (uint32_t a = w, b = h; a > 1 || b > 1; a = std::max(1u, a / 2), b = std::max(1u, b / 2))
        full++;
    if (levels == 0 || levels > full)
        levels = full;
    auto* t = new IDirect3DTexture8;
    t->pool = pool;
    t->device = this;
    for (uint32_t i = 0, a = w, b = h; i < levels; i++, a = std::max(1u, a / 2), b = std::max(1u, b / 2)) {
        IDirect3DSurface8* s = new_surface(this, format, a, b);
        s->owned_by_parent = true;
        t->levels.push_back(s);
    }
    state->live_resources++;
    *out = t;
    return D3D_OK;
}

// The buffer starts zeroed, with one reference that belongs to the caller. The simulated failure
// reports a lack of video memory and leaves *out null, without a contract error, since the caller
// has done nothing wrong.
HRESULT IDirect3DDevice8::CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, D3DPOOL pool,
                                             IDirect3DVertexBuffer8** out)
{
    (void)fvf;
    if (!out)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (d3d8_get_settings().fail_vertex_buffer)
        return D3DERR_OUTOFVIDEOMEMORY;
    auto* b = new IDirect3DVertexBuffer8;
    b->bytes.assign(length, 0);
    b->usage = usage;
    b->pool = pool;
    b->device = this;
    state->live_resources++;
    *out = b;
    return D3D_OK;
}

HRESULT IDirect3DDevice8::CreateIndexBuffer(uint32_t length, uint32_t usage, D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DIndexBuffer8** out)
{
    // Draws read indices as pairs of bytes, so 16-bit indices are the one format accepted.
    if (!out || format != D3DFMT_INDEX16)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (d3d8_get_settings().fail_index_buffer)
        return D3DERR_OUTOFVIDEOMEMORY;
    auto* b = new IDirect3DIndexBuffer8;
    b->bytes.assign(length, 0);
    b->usage = usage;
    b->pool = pool;
    b->is_index = true;
    b->device = this;
    state->live_resources++;
    *out = b;
    return D3D_OK;
}

// scene_depth is either 0 or 1, as scenes do not nest. Draws need it at 1, while Present and Reset
// need it at 0.
HRESULT IDirect3DDevice8::BeginScene()
{
    if (state->scene_depth != 0) {
        d3d8_contract_error("scene begun twice");
        return D3DERR_INVALIDCALL;
    }
    state->scene_depth = 1;
    d3d8_log("BeginScene");
    return D3D_OK;
}

HRESULT IDirect3DDevice8::EndScene()
{
    if (state->scene_depth != 1) {
        d3d8_contract_error("scene ended while none is open");
        return D3DERR_INVALIDCALL;
    }
    state->scene_depth = 0;
    d3d8_log("EndScene");
    return D3D_OK;
}

HRESULT IDirect3DDevice8::Clear(uint32_t count, const D3DRECT* rects, uint32_t flags, D3DCOLOR color, float z,
                                uint32_t stencil)
{
    (void)stencil;
    // The count and the pointer must agree: either no rectangles and null, which clears the whole
    // viewport, or a count above 0 with an array.
    if ((count == 0) != (rects == nullptr))
        return D3DERR_INVALIDCALL;
    d3d8_log("Clear %u flags %u color %08X z %g", count, flags, color, static_cast<double>(z));
    // A clear is scissored to the viewport.
    const D3DVIEWPORT8& vp = state->viewport;
    D3DRECT full{ static_cast<int32_t>(vp.X), static_cast<int32_t>(vp.Y), static_cast<int32_t>(vp.X + vp.Width),
                  static_cast<int32_t>(vp.Y + vp.Height) };
    std::vector<D3DRECT> cut;
    if (count == 0)
        cut.push_back(full);
    for (uint32_t i = 0; i < count; i++) {
        D3DRECT r = rects[i];
        // A rectangle wholly outside the viewport ends up inverted: x from 200 to 300 against a
        // viewport of 0 to 100 gives x1 200 and x2 100. It is passed on all the same, so whoever
        // reads the list has to accept empty rectangles.
        r.x1 = std::max(r.x1, full.x1);
        r.y1 = std::max(r.y1, full.y1);
        r.x2 = std::min(r.x2, full.x2);
        r.y2 = std::min(r.y2, full.y2);
        cut.push_back(r);
    }
    for (const D3DRECT& r : cut)
        d3d8_raster_clear(state, r, flags, color, z);
    // The capture receives the cut rectangles, so a replay need not repeat the scissoring.
    if (d3d8_get_settings().capture && this == g_live_device)
        d3d8_capture_clear(state, cut, flags, color, z);
    return D3D_OK;
}

// The matrix is neither stored nor applied; the call leaves a line in the log and succeeds.
HRESULT IDirect3DDevice8::SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix)
{
    if (!matrix)
        return D3DERR_INVALIDCALL;
    d3d8_log("SetTransform %d", static_cast<int>(type));
    return D3D_OK;
}

// Refuses a viewport beyond the target instead of trimming it. Clear relies on this: it takes the
// viewport as its outer bound and does no check against the target itself.
HRESULT IDirect3DDevice8::SetViewport(const D3DVIEWPORT8* vp)
{
    if (!vp || vp->X + vp->Width > state->width || vp->Y + vp->Height > state->height) {
        d3d8_contract_error("viewport outside the back buffer");
        return D3DERR_INVALIDCALL;
    }
    state->viewport = *vp;
    d3d8_log("SetViewport %u %u %u %u", vp->X, vp->Y, vp->Width, vp->Height);
    return D3D_OK;
}

HRESULT IDirect3DDevice8::GetViewport(D3DVIEWPORT8* vp)
{
    if (!vp)
        return D3DERR_INVALIDCALL;
    *vp = state->viewport;
    return D3D_OK;
}

HRESULT IDirect3DDevice8::SetRenderState(D3DRENDERSTATETYPE rs, uint32_t value)
{
    // The state number is used as an array index, so the range test guards the write. The value
    // itself is stored unchecked.
    if (rs < 0 || rs >= D3D8_RENDER_STATE_COUNT)
        return D3DERR_INVALIDCALL;
    state->render_states[rs] = value;
    d3d8_log("SetRenderState %d %u", static_cast<int>(rs), value);
    return D3D_OK;
}

HRESULT IDirect3DDevice8::SetTexture(uint32_t stage, IDirect3DTexture8* texture)
{
    if (stage >= D3D8_MAX_STAGES)
        return D3DERR_INVALIDCALL;
    // The new texture gains its reference before the old one loses its own. In the other order,
    // binding the same texture again could delete it when the device holds the last reference.
    if (texture)
        texture->AddRef();
    if (state->textures[stage])
        state->textures[stage]->Release();
    state->textures[stage] = texture;
    d3d8_log("SetTexture %u %s", stage, texture ? "texture" : "null");
    return D3D_OK;
}

HRESULT IDirect3DDevice8::SetTextureStageState(uint32_t stage, D3DTEXTURESTAGESTATETYPE tss, uint32_t value)
{
    if (stage >= D3D8_MAX_STAGES || tss < 0 || tss >= D3D8_STAGE_STATE_COUNT)
        return D3DERR_INVALIDCALL;
    state->stage_states[stage][tss] = value;
    d3d8_log("SetTextureStageState %u %d %u", stage, static_cast<int>(tss), value);
    return D3D_OK;
}

// The device keeps a reference to the bound buffer, so the caller may release its own while it is
// in use. Null unbinds, and the stride is not checked until the draw.
HRESULT IDirect3DDevice8::SetStreamSource(uint32_t stream, IDirect3DVertexBuffer8* buffer, uint32_t stride)
{
    if (stream != 0)
        return D3DERR_INVALIDCALL;
    if (buffer)
        buffer->AddRef();
    if (state->stream)
        state->stream->Release();
    state->stream = buffer;
    state->stride = stride;
    return D3D_OK;
}

HRESULT IDirect3DDevice8::SetIndices(IDirect3DIndexBuffer8* buffer, uint32_t base_vertex)
{
    if (buffer)
        buffer->AddRef();
    if (state->indices)
        state->indices->Release();
    state->indices = buffer;
    // Added to every index read by a draw, so the same index data can address another part of the
    // vertex buffer.
    state->base_vertex = base_vertex;
    return D3D_OK;
}

// Accepts any format code; a wrong one comes to light in DrawIndexedPrimitive, which compares it
// with D3D8_VERTEX_FVF.
HRESULT IDirect3DDevice8::SetVertexShader(uint32_t fvf)
{
    state->fvf = fvf;
    return D3D_OK;
}

// Checks everything before it touches a pixel: first the device state, then the primitive type,
// then the index range, then each index. The capture and the rasteriser run after that, and the
// capture depends on these checks for its own reads.
HRESULT IDirect3DDevice8::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, uint32_t min_index, uint32_t num_vertices,
                                               uint32_t start_index, uint32_t primitive_count)
{
    d3d8_log("DrawIndexedPrimitive %d %u %u %u %u", static_cast<int>(type), min_index, num_vertices, start_index,
             primitive_count);
    if (state->scene_depth != 1) {
        d3d8_contract_error("draw outside a scene");
        return D3DERR_INVALIDCALL;
    }
    if (!state->stream || !state->indices || state->fvf != D3D8_VERTEX_FVF || state->stride != D3D8_VERTEX_SIZE) {
        d3d8_contract_error("draw without the vertex buffer, the index buffer and the vertex format");
        return D3DERR_INVALIDCALL;
    }
    if (state->stream->locked || state->indices->locked) {
        d3d8_contract_error("draw while a buffer is locked");
        return D3DERR_INVALIDCALL;
    }
    for (int i = 0; i < D3D8_MAX_STAGES; i++) {
        if (state->textures[i] && state->textures[i]->any_locked()) {
            d3d8_contract_error("draw while the texture of stage %d is locked", i);
            return D3DERR_INVALIDCALL;
        }
    }
    uint32_t per = 0;
    if (type == D3DPT_TRIANGLELIST)
        per = 3;
    else if (type == D3DPT_LINELIST)
        per = 2;
    else {
        d3d8_contract_error("primitive type %d is not drawn by this device", static_cast<int>(type));
        return D3DERR_INVALIDCALL;
    }
    // An empty draw succeeds without being counted. It also has to leave before the loop, because
    // the code below assumes at least one index.
    if (primitive_count == 0)
        return D3D_OK;
    // One past the last index read, in 64 bits so that large counts cannot wrap. Two triangles
    // from index 6 end at 12 and need 24 bytes.
    uint64_t end_index = static_cast<uint64_t>(start_index) + static_cast<uint64_t>(primitive_count) * per;
    if (end_index * 2 > state->indices->bytes.size()) {
        d3d8_contract_error("draw reads indices %u..%llu past the index buffer", start_index,
                            static_cast<unsigned long long>(end_index));
        return D3DERR_INVALIDCALL;
    }
    // Whole vertices only: spare bytes at the end of the buffer do not make another one.
    uint64_t vertex_limit = state->stream->bytes.size() / D3D8_VERTEX_SIZE;
    const uint8_t* ib = state->indices->bytes.data();
    uint32_t highest = 0;
    for (uint64_t i = start_index; i < end_index; i++) {
        // Indices are stored low byte first: the bytes 05 01 give 0x0105, which is 261, before the
        // base vertex is added.
        uint32_t index = static_cast<uint32_t>(ib[2 * i] | ib[2 * i + 1] << 8) + state->base_vertex;
        if (index < min_index || index >= static_cast<uint64_t>(min_index) + num_vertices || index >= vertex_limit) {
            d3d8_contract_error("index %u outside the drawn range %u..%u", index, min_index,
                                min_index + num_vertices - 1);
            return D3DERR_INVALIDCALL;
        }
        highest = std::max(highest, index);
    }
    // Records how far the draws have read, for the no-overwrite check in Lock. A highest vertex of
    // 9 marks ten vertices as used, and the maximum keeps an earlier draw that reached further.
    state->stream->drawn_end = std::max(state->stream->drawn_end, (highest + 1) * D3D8_VERTEX_SIZE);
    state->indices->drawn_end = std::max(state->indices->drawn_end, static_cast<uint32_t>(end_index * 2));
    state->draw_calls++;
    // A lost device accepts the draw and shows nothing. Returning this late means that broken
    // calls are still reported and good ones still counted while the device is lost.
    if (state->lost)
        return D3D_OK;
    if (d3d8_get_settings().capture && this == g_live_device)
        d3d8_capture_draw(state, type, min_index, num_vertices, start_index, primitive_count);
    d3d8_raster_draw(state, type, start_index, primitive_count);
    return D3D_OK;
}

uint32_t IDirect3DDevice8::AddRef()
{
    return ++refs;
}

uint32_t IDirect3DDevice8::Release()
{
    uint32_t left = --refs;
    if (left == 0) {
        // The bindings hold references and are dropped first; otherwise a buffer that the caller
        // had already released would be reported as still alive.
        for (int i = 0; i < D3D8_MAX_STAGES; i++) {
            if (state->textures[i])
                state->textures[i]->Release();
        }
        if (state->stream)
            state->stream->Release();
        if (state->indices)
            state->indices->Release();
        // What remains is held by the caller. The back buffer is not part of this count, since
        // make_back_buffer does not raise it.
        if (state->live_resources != 0)
            d3d8_contract_error("device released with %d textures or buffers alive", state->live_resources);
        state->back_buffer->owned_by_parent = false;
        state->back_buffer->Release();
        // Must come after the releases above, because textures and buffers lower live_resources
        // through device->state when they go.
        delete state;
        // Clearing the pointer lets a new device be created and makes the report functions return
        // their empty values.
        if (g_live_device == this)
            g_live_device = nullptr;
        delete this;
    }
    return left;
}

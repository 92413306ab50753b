// A frame captured from our device replayed on the peer: each clear and draw in turn
// with the fixed-function states that the device's states stand for, both texture
// stages as combiner units, and the textures uploaded in their own 16-bit layouts.
#include "platform/d3d8/d3d8.h"
#include "tests/d3d8/gl_peer.h"
#include "tests/d3d8/gl_peer_internal.h"

#include <cstring>

namespace gl_peer {

// A capture made ready for drawing. It holds only a pointer to the capture, so the capture must
// outlive the frame: run and read still take sizes, states and indices from it. The calls vector
// runs parallel to the capture's calls, and the entry of a clear stays empty.
struct prepared_frame {
    const d3d8_capture* capture = nullptr;
    std::vector<GLuint> textures;  // one per captured texture
    GLuint none = 0;               // what a stage without a texture samples: opaque black
    std::vector<vertex_arrays> calls;  // per call: the peer's vertex arrays
    // Deleting the textures needs the peer's context current, so the last shared_ptr to the frame
    // has to go while that context is still there.
    ~prepared_frame()
    {
        if (!textures.empty())
            glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
        if (none)
            glDeleteTextures(1, &none);
    }
};

namespace {

// Fills one level of whichever texture is bound on the active unit. The formats and data pointer
// start out as A1R5G5B5, and each case changes only what differs from that.
void upload_level(D3DFORMAT format, int level, uint32_t w, uint32_t h, const std::vector<uint8_t>& texels)
{
    // Rows of 16-bit texels are packed tightly. A level one texel wide has 2-byte rows, which
    // OpenGL's default alignment of 4 would read as 4 bytes apart.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    GLenum fmt = GL_BGRA, type = GL_UNSIGNED_SHORT_1_5_5_5_REV;
    GLint internal = GL_RGB5_A1;
    std::vector<uint8_t> wide;
    const void* data = texels.data();
    switch (format) {
    case D3DFMT_R5G6B5:
        fmt = GL_RGB;
        type = GL_UNSIGNED_SHORT_5_6_5;
        internal = GL_RGB565;
        break;
    case D3DFMT_X1R5G5B5:
        // An internal format without alpha drops the unused top bit, so the texture samples with
        // an alpha of one whatever that bit holds.
        internal = GL_RGB5;
        break;
    case D3DFMT_A4R4G4B4:
        type = GL_UNSIGNED_SHORT_4_4_4_4_REV;
        internal = GL_RGBA4;
        break;
    case D3DFMT_X4R4G4B4:
        type = GL_UNSIGNED_SHORT_4_4_4_4_REV;
        internal = GL_RGB4;
        break;
    case D3DFMT_A8R3G3B2: {
        // No packed 16-bit layout of this kind: spread each texel over four bytes.
        wide.resize(static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < static_cast<size_t>(w) * h; i++) {
            // The low byte comes first and holds the colour, the high byte the alpha. For 0x80E3
            // the colour byte 0xE3 gives red 7, green 0 and blue 3, widened to 255, 0 and 255,
            // with alpha 128.
            const uint32_t v = static_cast<uint32_t>(texels[2 * i] | texels[2 * i + 1] << 8);
            wide[4 * i] = static_cast<uint8_t>(((v >> 5) & 7) * 255 / 7);
            wide[4 * i + 1] = static_cast<uint8_t>(((v >> 2) & 7) * 255 / 7);
            wide[4 * i + 2] = static_cast<uint8_t>((v & 3) * 85);
            wide[4 * i + 3] = static_cast<uint8_t>(v >> 8);
        }
        fmt = GL_RGBA;
        type = GL_UNSIGNED_BYTE;
        internal = GL_RGBA8;
        data = wide.data();
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        break;
    }
    default:  // A1R5G5B5
        break;
    }
    glTexImage2D(GL_TEXTURE_2D, level, internal, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, fmt, type, data);
}

// The select operations land in the default. GL_REPLACE reads source 0 alone, so set_unit has to
// put the selected argument there.
GLenum combine_of(uint32_t op)
{
    switch (op) {
    case D3DTOP_MODULATE:
    case D3DTOP_MODULATE2X:
        return GL_MODULATE;
    case D3DTOP_ADD:
        return GL_ADD;
    case D3DTOP_ADDSIGNED:
        return GL_ADD_SIGNED;
    default:
        return GL_REPLACE;
    }
}

// Only the low four bits, which name the source, are looked at. On unit 0 GL_PREVIOUS means the
// primary colour, just as the device's current colour at stage 0 is the diffuse.
GLenum source_of(uint32_t arg)
{
    switch (arg & 15) {
    case D3DTA_TEXTURE:
        return GL_TEXTURE;
    case D3DTA_DIFFUSE:
        return GL_PRIMARY_COLOR;
    default:
        return GL_PREVIOUS;
    }
}

// One texture stage as a combiner unit. SELECTARG2 is a replace of the second
// argument; a disabled alpha operation passes the alpha of the unit before.
void set_unit(const prepared_frame& f, int unit, const d3d8_captured_call& c)
{
    const uint32_t* ss = c.stage_states[unit];
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
    // A unit's combiner works only while texturing is enabled on it, so a stage without a texture
    // is enabled too and samples the black one.
    glEnable(GL_TEXTURE_2D);
    const int t = c.textures[unit];
    glBindTexture(GL_TEXTURE_2D, t >= 0 ? f.textures[static_cast<size_t>(t)] : f.none);
    // Filters and wrapping belong to the texture object, not to the unit, so they are set again
    // for each draw: an earlier call may have used the same texture with other states. The black
    // texture keeps the filters that prepare gave it.
    if (t >= 0) {
        const size_t levels = f.capture->textures[static_cast<size_t>(t)].levels.size();
        const bool mip = levels > 1 && ss[D3DTSS_MIPFILTER] != D3DTEXF_NONE;
        const bool min_linear = ss[D3DTSS_MINFILTER] == D3DTEXF_LINEAR;
        GLint min = min_linear ? GL_LINEAR : GL_NEAREST;
        if (mip && ss[D3DTSS_MIPFILTER] == D3DTEXF_LINEAR)
            min = min_linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
        else if (mip)
            min = min_linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
        // Limits sampling to the levels that were uploaded. With four levels the last is 3;
        // without this OpenGL would expect a chain down to 1x1 and treat a shorter one as
        // incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, mip ? static_cast<GLint>(levels) - 1 : 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER,
                        ss[D3DTSS_MAGFILTER] == D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S,
                        ss[D3DTSS_ADDRESSU] == D3DTADDRESS_CLAMP ? GL_CLAMP_TO_EDGE : GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T,
                        ss[D3DTSS_ADDRESSV] == D3DTADDRESS_CLAMP ? GL_CLAMP_TO_EDGE : GL_REPEAT);
        // The state word carries the bits of a float, so it is copied rather than converted. A NaN
        // differs from itself and becomes a bias of zero.
        float bias;
        std::memcpy(&bias, &ss[D3DTSS_MIPMAPLODBIAS], 4);
        glTexEnvf(GL_TEXTURE_FILTER_CONTROL, GL_TEXTURE_LOD_BIAS, bias == bias ? bias : 0.0f);
    }
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    const uint32_t op = ss[D3DTSS_COLOROP];
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, static_cast<GLint>(combine_of(op)));
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_RGB,
              static_cast<GLint>(source_of(op == D3DTOP_SELECTARG2 ? ss[D3DTSS_COLORARG2] : ss[D3DTSS_COLORARG1])));
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC1_RGB, static_cast<GLint>(source_of(ss[D3DTSS_COLORARG2])));
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
    // The scale is applied after the product and the result is clamped: 0.75 * 0.5 gives 0.75,
    // while 1.0 * 0.75 gives 1. It is written back to 1 for other operations because the unit
    // keeps its state between calls.
    glTexEnvi(GL_TEXTURE_ENV, GL_RGB_SCALE, op == D3DTOP_MODULATE2X ? 2 : 1);
    uint32_t aop = ss[D3DTSS_ALPHAOP];
    uint32_t a1 = ss[D3DTSS_ALPHAARG1], a2 = ss[D3DTSS_ALPHAARG2];
    if (aop == D3DTOP_DISABLE) {
        aop = D3DTOP_SELECTARG1;
        a1 = D3DTA_CURRENT;
    }
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, static_cast<GLint>(combine_of(aop)));
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_ALPHA, static_cast<GLint>(source_of(aop == D3DTOP_SELECTARG2 ? a2 : a1)));
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC1_ALPHA, static_cast<GLint>(source_of(a2)));
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA, GL_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_ALPHA_SCALE, aop == D3DTOP_MODULATE2X ? 2 : 1);
}

void set_states(const prepared_frame& f, const d3d8_captured_call& c)
{
    const uint32_t* rs = c.render_states;
    // The vertices are already in screen coordinates and run sets the OpenGL viewport to the whole
    // target, so the scissor is what confines a draw to the call's viewport. Its Y needs no flip,
    // as rows count from the top.
    glEnable(GL_SCISSOR_TEST);
    glScissor(static_cast<GLint>(c.viewport.X), static_cast<GLint>(c.viewport.Y),
              static_cast<GLsizei>(c.viewport.Width), static_cast<GLsizei>(c.viewport.Height));
    // The device culls by the winding on the screen, y down. The peer's window counts
    // rows from the top too, which turns its sense of front faces round.
    if (rs[D3DRS_CULLMODE] == D3DCULL_CCW || rs[D3DRS_CULLMODE] == D3DCULL_CW) {
        glEnable(GL_CULL_FACE);
        glFrontFace(GL_CCW);
        glCullFace(rs[D3DRS_CULLMODE] == D3DCULL_CCW ? GL_FRONT : GL_BACK);
    } else {
        glDisable(GL_CULL_FACE);
    }
    if (rs[D3DRS_ZENABLE] != D3DZB_FALSE) {
        glEnable(GL_DEPTH_TEST);
        // Both sides list the comparisons in the same order, the device from 1 and OpenGL from
        // GL_NEVER. Less-or-equal is 4, hence GL_NEVER + 3, which is GL_LEQUAL. The state must lie
        // between 1 and 8.
        glDepthFunc(static_cast<GLenum>(GL_NEVER + static_cast<int>(rs[D3DRS_ZFUNC]) - 1));
        glDepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
    } else {
        glDisable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
    }
    if (rs[D3DRS_ALPHATESTENABLE]) {
        glEnable(GL_ALPHA_TEST);
        glAlphaFunc(static_cast<GLenum>(GL_NEVER + static_cast<int>(rs[D3DRS_ALPHAFUNC]) - 1),
                    static_cast<float>(rs[D3DRS_ALPHAREF] & 255) / 255.0f);
    } else {
        glDisable(GL_ALPHA_TEST);
    }
    if (rs[D3DRS_ALPHABLENDENABLE]) {
        glEnable(GL_BLEND);
        // This value sets both factors and overrides the destination state. It lies outside the
        // range blend_factor maps, which would turn it into GL_ONE.
        if (rs[D3DRS_SRCBLEND] == D3DBLEND_BOTHSRCALPHA)
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        else
            glBlendFunc(blend_factor(static_cast<int>(rs[D3DRS_SRCBLEND])),
                        blend_factor(static_cast<int>(rs[D3DRS_DESTBLEND])));
    } else {
        glDisable(GL_BLEND);
    }
    if (rs[D3DRS_FOGENABLE] && rs[D3DRS_FOGTABLEMODE] == D3DFOG_NONE) {
        glEnable(GL_FOG);
        // Linear fog from 0 to 1 gives a factor of one minus the coordinate, which undoes the
        // inversion in convert. A specular alpha of 51 becomes coordinate 0.8 and then factor 0.2,
        // so a fifth of the pixel's own colour remains.
        glFogi(GL_FOG_MODE, GL_LINEAR);
        glFogf(GL_FOG_START, 0.0f);
        glFogf(GL_FOG_END, 1.0f);
        glFogi(GL_FOG_COORD_SRC, GL_FOG_COORD);
        const uint32_t fc = rs[D3DRS_FOGCOLOR];
        const float colour[4] = { ((fc >> 16) & 255) / 255.0f, ((fc >> 8) & 255) / 255.0f, (fc & 255) / 255.0f, 1.0f };
        glFogfv(GL_FOG_COLOR, colour);
    } else {
        glDisable(GL_FOG);
    }
    // The stages that take part: from the first up to the first disabled one.
    int units = 0;
    while (units < D3D8_MAX_STAGES && c.stage_states[units][D3DTSS_COLOROP] != D3DTOP_DISABLE)
        units++;
    // Units past the last active stage are switched off explicitly, since an earlier call may have
    // left them on. If stage 0 is disabled no unit is active and the interpolated diffuse colour
    // is drawn.
    for (int i = 0; i < D3D8_MAX_STAGES; i++) {
        if (i < units) {
            set_unit(f, i, c);
        } else {
            glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + i));
            glDisable(GL_TEXTURE_2D);
        }
    }
}

} // namespace

// Needs the peer's context current, so open must have succeeded. The uploads and vertex conversion
// happen here once, and run can then be repeated without them.
std::shared_ptr<prepared_frame> prepare(const d3d8_capture& capture)
{
    auto f = std::make_shared<prepared_frame>();
    f->capture = &capture;
    f->textures.resize(capture.textures.size());
    if (!f->textures.empty())
        glGenTextures(static_cast<GLsizei>(f->textures.size()), f->textures.data());
    for (size_t i = 0; i < capture.textures.size(); i++) {
        const d3d8_captured_texture& t = capture.textures[i];
        glBindTexture(GL_TEXTURE_2D, f->textures[i]);
        for (size_t l = 0; l < t.levels.size(); l++)
            upload_level(t.format, static_cast<int>(l), t.widths[l], t.heights[l], t.levels[l]);
    }
    glGenTextures(1, &f->none);
    glBindTexture(GL_TEXTURE_2D, f->none);
    const uint8_t black[4] = { 0, 0, 0, 255 };
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, black);
    // The default minifying filter uses mipmaps, and with a single level and that filter the
    // texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    f->calls.resize(capture.calls.size());
    for (size_t k = 0; k < capture.calls.size(); k++) {
        const d3d8_captured_call& c = capture.calls[k];
        // The vertex size here has to agree with the 40-byte step in convert.
        if (c.is_draw)
            convert(c.vertices.data(), c.vertices.size() / D3D8_VERTEX_SIZE, &f->calls[k]);
    }
    return f;
}

// Starts from a full clear, so it can be called again on the same frame. The picture stays in the
// framebuffer that the single-draw scenes share, so read it before anything else is drawn.
void run(prepared_frame& f)
{
    const d3d8_capture& capture = *f.capture;
    const int w = static_cast<int>(capture.width), h = static_cast<int>(capture.height);
    targets(w, h, capture.back_buffer_format == D3DFMT_R5G6B5);
    glViewport(0, 0, w, h);
    project(w, h, true);
    glEnable(GL_DEPTH_CLAMP);  // depth clamped as the device clamps it
    glDisable(GL_DITHER);
    glShadeModel(GL_SMOOTH);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    // Without an alpha channel in the back buffer its alpha reads as one.
    const bool keep_alpha = capture.back_buffer_format == D3DFMT_A8R8G8B8;
    // glClear obeys the scissor and the write masks, so they are opened first to reach the whole
    // target.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    for (size_t k = 0; k < capture.calls.size(); k++) {
        const d3d8_captured_call& c = capture.calls[k];
        if (!c.is_draw) {
            glEnable(GL_SCISSOR_TEST);
            // The draw before may have turned depth writes off, which would make a depth clear do
            // nothing.
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, keep_alpha ? GL_TRUE : GL_FALSE);
            glDepthMask(GL_TRUE);
            const uint32_t cc = c.clear_color;
            glClearColor(((cc >> 16) & 255) / 255.0f, ((cc >> 8) & 255) / 255.0f, (cc & 255) / 255.0f,
                         (cc >> 24) / 255.0f);
            glClearDepth(c.clear_z);
            const GLbitfield bits = ((c.clear_flags & D3DCLEAR_TARGET) ? GL_COLOR_BUFFER_BIT : 0u) |
                                    ((c.clear_flags & D3DCLEAR_ZBUFFER) ? GL_DEPTH_BUFFER_BIT : 0u);
            for (const D3DRECT& r : c.rects) {
                // The right and bottom edges are exclusive: x1 = 10 and x2 = 42 clear 32 columns.
                // A negative size would make glScissor fail and keep the previous box, and the
                // clear would then hit that one.
                if (r.x2 <= r.x1 || r.y2 <= r.y1)
                    continue;
                glScissor(r.x1, r.y1, r.x2 - r.x1, r.y2 - r.y1);
                glClear(bits);
            }
            continue;
        }
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, keep_alpha ? GL_TRUE : GL_FALSE);
        set_states(f, c);
        const vertex_arrays& a = f.calls[k];
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        glEnableClientState(GL_FOG_COORD_ARRAY);
        // These pointers go straight into the frame's own vectors, which OpenGL reads during
        // glDrawElements, so the vectors must not change before then.
        glVertexPointer(4, GL_FLOAT, 0, a.pos.data());
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, a.rgba.data());
        glFogCoordPointer(GL_FLOAT, 0, a.fog.data());
        for (int i = 0; i < D3D8_MAX_STAGES; i++) {
            glClientActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + i));
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            // The low bit of the index picks the coordinate set, so both stages can share one set
            // or swap them.
            glTexCoordPointer(2, GL_FLOAT, 0, (c.stage_states[i][D3DTSS_TEXCOORDINDEX] & 1) ? a.tex1.data() : a.tex0.data());
        }
        glDrawElements(c.type == D3DPT_LINELIST ? GL_LINES : GL_TRIANGLES, static_cast<GLsizei>(c.indices.size()),
                       GL_UNSIGNED_INT, c.indices.data());
    }
    // The single-draw path never sets the scissor or depth clamping itself, so leaving either on
    // would change its pictures.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_CLAMP);
    // Counts down so that unit 0 ends up active for both textures and client arrays. The uploads
    // in prepare and the single-draw path use the active unit without choosing one.
    for (int i = D3D8_MAX_STAGES - 1; i >= 0; i--) {
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + i));
        glClientActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + i));
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        if (i > 0)
            glDisable(GL_TEXTURE_2D);
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_FOG_COORD_ARRAY);
}

// Reads whatever framebuffer is bound, so it has to follow run directly.
void read(const prepared_frame& f, std::vector<uint8_t>* bgra)
{
    read_target(static_cast<int>(f.capture->width), static_cast<int>(f.capture->height), bgra);
}

// Textures are uploaded and deleted again within each call. To draw a frame repeatedly, keep the
// result of prepare instead.
std::vector<uint32_t> replay(const d3d8_capture& capture)
{
    std::shared_ptr<prepared_frame> f = prepare(capture);
    run(*f);
    std::vector<uint8_t> bgra;
    read(*f, &bgra);
    return rgb(bgra);
}

} // namespace gl_peer

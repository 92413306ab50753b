// Mesa's OpenGL through EGL without a window, drawing a resolved device scene with
// the fixed-function pipeline into a framebuffer object.
#include "tests/d3d8/gl_peer.h"
#include "tests/d3d8/gl_peer_internal.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdlib>
#include <cstring>

// The leak checker stops every thread at exit to scan their stacks, and now and then
// crashes doing it in a process that has run Mesa (seen about once in thirty runs,
// even with llvmpipe drawing on the calling thread). Programs that link the peer are
// the golden-frame tests only; everything they draw through is leak-checked by the
// renderer's and the device's other tests, which never load Mesa.
extern "C" __attribute__((visibility("default"), used)) int __lsan_is_turned_off()
{
    return 1;
}

namespace gl_peer {

namespace {

bool g_open = false;
GLuint g_fbo = 0, g_colour = 0, g_depth = 0, g_texture = 0;
int g_w = 0, g_h = 0;
bool g_16 = false;
vertex_arrays g_arrays;  // the single-draw scene's, kept between draws

} // namespace

GLenum blend_factor(int f)
{
    static const GLenum map[] = { GL_ONE,       GL_ZERO,      GL_ONE,           GL_SRC_COLOR,
                                  GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA,
                                  GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR };
    return f >= 1 && f <= 10 ? map[f] : GL_ONE;
}

void targets(int w, int h, bool sixteen)
{
    // Window rows counted from the top as the device counts them: the fill rule's
    // ties on horizontal edges then break the device's way (top edges drawn).
    glClipControl(GL_UPPER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
    if (g_fbo && w == g_w && h == g_h && sixteen == g_16) {
        glBindFramebuffer(GL_FRAMEBUFFER, g_fbo);
        return;
    }
    if (g_fbo) {
        glDeleteFramebuffers(1, &g_fbo);
        glDeleteRenderbuffers(1, &g_colour);
        glDeleteRenderbuffers(1, &g_depth);
    }
    glGenFramebuffers(1, &g_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, g_fbo);
    glGenRenderbuffers(1, &g_colour);
    glBindRenderbuffer(GL_RENDERBUFFER, g_colour);
    glRenderbufferStorage(GL_RENDERBUFFER, sixteen ? GL_RGB565 : GL_RGBA8, w, h);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, g_colour);
    glGenRenderbuffers(1, &g_depth);
    glBindRenderbuffer(GL_RENDERBUFFER, g_depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT32F, w, h);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, g_depth);
    g_w = w;
    g_h = h;
    g_16 = sixteen;
}

void project(int w, int h, bool top_edges)
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Device pixel centres lie on integers, these on half-integers: the vertices move
    // by half a pixel. Window depth = z.
    const double up = top_edges ? 1.0 / 256.0 : 0.0;
    glOrtho(-0.5, w - 0.5, h - 0.5 + up, -0.5 + up, 0.0, -1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void convert(const uint8_t* vertices, size_t n, vertex_arrays* into)
{
    vertex_arrays& a = *into;
    a.pos.resize(n * 4);
    a.fog.resize(n);
    a.tex0.resize(n * 2);
    a.tex1.resize(n * 2);
    a.rgba.resize(n * 4);
    for (size_t i = 0; i < n; i++) {
        float v[10];
        std::memcpy(v, vertices + i * 40, sizeof v);
        const float w = v[3] > 0.0f ? 1.0f / v[3] : 1.0f;
        a.pos[4 * i] = v[0] * w;
        a.pos[4 * i + 1] = v[1] * w;
        a.pos[4 * i + 2] = v[2] * w;
        a.pos[4 * i + 3] = w;
        uint32_t colour, specular;
        std::memcpy(&colour, &v[4], 4);
        std::memcpy(&specular, &v[5], 4);
        a.rgba[4 * i] = static_cast<uint8_t>(colour >> 16);
        a.rgba[4 * i + 1] = static_cast<uint8_t>(colour >> 8);
        a.rgba[4 * i + 2] = static_cast<uint8_t>(colour);
        a.rgba[4 * i + 3] = static_cast<uint8_t>(colour >> 24);
        a.fog[i] = 1.0f - static_cast<float>(specular >> 24) / 255.0f;
        a.tex0[2 * i] = v[6];
        a.tex0[2 * i + 1] = v[7];
        a.tex1[2 * i] = v[8];
        a.tex1[2 * i + 1] = v[9];
    }
}

void read_target(int w, int h, std::vector<uint8_t>* bgra)
{
    // Resized only when the size changes: no fresh zero-filled buffer per frame.
    bgra->resize(static_cast<size_t>(w) * h * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, bgra->data());
}

std::vector<uint32_t> rgb(const std::vector<uint8_t>& bgra)
{
    std::vector<uint32_t> out(bgra.size() / 4);
    for (size_t i = 0; i < out.size(); i++)
        out[i] = static_cast<uint32_t>(bgra[4 * i + 2] << 16 | bgra[4 * i + 1] << 8 | bgra[4 * i]);
    return out;
}

size_t pixels_apart(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int tolerance)
{
    size_t n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        for (int c = 0; c < 3; c++)
            if (std::abs(static_cast<int>(a[i] >> (8 * c) & 255) - static_cast<int>(b[i] >> (8 * c) & 255)) >
                tolerance) {
                n++;
                break;
            }
    return n + (a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

namespace {

GLenum combine_mode(char op)
{
    switch (op) {
    case 't':
    case 'd':
        return GL_REPLACE;
    case 'a':
        return GL_ADD;
    case 's':
        return GL_ADD_SIGNED;
    default:
        return GL_MODULATE;
    }
}

} // namespace

bool open(std::string* reason)
{
    if (g_open)
        return true;
    // llvmpipe draws on the calling thread unless told otherwise (a benchmark sets
    // its own count first): no rasteriser threads for the leak checker to stop at
    // exit, and the same work on every machine.
    setenv("LP_NUM_THREADS", "0", 0);
    // nor a shader cache thread writing to the home folder
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!get_display) {
        *reason = "no eglGetPlatformDisplayEXT";
        return false;
    }
    EGLDisplay d = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major, minor;
    if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) {
        *reason = "no surfaceless EGL display";
        return false;
    }
    if (!eglBindAPI(EGL_OPENGL_API)) {
        *reason = "no desktop OpenGL through EGL";
        return false;
    }
    EGLContext ctx = eglCreateContext(d, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, nullptr);
    if (ctx == EGL_NO_CONTEXT || !eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx)) {
        *reason = "no surfaceless OpenGL context";
        return false;
    }
    g_open = true;
    return true;
}

std::string renderer()
{
    const GLubyte* r = glGetString(GL_RENDERER);
    return r ? reinterpret_cast<const char*>(r) : "";
}

void finish()
{
    glFinish();
}

void draw(const scene& s, std::vector<uint8_t>* bgra)
{
    targets(s.width, s.height, s.back_buffer_16);
    glBindFramebuffer(GL_FRAMEBUFFER, g_fbo);
    glViewport(0, 0, s.width, s.height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    project(s.width, s.height, false);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_CULL_FACE);
    glDisable(GL_DITHER);
    glShadeModel(GL_SMOOTH);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glClearColor(((s.clear_color >> 16) & 255) / 255.0f, ((s.clear_color >> 8) & 255) / 255.0f,
                 (s.clear_color & 255) / 255.0f, (s.clear_color >> 24) / 255.0f);
    glClearDepth(0.0);
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The device's back buffer has no alpha channel (X8R8G8B8 or R5G6B5): its alpha
    // reads as one. The peer keeps the cleared alpha of one the same way.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);

    if (s.texture_format) {
        if (!g_texture)
            glGenTextures(1, &g_texture);
        glBindTexture(GL_TEXTURE_2D, g_texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
        GLenum format = GL_BGRA, type = GL_UNSIGNED_SHORT_4_4_4_4_REV, internal = GL_RGBA4;
        if (s.texture_format == 23) {
            format = GL_RGB;
            type = GL_UNSIGNED_SHORT_5_6_5;
            internal = GL_RGB565;
        } else if (s.texture_format == 25) {
            type = GL_UNSIGNED_SHORT_1_5_5_5_REV;
            internal = GL_RGB5_A1;
        }
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal), s.texture_w, s.texture_h, 0, format, type,
                     s.texels.data());
        GLint filter = s.linear ? GL_LINEAR : GL_NEAREST;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        GLint wrap = s.clamp ? GL_CLAMP_TO_EDGE : GL_REPEAT;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
        glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, static_cast<GLint>(combine_mode(s.colour_op)));
        glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_RGB, s.colour_op == 'd' ? GL_PRIMARY_COLOR : GL_TEXTURE);
        glTexEnvi(GL_TEXTURE_ENV, GL_SRC1_RGB, GL_PRIMARY_COLOR);
        glTexEnvi(GL_TEXTURE_ENV, GL_RGB_SCALE, s.colour_op == '2' ? 2 : 1);
        glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, static_cast<GLint>(combine_mode(s.alpha_op)));
        glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_ALPHA, s.alpha_op == 'd' ? GL_PRIMARY_COLOR : GL_TEXTURE);
        glTexEnvi(GL_TEXTURE_ENV, GL_SRC1_ALPHA, GL_PRIMARY_COLOR);
    } else {
        glDisable(GL_TEXTURE_2D);
    }
    if (s.src_blend) {
        glEnable(GL_BLEND);
        glBlendFunc(blend_factor(s.src_blend), blend_factor(s.dst_blend));
    } else {
        glDisable(GL_BLEND);
    }
    if (s.depth_test) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(static_cast<GLenum>(GL_NEVER + s.depth_func - 1));
        glDepthMask(s.depth_write ? GL_TRUE : GL_FALSE);
    } else {
        glDisable(GL_DEPTH_TEST);
    }
    if (s.alpha_test) {
        glEnable(GL_ALPHA_TEST);
        glAlphaFunc(static_cast<GLenum>(GL_NEVER + s.alpha_func - 1), static_cast<float>(s.alpha_ref) / 255.0f);
    } else {
        glDisable(GL_ALPHA_TEST);
    }
    if (s.fog) {
        glEnable(GL_FOG);
        glFogi(GL_FOG_MODE, GL_LINEAR);
        glFogf(GL_FOG_START, 0.0f);
        glFogf(GL_FOG_END, 1.0f);
        glFogi(GL_FOG_COORD_SRC, GL_FOG_COORD);
        float fc[4] = { ((s.fog_color >> 16) & 255) / 255.0f, ((s.fog_color >> 8) & 255) / 255.0f,
                        (s.fog_color & 255) / 255.0f, 1.0f };
        glFogfv(GL_FOG_COLOR, fc);
    } else {
        glDisable(GL_FOG);
    }

    convert(reinterpret_cast<const uint8_t*>(s.vertices.data()), s.vertices.size() / 10, &g_arrays);
    const vertex_arrays& a = g_arrays;
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_FOG_COORD_ARRAY);
    glVertexPointer(4, GL_FLOAT, 0, a.pos.data());
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, a.rgba.data());
    glTexCoordPointer(2, GL_FLOAT, 0, a.tex0.data());
    glFogCoordPointer(GL_FLOAT, 0, a.fog.data());
    for (int r = 0; r < s.repeat; r++)
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(s.indices.size()), GL_UNSIGNED_SHORT, s.indices.data());
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_FOG_COORD_ARRAY);

    read_target(s.width, s.height, bgra);
}

std::vector<uint32_t> draw(const scene& s)
{
    std::vector<uint8_t> bgra;
    draw(s, &bgra);
    return rgb(bgra);
}

} // namespace gl_peer

// Fuzz target: whole tarnlevel editing sessions. The input is a script: rooms and
// primitives, brushes and CSG operations run whole or step by step, lights,
// lightmaps and relighting, decals, procedural textures, room rebuilding, saving and
// loading again. Whatever the lines, nothing may crash, hang, read out of bounds or
// use freed memory; every level a save writes loads again, and so does the level the
// session ends with, saved; and when the session ends every pool record, page and
// decal piece it took is back.
//
// The harness keeps a session within one machine's reach: at most 48 lines; files are
// written and read only under a few fixed names in the working folder; counts and
// sizes of rooms, brushes and primitives above 24 skip their line (the script's own
// refusal of such numbers is tested elsewhere).
#include "fuzz/fuzz_support.h"

#include "g_solid/g_decal.h"
#include "g_solid/g_solid.h"
#include "hosts/tarnlevel_file.h"
#include "hosts/tarnlevel_session.h"
#include "platform/win32/win32_path.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/gr/gr.h"
#include "qsdk/os/os.h"
#include "qsdk/qfile/qfile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr size_t MAX_LINES = 48;
constexpr size_t MAX_LINE = 200;
constexpr double MAX_BUILD_NUMBER = 24.0;

void abort_on_fatal(const char*)
{
    std::abort();  // a script line never ends the program through the fatal box
}

std::vector<std::string> split_words(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// One of a few fixed names, chosen by the name the line gave.
std::string fixed_name(const std::string& given, const char* kind)
{
    unsigned h = 0;
    for (char c : given)
        h = h * 31u + static_cast<unsigned char>(c);
    return "fz" + std::to_string(h % 3u) + kind;
}

// The line as the session gets it; empty to skip it.
std::string harness_line(const std::string& line)
{
    if (line.size() > MAX_LINE)
        return std::string();
    if (line.find('\0') != std::string::npos)
        return line;  // refused whole by the session
    std::vector<std::string> w = split_words(line);
    if (w.empty())
        return line;
    const std::string& cmd = w[0];
    if (cmd == "rooms" || cmd == "brush" || cmd == "primitive") {
        for (const std::string& word : w) {
            char* end = nullptr;
            double v = std::strtod(word.c_str(), &end);
            if (end && !*end && std::isfinite(v) && std::fabs(v) > MAX_BUILD_NUMBER)
                return std::string();
        }
        return line;
    }
    const char* kind = nullptr;
    size_t at = 1;
    if (cmd == "load" || cmd == "save")
        kind = ".tlv";
    else if (cmd == "load-chunk" || cmd == "save-chunk")
        kind = ".chunk";
    else if (cmd == "pages")
        kind = "_page";
    else if (cmd == "proc") {
        kind = ".tga";
        at = 4;
    }
    if (!kind || w.size() <= at)
        return line;
    w[at] = cmd == "proc" && w[at].find_first_of("/\\:") == std::string::npos ? w[at] : fixed_name(w[at], kind);
    std::string out;
    for (const std::string& word : w)
        out += (out.empty() ? "" : " ") + word;
    return out;
}

// Whether a file the session saved loads again: read aside, with the session's pages
// held back meanwhile, so the session goes on with its own level.
bool saved_file_loads(const std::string& name, bool chunk)
{
    FILE* fp = std::fopen(name.c_str(), "rb");
    if (!fp)
        return false;
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, fp)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(fp);
    std::vector<g_lightmap_page*> kept = tarnlevel_take_pages();
    std::unique_ptr<g_solid> loaded;
    if (chunk) {
        typed_stream s;
        s.attach_memory(bytes.data(), static_cast<int>(bytes.size()), "saved");
        s.set_version(G_SOLID_FILE_VERSION);
        loaded.reset(g_solid_load(&s, nullptr));
    } else {
        std::string why;
        loaded = tarnlevel_read_level(bytes.data(), bytes.size(), &why);
    }
    bool ok = loaded != nullptr;
    loaded.reset();
    g_lightmap_free_pages();
    tarnlevel_put_pages(kept);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = false;
    static g_pool_counts baseline{};
    if (!started) {
        os_set_fatal_error_hook(abort_on_fatal);
        // Results are not read: they go nowhere.
        if (!std::freopen("/dev/null", "w", stdout))
            std::abort();
        char cwd[FILE_PATH_SIZE];
        if (!_getcwd(cwd, sizeof cwd))
            std::abort();
        file_init((std::string(cwd) + "\\").c_str(), false);
        file_add_path("", ".tga .pcx .qbm .qaf .m2v", 0);
        bm_init();
        gr_display.mode = GR_NO_BACKEND;
        baseline = g_pool_in_use();
        started = true;
    }
    if (size > 8192)
        return 0;
    tarnlevel_session_begin("fuzz", true);
    std::string line;
    size_t lines = 0;
    for (size_t i = 0; i <= size && lines < MAX_LINES; i++) {
        if (i < size && data[i] != '\n') {
            line.push_back(static_cast<char>(data[i]));
            continue;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string run = harness_line(line);
        if (!run.empty()) {
            int before_line = tarnlevel_session_failures();
            tarnlevel_session_line(run);
            lines++;
            // Every level a save writes loads again.
            std::vector<std::string> w = split_words(run);
            if (w.size() >= 2 && (w[0] == "save" || w[0] == "save-chunk") &&
                tarnlevel_session_failures() == before_line && !saved_file_loads(w[1], w[0] == "save-chunk"))
                std::abort();
        }
        line.clear();
    }
    // Whatever the session left, a level it saves loads again.
    std::remove("fzcheck.tlv");
    int before = tarnlevel_session_failures();
    tarnlevel_session_line("save fzcheck.tlv");
    if (tarnlevel_session_failures() == before) {
        tarnlevel_session_line("load fzcheck.tlv");
        if (tarnlevel_session_failures() != before)
            std::abort();
    }
    tarnlevel_session_end();
    if (!(g_pool_in_use() == baseline) || g_lightmap_pages.size() != 0 || g_decal_polys_in_use() != 0 ||
        g_decal_active_count() != 0)
        std::abort();
    return 0;
}

#ifdef TARN_FUZZ_SEEDS
bool tarn_fuzz_write_seeds(const std::string& dir)
{
    static const char* const scripts[][2] = {
        { "lit", "rooms 2 6 7\nambient 0.2 0.2 0.2\nlight point 5 8 5 14 1 0.9 0.7\n"
                 "light spot 15 9 5 0 -1 0 40 80 15 0 0 1\nlightmaps 2\nrelight 2\npages lit\nsave lit.tlv\n"
                 "load lit.tlv\ncounts\n" },
        { "carve", "primitive box 40 20 40\nbrush b box 6 6 6\ncsg 1 b 0 -7 0\nbrush h box 16 8 8\n"
                   "csg 3 h 15 -6 0\ncsg-start 1 b 10 0 10 0.5\ncsg-step 3\nsave half.tlv\ncsg-step 10\n"
                   "summary\nbuild-rooms\nlightmaps 1 grouped\nsave c.tlv\nsave-chunk c.chunk no-lightmaps\n"
                   "load-chunk c.chunk 200\nload c.tlv\n" },
        { "decals", "rooms 3 2 5\nlightmaps 1\ndecal 5 0.2 5 0 -1 0 3 3\ndecal 10 5 5 1 0 0 2 2 8\n"
                    "decal 15 5 9.9 0 0 1 4 4 40\ndecals\nbuild-rooms\ndecal-frame 0.5\nlightmaps 2 grouped\n"
                    "edit fix-t-junctions\nsave d.tlv\ndecal-reset\nload d.tlv\ndecals\n" },
        { "edit", "primitive cylinder 12 8 10\nbrush w wedge 4 6 6\ncsg 0 w 1 1 1 1 30\nselect face 0\n"
                  "select vertices\nedit extrude-faces 1\nselect all\nedit triangulate\nmass 2\ntexture-mode 3\n"
                  "texture-scale 16\nedit box-map 0 0 0 1 1 1\nrooms 1\nproc 32 32 0\nproc-frame\n"
                  "ray 5 5 5 0 -10 0 0.5 8\nbox 0 0 0 5 5 5\nnode 1 1 1\nnode 8 1 1\nlink 0 1\npath 1 1 2 1\n" },
        { "huge", "rooms 1\nselect all\nselect vertices\nedit scale-vertices 1e9\nedit scale-vertices 1e9\n"
                  "edit scale-vertices 1e9\nsave h.tlv\nselect face 0\nedit extrude-faces 1e9 1e9\n"
                  "edit bevel 1e9\nbrush b box 20 20 20\ncsg 1 b 1e9 0 0 1e9\ncsg 1 b 0 0 0 0.0001\n"
                  "mass 1\nsave h.tlv no-lightmaps\nsave-chunk h.chunk\n" },
        { "refused", "mass abc\nlightmaps 0\nrooms 1\nlight point 1 1 1 0 1 1 1\ntexture-mode 99\n"
                     "brush b cylinder 1e10 1 1\ncsg 3 b 1e38 -4 0\nproc 64 64 0 foo\nray 5 5 5 3e38 0 0\n" },
    };
    for (const auto& s : scripts) {
        std::string text = s[1];
        if (!fuzz_write_seed(dir, s[0], std::vector<uint8_t>(text.begin(), text.end())))
            return false;
    }
    return true;
}
#endif

// hostrun: the modelling host on the command line. Loads an export plug-in the way
// the host does, builds the scene from a text scene description, runs the export
// with scripted message-box answers and prints every message box.
//
//   hostrun <plug-in module> <scene file> <output file> [answers]
//
// The plug-in is a regular file; a name without a folder is taken from the working
// folder, never from the library path.
// answers: comma-separated, in the order the boxes come (yes, no, ok, cancel).
// Exit code 0 when the export answered 1, 1 when it answered 0, 2 when the plug-in
// or the scene could not be loaded.
#include "platform/maxsdk/maxsdk.h"
#include "platform/win32/win32_path.h"

#include <cstdio>
#include <sys/stat.h>
#include <string>
#include <vector>

namespace {

// Reads a whole regular file (pipes, devices and folders are refused before opening).
bool read_text(const char* name, std::string* text)
{
    struct stat status;
    if (stat(win32_disk_path(name).c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    FILE* fp = win32_fopen(name, "rb");
    if (!fp)
        return false;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), fp)) > 0)
        text->append(buffer, n);
    bool ok = !std::ferror(fp);
    std::fclose(fp);
    return ok;
}

// The plug-in's path as dlopen must get it: a name without a folder is one in the
// working folder (dlopen would search the library path for it). Only a regular file
// is loaded: a named pipe would hang the loader.
bool plugin_path(const char* name, std::string* path, std::string* error)
{
    *path = win32_disk_path(name);
    if (path->find('/') == std::string::npos)
        *path = "./" + *path;
    struct stat status;
    if (stat(path->c_str(), &status) != 0) {
        *error = "no such file";
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        *error = "not a regular file";
        return false;
    }
    return true;
}

bool parse_answers(const std::string& list, std::vector<int>* answers)
{
    size_t pos = 0;
    while (pos <= list.size() && !list.empty()) {
        size_t end = list.find(',', pos);
        if (end == std::string::npos)
            end = list.size();
        int answer = max_host::parse_answer(list.substr(pos, end - pos).c_str());
        if (!answer)
            return false;
        answers->push_back(answer);
        pos = end + 1;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: hostrun <plug-in module> <scene file> <output file> [answers]\n"
                             "  answers: comma-separated yes, no, ok or cancel, one per message box\n");
        return 2;
    }
    std::vector<int> answers;
    if (argc == 5 && !parse_answers(argv[4], &answers)) {
        std::fprintf(stderr, "hostrun: bad answer list '%s'\n", argv[4]);
        return 2;
    }
    max_host::plugin_module module;
    std::string plugin, why;
    if (!plugin_path(argv[1], &plugin, &why)) {
        std::fprintf(stderr, "hostrun: %s: %s\n", argv[1], why.c_str());
        return 2;
    }
    if (!module.load(plugin.c_str())) {
        std::fprintf(stderr, "hostrun: %s: %s\n", argv[1], module.error().c_str());
        return 2;
    }
    ClassDesc* desc = module.find_class(SCENE_EXPORT_CLASS_ID);
    if (!desc) {
        std::fprintf(stderr, "hostrun: %s has no scene export class\n", argv[1]);
        return 2;
    }
    std::string text;
    if (!read_text(argv[2], &text)) {
        std::fprintf(stderr, "hostrun: cannot read the scene %s\n", argv[2]);
        return 2;
    }
    max_host::reset();
    max_host::scene_options options;
    std::string error;
    if (!max_host::load_scene_text(text, &options, &error)) {
        std::fprintf(stderr, "hostrun: %s: %s\n", argv[2], error.c_str());
        return 2;
    }
    max_host::set_answers(answers);
    max_host::set_print_boxes(true);

    auto* exporter = static_cast<SceneExport*>(desc->Create(FALSE));
    std::printf("plug-in: %s; class \"%s\" (%s), %s\n", module.description(), desc->ClassName(), desc->Category(),
                exporter->LongDesc());
    std::printf("exporting %d selected nodes to %s%s\n", GetCOREInterface()->GetSelNodeCount(), argv[3],
                options.suppress_prompts ? " (prompts suppressed)" : "");
    std::fflush(stdout);
    ExpInterface ei;
    int result = exporter->DoExport(argv[3], &ei, GetCOREInterface(), options.suppress_prompts ? TRUE : FALSE);
    delete exporter;

    const auto& progress = max_host::progress_updates();
    std::printf("progress: %zu updates, last %d%%\n", progress.empty() ? 0 : progress.size() - 1,
                progress.empty() ? 0 : progress.back().percent);
    std::printf("DoExport returned %d\n", result);
    max_host::reset();
    return result == 1 ? 0 : 1;
}

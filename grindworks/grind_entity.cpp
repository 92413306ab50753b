// The entity table: LOD switch distances of character meshes.
#include "grindworks/grindworks.h"

#include "platform/win32/win32_path.h"
#include "qsdk/parse/text.h"

#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <string>

// Fills a fixed table of names, each with up to two distances, from a text file and looks names up
// in it. The reader hands a name line to one helper and a distance line to the other; a pointer to
// the current entry links them, so distances belong to the name above them. Lookups see only
// entries below the count, so the table must be read first.
grind_entity grind_entities[GRIND_MAX_ENTITIES];
int grind_num_entities = 0;

namespace {

constexpr int ENTITY_LINE_SIZE = 512;
constexpr char KEY_FILENAME[] = "$q3d filename:";
constexpr char KEY_DISTANCES[] = "$lod distances:";
constexpr char NAME_DELIMITERS[] = "\r\n\t \"'";
constexpr char NUMBER_DELIMITERS[] = "\r\n\t \"'{}()";

// The next token of `text` at `*pos`: skips delimiters, then takes characters up to
// the next delimiter. Returns the token's length (0 when there is none).
size_t next_token(const char* text, size_t* pos, const char* delimiters, const char** token)
{
    size_t at = *pos + std::strspn(text + *pos, delimiters);
    size_t length = std::strcspn(text + at, delimiters);
    *token = text + at;
    *pos = at + length;
    return length;
}

void read_file_name(const char* after_key, grind_entity** current)
{
    // An entry that got no distances gives its place to the one that follows.
    if (*current && (*current)->num_distances == 0)
        grind_num_entities--;
    *current = nullptr;

    // With no current entry, each early return below makes the distance lines under a refused name
    // be dropped, not added to the entry before.
    size_t pos = 0;
    const char* token;
    size_t length = next_token(after_key, &pos, NAME_DELIMITERS, &token);
    if (length == 0)
        return;
    std::string name(token, length);
    if (name.find(".q3d") != std::string::npos)
        return;
    // A name as long as the array is refused too, because the terminating zero needs a place.
    if (length >= sizeof(grind_entities[0].name)) {
        grind_log_printf("Entity table: the name %s is too long and is ignored\n", name.c_str());
        return;
    }
    if (grind_num_entities >= GRIND_MAX_ENTITIES) {
        grind_log_printf("Entity table: more than %d entries; %s is ignored\n", GRIND_MAX_ENTITIES, name.c_str());
        return;
    }
    grind_entity* entry = &grind_entities[grind_num_entities++];
    std::memcpy(entry->name, name.c_str(), length + 1);
    entry->num_distances = 0;
    entry->distances[0] = entry->distances[1] = 0.0f;
    *current = entry;
}

// Needs a current entry. The count carries over between lines, so two distances may stand on
// separate lines; further ones are ignored. A comma is no delimiter: "{10, 20}" gives "10," and
// "20", read as 10 and 20, but "{10,20}" is one token, read as 10.
void read_distances(const char* after_key, grind_entity* current)
{
    size_t pos = 0;
    const char* token;
    while (current->num_distances < 2) {
        size_t length = next_token(after_key, &pos, NUMBER_DELIMITERS, &token);
        if (length == 0)
            break;
        std::string number(token, length);
        current->distances[current->num_distances++] = static_cast<float>(std::atof(number.c_str()));
    }
}

} // namespace

void grind_read_entity_table()
{
    // A failed open therefore leaves an empty table.
    grind_num_entities = 0;
    FILE* fp = win32_fopen(GRIND_ENTITY_TABLE, "r");
    if (!fp) {
        if (errno == WIN32_NOT_A_FILE)
            grind_log_printf("%s is not a regular file: no entity table read\n", GRIND_ENTITY_TABLE);
        return;
    }
    grind_entity* current = nullptr;
    char line[ENTITY_LINE_SIZE];
    while (win32_fgets_text(line, sizeof(line), fp)) {
        if (char* comment = std::strstr(line, "//"))
            *comment = 0;
        // The keys are lower-case, so this must come before the search; names are stored
        // lower-case as well.
        str_to_lower(line);
        const char* name_key = std::strstr(line, KEY_FILENAME);
        const char* distance_key = std::strstr(line, KEY_DISTANCES);
        // A line holding both keys is ignored.
        if (name_key && !distance_key)
            read_file_name(name_key + sizeof(KEY_FILENAME) - 1, &current);
        else if (distance_key && !name_key && current)
            read_distances(distance_key + sizeof(KEY_DISTANCES) - 1, current);
    }
    std::fclose(fp);
}

// The first of duplicate names wins. The pointer leads into the table, so another read may change
// what it shows.
const grind_entity* grind_find_entity(const char* file_name)
{
    if (!file_name)
        return nullptr;
    for (int i = 0; i < grind_num_entities; i++)
        if (str_compare_nocase(grind_entities[i].name, file_name) == 0)
            return &grind_entities[i];
    return nullptr;
}

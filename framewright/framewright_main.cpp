// framewright's entry: everything happens in framewright_main.
#include "framewright/framewright.h"
#include "platform/win32/win32_program.h"

int main(int argc, char** argv)
{
    win32_program_start("framewright");
    return framewright_main(argc, argv);
}

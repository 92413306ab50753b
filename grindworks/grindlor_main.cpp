/*
 * Calls the platform start-up, then exits with the code grind_main returns.
 */
#include "grindworks/grindworks.h"
#include "platform/win32/win32_program.h"

int main(int argc, char** argv)
{
    win32_program_start("grindlor");
    return grind_main(argc, argv);
}

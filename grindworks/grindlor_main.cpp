#include "grindworks/grindworks.h"

int main(int argc, char** argv)
{
    return grind_main(argc, argv);
}

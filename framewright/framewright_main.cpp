// framewright's entry: everything happens in framewright_main.
#include "framewright/framewright.h"

int main(int argc, char** argv)
{
    return framewright_main(argc, argv);
}

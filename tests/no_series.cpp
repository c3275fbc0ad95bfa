// A number series module that can never make a series, as when memory is
// exhausted: linked into a copy of the game in place of the real one.

#include "numbers.h"

unsigned int *createNumbers(unsigned int)
{
    return nullptr;
}

unsigned int getDuplicate(const unsigned int *, unsigned int)
{
    return 0;
}

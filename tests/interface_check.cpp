// Compiled against the libraries' interfaces alone, as a program that links
// them sees them: every public header is there, and none of the Highscore
// component's pieces is. It fails to build when a library hands out more
// than its public headers (the source root, say).

#include "bintree.h"
#include "highscore.h"
#include "numbers.h"
#include "stack.h"
#include "timer.h"

#if __has_include("highscore/entry.h") || __has_include("highscore/io.h")
#error "a library's include directories show the Highscore component's pieces"
#endif

int main()
{
    return 0;
}

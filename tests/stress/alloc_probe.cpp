// The counting library's check of itself: a program that makes exactly
// one heap allocation of its own, of 100 bytes, and prints, so that
// standard output's buffer is made too.
#include <cstdio>
#include <cstdlib>

void *volatile kept; // an allocation the compiler cannot leave out

int main()
{
    kept = malloc(100);
    fputs("probe\n", stdout);
    free(kept);
    return 0;
}

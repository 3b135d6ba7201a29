// open_floor: the least any tool that talks to a tty must do, and so the
// floor that sysquery is measured against: start, open the tty the way
// sysquery opens it, exit.
#include <fcntl.h>

int main(int argc, char *argv[])
{
    if (argc < 2)
        return 1;
    return open(argv[1], O_RDWR | O_NOCTTY) < 0 ? 2 : 0;
}

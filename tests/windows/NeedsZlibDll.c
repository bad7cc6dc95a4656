/* Needs zlib1.dll: linked against its import library. */
#include <stdio.h>
#include <zlib.h>

int main(void)
{
    puts(zlibVersion());
    return 0;
}

// vudav-develop-raw: the helper that develops camera RAW files with libraw
// for the host, confined (DecodeApart.h).
#include "DecodeApart.h"

int main(int argc, char** argv)
{
    return DecodeApartMain(argc, argv, &DevelopRaw);
}

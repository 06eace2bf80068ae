/* Decodes a .jls file and prints its size; exits 1 on any failure. */
#include <jls/jls.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    static unsigned char stream[1 << 20];
    FILE* file = argc > 1 ? fopen(argv[1], "rb") : NULL;
    size_t size = file ? fread(stream, 1, sizeof stream, file) : 0, needed = 0;
    jls_info info;
    jls_format format = {2, JLS_LAYOUT_INTERLEAVED, 0};
    if (jls_read_header(stream, size, &info) != JLS_OK || jls_decoded_size(&info, &format, &needed) != JLS_OK)
        return 1;
    void* pixels = malloc(needed);
    jls_status status = jls_decode(stream, size, &format, pixels, needed, NULL);
    printf("%dx%dx%d %s %s\n", info.width, info.height, info.components, jls_strerror(status), jls_version());
    free(pixels);
    return status == JLS_OK ? 0 : 1;
}

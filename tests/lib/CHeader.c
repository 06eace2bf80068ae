/* Compiled as C99 with pedantic warnings: the public header is plain C. */
#include <jls/jls.h>

#include <string.h>

int jls_c_round_trip(void);

/* Encodes and decodes a 4x2 grey image through the one-call functions; 0 when all went well. */
int jls_c_round_trip(void)
{
    unsigned char pixels[8] = {0, 10, 20, 30, 40, 50, 60, 70};
    unsigned char stream[512];
    unsigned char decoded[8];
    size_t written = 0;
    jls_params params;
    jls_format format;
    jls_info info;
    memset(&params, 0, sizeof params);
    params.width = 4;
    params.height = 2;
    params.components = 1;
    format.sample_bytes = 1;
    format.layout = JLS_LAYOUT_INTERLEAVED;
    format.stride = 0;
    if (jls_encode(&params, pixels, sizeof pixels, &format, stream, sizeof stream, &written) != JLS_OK)
        return 1;
    if (jls_decode(stream, written, &format, decoded, sizeof decoded, &info) != JLS_OK)
        return 2;
    if (info.width != 4 || info.height != 2 || memcmp(pixels, decoded, sizeof pixels) != 0)
        return 3;
    return JLS_VERSION_MAJOR >= 0 ? 0 : 4;
}

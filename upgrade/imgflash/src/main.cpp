// imgflash <image file>: writes a firmware image into the flash bank that is not running and
// restarts the router into it. Exit status 0 when the image was written (the reboot follows),
// -1 on any failure.
#include "apmib.h"
#include "libkit.h"
#include "log.h"
#include "writer.h"

#include <cstdio>

int main(int argc, char **argv)
{
    uf_syslog_set_appname("imgflash");
    if (argc < 2) {
        std::fprintf(stderr, "e.g.:\n");
        std::fprintf(stderr, "\t%s /tmp/fw.bin\n", argv[0]);
        return -1;
    }
    if (!apmib_init()) {
        IMG_ERR("apmib init fail!");
        return -1;
    }
    return imgflash::upg_flash_img(argv[1]);
}

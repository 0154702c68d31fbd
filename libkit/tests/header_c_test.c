/* The public header must compile as C and its functions link from C. */
#include "libkit.h"

#include <string.h>

int kit_c_header_check(void) {
    const unsigned char mac[6] = {0x02, 0, 0, 0, 0, 0x01};
    char text[18];
    int value = 0;
    int pid = 0;
    ufc_mac2string(mac, text, sizeof text, UFC_MAC_HYPHEN, 0);
    return strcmp(text, "02-00-00-00-00-01") == 0 && ufc_atoi("7", &value) == 0 && value == 7 &&
           ufc_parse_pid("8\n", 2, &pid) == 0 && pid == 8 && ufc_pid_valid(UFC_PID_MAX) == 1;
}

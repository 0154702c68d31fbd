/* The library's headers are C headers: this file only has to compile as C. */
#include "platadapter.h"

int sys_header_c_sizes(void);
int sys_header_c_sizes(void)
{
    fdb_entry fdb;
    arp_entry arp;
    lan_dev_info dev;
    l2_entry l2;
    return (int)(sizeof fdb + sizeof arp + sizeof dev + sizeof l2);
}

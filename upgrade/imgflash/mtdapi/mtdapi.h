/*
 * libmtdapi: flash partitions by name.
 *
 * The partitions are those of the kernel's MTD table (/proc/mtd, one line per partition:
 * "mtdN: <size> <erase size> "<name>"", sizes in hexadecimal), read through the driver-file
 * seam of libkit, so that a host build reads the simulated router's table.
 */
#ifndef MTDAPI_H
#define MTDAPI_H

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the buffer hwl_name_to_mtdblock() fills, the terminating NUL included. */
#define HWL_MTDBLOCK_PATH_SIZE 16

/*
 * Writes the block device of the partition called exactly `name` ("/dev/mtdblockN") into
 * `buffer` (HWL_MTDBLOCK_PATH_SIZE bytes).  Non-zero on success; 0 when an argument is NULL,
 * the table cannot be read, no partition has that name or its path does not fit, and the
 * buffer is then left as it was.
 */
int hwl_name_to_mtdblock(const char *name, char *buffer);

#ifdef __cplusplus
}
#endif

#endif /* MTDAPI_H */

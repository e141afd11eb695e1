/* The flash file systems' start and stop. Start-up installs the NVRAM flash device and
 * announces the format of its regions; the file systems that mount on the regions arrive with
 * their own modules. */
#ifndef SDK_FFS_H
#define SDK_FFS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Installs the "nvram" device and reports its NVRAM regions. 0, or -1 when the device cannot
 * be used. Runs once on the middleware thread before the module hooks. */
int sdk_ffs_init(void);
/* Uninstalls the device, freeing the RAM of its regions. 0. */
int sdk_ffs_exit(void);

#ifdef __cplusplus
}
#endif

#endif

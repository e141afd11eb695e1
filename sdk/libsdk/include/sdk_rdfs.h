/* Resource images: read access to the user-interface files ("ui://") and font files packed in
 * the UI and font images, with two configured host directories that override the UI image
 * (the unzipped UI directory "zip-ui-path" and the downloaded skin "download-ui-path"), and
 * the skin operations that fill and manage the download directory. */
#ifndef SDK_RDFS_H
#define SDK_RDFS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Resource types. Every other type is refused by sdk_rdfs_open. */
#define RDFS_TYPE_FONT 1
#define RDFS_TYPE_UI 2

/* Flags of an open resource. */
#define RDFS_FLAG_TEST_FILE 1  /* read from the test directory */
#define RDFS_FLAG_PLAIN_FILE 2 /* a host file from "zip-ui-path" or "download-ui-path" */

typedef struct RdfsFile RdfsFile;
typedef struct RdfsState RdfsState;

/* Start-up and shutdown. Control calls sdk_rdfs_init after the event manager is up and before
 * the flash file systems, and sdk_rdfs_exit after they are down. */
int sdk_rdfs_init(void);
RdfsState *sdk_rdfs_new(void);
int sdk_rdfs_exit(void);

/* A resource by relative path ("init.htm", "/images/a.png"; names match without regard to
 * case) and type; null when it is missing, empty or the type is unknown. */
RdfsFile *sdk_rdfs_open(const char *path, int type);
int sdk_rdfs_close(RdfsFile *file);
/* 1 when sdk_rdfs_open would give the resource, else 0; a missing one is not reported as a
 * failure. For optional resources, which are opened only where they exist. */
int sdk_rdfs_exists(const char *path, int type);
int sdk_rdfs_get_size(RdfsFile *file);
int sdk_rdfs_read(RdfsFile *file, void *buffer, int count);
int sdk_rdfs_tell(RdfsFile *file);
/* Origin 0 start, 1 current, 2 end (the position becomes size + offset, as with fseek);
 * the position is clamped to 0..size. */
int sdk_rdfs_seek(RdfsFile *file, int offset, int origin);
/* The flags above of an open resource (0 for a member of an image). */
int sdk_rdfs_get_flags(RdfsFile *file);

/* The whole resource as a buffer owned by the layer (followed by one zero byte), kept until
 * sdk_rdfs_exit; callers neither free nor change it. Cached by type and name. 0 or -1. */
int sdk_rdfs_load(const char *path, int type, char **data, int *length);

/* The size in bytes of the packed image of a type (the UI or the font image file), -1 when the
 * layer is not started, the type is unknown or the image file cannot be opened. */
int sdk_rdfs_image_size(int type);

/* Unpacks a zip archive held in memory into "zip-ui-path"; -1 when that is not set, else the
 * unpacker's result (1 done, 0 structural error, -3 fatal output failure). */
int sdk_rdfs_zip_update(const void *buffer, int length);

/* Skins (packed images in memory) unpacked into "download-ui-path". */
int sdk_rdfs_skin_set(const void *buffer, int length);
int rdfs_skin_merge(const void *buffer, int length, const char *listName, int unused);
int sdk_rdfs_skin_backup(void);
int sdk_rdfs_skin_removebackup(void);
int sdk_rdfs_skin_restore(void);
int sdk_rdfs_skin_delete(void);

#ifdef __cplusplus
}
#endif

#endif

/* The file sorter: the entries of one folder ordered for display by creation time, modification
 * time, name (names that begin with a non-ASCII byte by their pinyin, after the others), type
 * or size. Key values are read once, when an entry is added. A sorter belongs to its caller
 * and is used on one thread. */
#ifndef FILE_SORTER_H
#define FILE_SORTER_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FileSorter FileSorter;

#define FILESORT_CREATE_TIME 1
#define FILESORT_MODIFY_TIME 2
#define FILESORT_NAME 3
#define FILESORT_TYPE 4
#define FILESORT_SIZE 5

/* A sorter for the folder (one trailing separator dropped), or none. */
FileSorter *FileManager_create_sorter(const char *folder);
void FileManager_destroy_sorter(FileSorter *sorter);
/* 0 added; -1 for a missing argument, a path of more than 511 characters or a full sorter
 * (65,535 entries). */
int FileManager_sorter_addItem(FileSorter *sorter, const char *name);
/* 0, or -1 for an unknown mode or a missing sorter. */
int FileManager_sorter_doSort(FileSorter *sorter, int mode, int descending);
/* The entries' own names in sorted order; none after the last or for an empty sorter. */
const char *FileManager_sorter_getFirstFile(FileSorter *sorter);
const char *FileManager_sorter_getNextFile(FileSorter *sorter);

#ifdef __cplusplus
}
#endif

#endif

// What the parts of the settings store share inside the module.
#ifndef STORAGE_INTERNAL_H
#define STORAGE_INTERNAL_H

#include <string>

struct StorageDataFile;

// A configuration item as an integer, or `fallback` when the configuration cannot answer.
int storage_configItem(int id, int fallback);
// The configured operator number (item 2).
int storage_operatorNumber(void);
// The settings store's data file.
StorageDataFile *storage_settingsFile(void);
// Imports a file of the older layout (its whole contents) into the store: 0 when not even its
// size could be read, else 1.
int storage_importOldLayout(StorageDataFile *file, const std::string &contents);

// Start-up steps (the argument is the store, unused: there is one).
void *StorageManager_new(void);
int StorageManager_init(void *store);
int StorageManager_readFile(void *store);
int StorageManager_tobaseDefault(void *store);
int StorageManager_toQuickDefault(void *store);
void StorageManager_delete(void *store);

#endif

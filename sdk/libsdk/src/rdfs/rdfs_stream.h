/* Installs (or removes) the resource-file opener of DataStream_newRDFSStream. */
#ifndef SDK_LIB_RDFS_STREAM_H
#define SDK_LIB_RDFS_STREAM_H

namespace rdfs {

void installStreamOpener(bool on);

}  // namespace rdfs

#endif

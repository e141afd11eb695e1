// The DVB core of the services benchmark as the box runs it, over the simulator's file tuner:
// a transport stream made by ts_sections (one stream of `services` services, each with its
// present and following programme on now), searched by the SI dump tool in a process of its
// own over a private file-system root, which saves what it found into the record files (the
// services through DvbServices_save); then the core of this process started over that root,
// its services restored from the saved files at start-up, the stream's EIT read into the EPG
// store in the "EPG" mode, and the core left running for the page objects' real fronts.
#pragma once

#include <string>

namespace dvbjsibench {

// Starts the core in the current folder (which gets the stream, the root and config.ini),
// after the caller's SDK configuration and "dvbcore" heap. false with a message on a failed
// step; the services the core lists once the EIT was read and those of them with a present
// programme in `*listed`, `*withPresent`.
bool startRealBox(int services, std::string *error, int *listed, int *withPresent);
// Removes the stream and the root (the core left running).
void removeRealBoxFiles();

}  // namespace dvbjsibench

// What the request object asks of its manager besides the public calls: control events posted
// once the manager's lock is released, and the VOD project type of the signalling.
#ifndef RTSP_MGR_INTERNAL_H
#define RTSP_MGR_INTERNAL_H

#include <stdint.h>

#include "rtsp_mgr.h"

// Posts the control event (257, code, detail) after the manager's lock is released.
void rtsp_mgr_post_control(RtspMgr *me, int code, int detail);

// The VOD object's current project type (its property 1534); 0 without the object.
uint32_t rtsp_vod_project_type();

#endif

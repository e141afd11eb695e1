#!/usr/bin/env python3
"""An RTSP server on 127.0.0.1 for the codec's tests: serves the transport stream given as the
first argument at /test over RTP, with sessions whose timeout is the second argument. Prints
the port it listens on, then serves until it is killed."""
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

Gst.init(None)
path, timeout = sys.argv[1], int(sys.argv[2])
server = GstRtspServer.RTSPServer()
server.set_address("127.0.0.1")
server.set_service("0")
factory = GstRtspServer.RTSPMediaFactory()
factory.set_launch("( filesrc location=%s ! tsparse set-timestamps=true ! rtpmp2tpay name=pay0 pt=33 )" % path)
factory.set_shared(False)
server.get_mount_points().add_factory("/test", factory)


def new_session(_client, session):
    session.set_timeout(timeout)


server.connect("client-connected", lambda _s, client: client.connect("new-session", new_session))
server.attach(None)
print(server.get_bound_port(), flush=True)
GLib.MainLoop().run()

#!/usr/bin/env python3
"""A scripted RTSP VOD server on 127.0.0.1 for the RTSP client's tests.

It speaks the session dialect of the box's VOD servers over TCP or UDP signalling:

  SETUP          200 with "Session: <id>;timeout=<s>" and either an IP answer
                 ("Transport: MP2T/AVP/UDP;unicast;destination=127.0.0.1;client_port=<port>")
                 or a DVB answer ("Tianshan-Transport: MP2T/DVBC/QAM;program-number=..;
                 frequency=..;qam-mode=..")
  PLAY           200 with the request's Scale and a Range (the request's, or npt=0-<duration>)
  PAUSE          200
  GET_PARAMETER  200 with a text/parameters body (position and scale)
  TEARDOWN       200
  OPTIONS        200 with a Public line; DESCRIBE 200 with a small SDP body
  any other      501

Every request received is appended to the log file (--log) whole, its line ends written as
"\\n", followed by one empty line; the first line of the log entry is the request line, so a
test reads the methods, targets and CSeq numbers line by line.

The stream pump (--file): PLAY starts ffmpeg sending the file in real time to the answer's
client port ("ffmpeg -re -ss NPT -i FILE -c copy -copyts -f mpegts
udp://127.0.0.1:PORT?pkt_size=1316", or -f rtp_mpegts with --pump-format rtp_mpegts); a PLAY
with "Range: npt=N-" starts at N, one without a Range resumes where the last PAUSE stopped;
PAUSE and TEARDOWN stop the pump and keep the position; GET_PARAMETER reports the position
and the scale; when the pump reaches the end of the file, the client gets an ANNOUNCE with
--eos-notice. The duration is the file's (ffprobe beside ffmpeg), else --duration. With
--pump-port the pump sends to that port instead (a relay there may stamp the datagrams before
it passes them on to the client port).

Timing (--times FILE): one line a request, "<monotonic seconds> request METHOD RANGE" when it
arrives, "<monotonic seconds> answer METHOD RANGE" once its answer is written and, for a PLAY,
"<monotonic seconds> pump PLAY RANGE" once the last pump has ended and the new one is started
(RANGE is the request's Range value or "-"; the clock is CLOCK_MONOTONIC, shared by every
process).

Scripted faults (options):
  --status METHOD=CODE     answer METHOD with CODE instead of 200 (repeatable)
  --no-answer METHOD       read METHOD but never answer it (heartbeats left unanswered)
  --cseq-offset N          answer every request with its CSeq plus N (answers that name no request)
  --close-on METHOD        close the connection when METHOD arrives, without answering
  --split N                write every reply in pieces of N bytes, 50 ms apart
  --announce-after METHOD  after answering METHOD send an ANNOUNCE with --notice/--notice-param
  --notice-param-first     announcements carry TianShan-NoticeParam before TianShan-Notice
  --transport-line TEXT    the IP answer's Transport value instead of the usual one ("none": no
                           Transport header at all)

Commands on stdin, one a line, each acknowledged on stdout with "OK <command>":
  announce NOTICE|PARAM   send an ANNOUNCE ("TianShan-Notice: NOTICE", "TianShan-NoticeParam:
                           PARAM"; either may be left out) to the last client
  setparam TEXT            send a SET_PARAMETER with "x-Info: TEXT" to the last client
  foreign TEXT             send TEXT (with "\\r\\n\\r\\n") from another local port to the last
                           client (UDP) or over a new connection's address (TCP: ignored)
  close                    close the last client's connection
  quit                     end the server
The server prints "PORT <port>" once it listens, and ends when stdin closes, on SIGTERM or on
SIGINT; the pump ends with it (and is killed at exit if the server ends any other way).
"""

import argparse
import asyncio
import atexit
import signal
import socket
import subprocess
import sys
import time

MAX_MESSAGE = 65536


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--udp", action="store_true", help="UDP signalling instead of TCP")
    p.add_argument("--log", required=True)
    p.add_argument("--delivery", choices=["ip", "dvb"], default="ip")
    p.add_argument("--session", default="4711")
    p.add_argument("--timeout", type=int, default=60)
    p.add_argument("--client-port", type=int, default=0, help="the IP answer's client_port (0: one it chooses)")
    p.add_argument("--frequency", default="4567800")
    p.add_argument("--qam", default="64")
    p.add_argument("--program", default="101")
    p.add_argument("--duration", type=int, default=120)
    p.add_argument("--status", action="append", default=[])
    p.add_argument("--no-answer", action="append", default=[])
    p.add_argument("--cseq-offset", type=int, default=0, help="added to the CSeq of every answer")
    p.add_argument("--close-on", action="append", default=[])
    p.add_argument("--split", type=int, default=0)
    p.add_argument("--announce-after", action="append", default=[])
    p.add_argument("--notice", default="1 0 1 programme end")
    p.add_argument("--notice-param", default="npt=30")
    p.add_argument("--notice-param-first", action="store_true")
    p.add_argument("--transport-line", default=None)
    p.add_argument("--file", default=None, help="the stream pump's file")
    p.add_argument("--ffmpeg", default="ffmpeg")
    p.add_argument("--pump-format", choices=["mpegts", "rtp_mpegts"], default="mpegts")
    p.add_argument("--pump-port", type=int, default=0, help="the port the pump sends to (0: the client port)")
    p.add_argument("--times", default=None, help="a file for the requests' and answers' monotonic times")
    p.add_argument("--eos-notice", default="1 0 0 1 End-of-Stream Reached")
    args = p.parse_args(argv)
    args.status_of = {}
    for item in args.status:
        method, _, code = item.partition("=")
        args.status_of[method.upper()] = int(code)
    args.no_answer = {m.upper() for m in args.no_answer}
    args.close_on = {m.upper() for m in args.close_on}
    args.announce_after = {m.upper() for m in args.announce_after}
    if args.client_port == 0:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind(("127.0.0.1", 0))
            args.client_port = s.getsockname()[1]
    if args.file:
        args.duration = file_duration(args.ffmpeg, args.file) or args.duration
    return args


def file_duration(ffmpeg, path):
    """Whole seconds of the file by ffprobe beside ffmpeg, or 0."""
    probe = ffmpeg[: -len("ffmpeg")] + "ffprobe" if ffmpeg.endswith("ffmpeg") else "ffprobe"
    try:
        out = subprocess.run([probe, "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                             capture_output=True, text=True, timeout=30).stdout.strip()
        return int(float(out))
    except (OSError, ValueError, subprocess.SubprocessError):
        return 0


class Pump:
    """ffmpeg sending the file to the client port from a position, in real time."""

    def __init__(self, args):
        self.args = args
        self.process = None
        self.position = 0.0  # NPT seconds where the pump stands (or stood when stopped)
        self.started = None  # monotonic time the running pump started at `position`
        self.scale = 1.0
        self.on_end = None   # called when the file has been sent whole
        atexit.register(self.kill)

    def kill(self):
        """Ends a running pump at once: the last resort when the server ends unexpectedly."""
        if self.process and self.process.returncode is None:
            try:
                self.process.kill()
            except ProcessLookupError:
                pass

    def now(self):
        if self.started is None:
            return self.position
        return min(self.position + (time.monotonic() - self.started), float(self.args.duration))

    async def start(self, at):
        await self.stop()
        self.position = max(0.0, float(at))
        fmt = self.args.pump_format
        port = self.args.pump_port or self.args.client_port
        target = f"{'rtp' if fmt == 'rtp_mpegts' else 'udp'}://127.0.0.1:{port}?pkt_size=1316"
        self.process = await asyncio.create_subprocess_exec(
            self.args.ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-ss", "%.3f" % self.position,
            "-i", self.args.file, "-c", "copy", "-copyts", "-f", fmt, target,
            stdin=asyncio.subprocess.DEVNULL, stdout=asyncio.subprocess.DEVNULL)
        self.started = time.monotonic()
        asyncio.ensure_future(self.watch(self.process))

    async def watch(self, process):
        await process.wait()
        if process is self.process:  # ended by itself: the end of the file
            self.position = float(self.args.duration)
            self.started = None
            self.process = None
            if self.on_end:
                self.on_end()

    async def stop(self):
        process, self.process = self.process, None
        self.position = self.now()
        self.started = None
        if process and process.returncode is None:
            process.terminate()
            try:
                await asyncio.wait_for(process.wait(), 10)
            except asyncio.TimeoutError:
                process.kill()
                await process.wait()


def split_message(buffer):
    """The first whole message of `buffer` and the rest, or (None, buffer)."""
    end = buffer.find(b"\r\n\r\n")
    if end < 0:
        return None, buffer
    head = buffer[: end + 4]
    length = 0
    for line in head.split(b"\r\n"):
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            try:
                length = max(0, int(value.strip()))
            except ValueError:
                length = 0
    if len(buffer) < end + 4 + length:
        return None, buffer
    return buffer[: end + 4 + length], buffer[end + 4 + length:]


def headers_of(message):
    lines = message.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
    found = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        found.setdefault(name.strip().lower(), value.strip())
    return lines[0], found


class Vod:
    def __init__(self, args):
        self.args = args
        self.log = open(args.log, "a", encoding="latin-1")
        self.last = None  # the writer of the last client: (send, close)
        self.server_cseq = 0
        self.pump = Pump(args) if args.file else None
        self.times = open(args.times, "a") if args.times else None

    def stamp(self, what, message):
        if self.times:
            first, h = headers_of(message)
            self.times.write("%.6f %s %s %s\n" % (time.monotonic(), what, first.split(" ", 1)[0].upper(),
                                                   h.get("range") or "-"))
            self.times.flush()

    def record(self, message):
        self.log.write(message.decode("latin-1").replace("\r\n", "\n").rstrip("\n") + "\n\n")
        self.log.flush()

    def answer(self, message):
        """The reply to one request, or None for no answer."""
        first, h = headers_of(message)
        parts = first.split(" ")
        method = parts[0].upper()
        cseq = h.get("cseq", "0")
        if first.startswith("RTSP/"):
            return None  # the client's reply to a request of ours
        if method in self.args.no_answer:
            return None
        code = self.args.status_of.get(method, 200)
        reasons = {200: "OK", 201: "Created", 404: "Not Found", 454: "Session Not Found", 501: "Not Implemented"}
        if self.args.cseq_offset and cseq.isdigit():
            cseq = str(int(cseq) + self.args.cseq_offset)
        lines = [f"RTSP/1.0 {code} {reasons.get(code, 'Status')}", f"CSeq: {cseq}"]
        body = ""
        if method == "SETUP":
            lines.append(f"Session: {self.args.session};timeout={self.args.timeout}")
            if self.args.delivery == "ip":
                transport = self.args.transport_line
                if transport is None:
                    transport = f"MP2T/AVP/UDP;unicast;destination=127.0.0.1;client_port={self.args.client_port}"
                if transport != "none":
                    lines.append(f"Transport: {transport}")
            else:
                lines.append(f"Tianshan-Transport: MP2T/DVBC/QAM;unicast;program-number={self.args.program};"
                             f"frequency={self.args.frequency};qam-mode={self.args.qam}")
        elif method == "PLAY":
            lines.append(f"Session: {self.args.session}")
            lines.append(f"Scale: {h.get('scale', '1.0')}")
            rng = h.get("range", "")
            if self.pump and not rng:
                rng = f"npt={int(self.pump.now())}-{self.args.duration}"
            elif not rng or rng == "now":
                rng = f"npt=0-{self.args.duration}"
            elif rng.startswith("npt=") and rng.endswith("-"):
                rng += str(self.args.duration)
            lines.append(f"Range: {rng}")
        elif method in ("PAUSE", "TEARDOWN"):
            lines.append(f"Session: {self.args.session}")
        elif method == "GET_PARAMETER":
            lines.append(f"Session: {self.args.session}")
            lines.append("Content-Type: text/parameters")
            position = int(self.pump.now()) if self.pump else 30
            body = f"position: {position}-{self.args.duration}\r\nscale: 1.0\r\n"
        elif method == "OPTIONS":
            lines.append("Public: SETUP, PLAY, PAUSE, TEARDOWN, GET_PARAMETER, OPTIONS")
        elif method == "DESCRIBE":
            lines.append("Content-Type: application/sdp")
            body = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=movie\r\nt=0 0\r\nm=video 0 RTP/AVP 33\r\n"
        elif method not in ("SET_PARAMETER", "VALIDATE"):
            lines[0] = "RTSP/1.0 501 Not Implemented"
        if body:
            lines.append(f"Content-Length: {len(body)}")
        return ("\r\n".join(lines) + "\r\n\r\n" + body).encode("latin-1")

    def announce(self, notice=None, param=None):
        self.server_cseq += 1
        lines = [f"TianShan-Notice: {notice or self.args.notice}",
                 f"TianShan-NoticeParam: {param or self.args.notice_param}"]
        if self.args.notice_param_first:
            lines.reverse()
        text = (f"ANNOUNCE * RTSP/1.0\r\nCSeq: {self.server_cseq}\r\nSession: {self.args.session}\r\n"
                + "".join(line + "\r\n" for line in lines) + "\r\n")
        return text.encode("latin-1")

    def set_parameter(self, info):
        self.server_cseq += 1
        text = (f"SET_PARAMETER * RTSP/1.0\r\nCSeq: {self.server_cseq}\r\nSession: {self.args.session}\r\n"
                f"x-Info: {info}\r\n\r\n")
        return text.encode("latin-1")

    async def reply(self, send, message):
        """Logs the request and runs its script; False when the connection is to close."""
        self.stamp("request", message)
        self.record(message)
        method = message.split(b" ", 1)[0].decode("latin-1").upper()
        if method in self.args.close_on:
            return False
        out = self.answer(message)
        if out is not None:
            await self.write(send, out)
            self.stamp("answer", message)
        if self.pump and out is not None and out.startswith(b"RTSP/1.0 200"):
            await self.run_pump(send, method, message)
        if method in self.args.announce_after:
            await self.write(send, self.announce())
        return True

    async def run_pump(self, send, method, message):
        """PLAY starts the pump (at the Range's NPT, else where it stopped); PAUSE and TEARDOWN
        stop it."""
        if method == "PLAY":
            _, h = headers_of(message)
            rng = h.get("range", "")
            at = self.pump.now()
            if rng.startswith("npt="):
                try:
                    at = float(rng[4:].split("-", 1)[0] or 0)
                except ValueError:
                    pass
            self.pump.on_end = lambda: send(self.announce(self.args.eos_notice, "npt=%d" % self.args.duration))
            await self.pump.start(at)
            self.stamp("pump", message)
        elif method in ("PAUSE", "TEARDOWN"):
            await self.pump.stop()

    async def write(self, send, data):
        if self.args.split <= 0:
            send(data)
            return
        for at in range(0, len(data), self.args.split):
            send(data[at: at + self.args.split])
            await asyncio.sleep(0.05)


async def serve_tcp(vod, ready):
    async def client(reader, writer):
        vod.last = (writer.write, writer.close)
        buffer = b""
        try:
            while True:
                data = await reader.read(4096)
                if not data:
                    break
                buffer += data
                if len(buffer) > MAX_MESSAGE:
                    break
                while True:
                    message, buffer = split_message(buffer)
                    if message is None:
                        break
                    if not await vod.reply(writer.write, message):
                        writer.close()
                        return
                    await writer.drain()
        except (ConnectionError, OSError, asyncio.CancelledError):
            pass
        writer.close()

    server = await asyncio.start_server(client, "127.0.0.1", vod.args.port)
    ready(server.sockets[0].getsockname()[1])
    async with server:
        await asyncio.Event().wait()


class UdpSignalling(asyncio.DatagramProtocol):
    def __init__(self, vod):
        self.vod = vod
        self.transport = None
        self.peer = None

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        self.peer = addr
        send = lambda out: self.transport.sendto(out, addr)
        self.vod.last = (send, lambda: None)
        message, _ = split_message(data)
        if message is not None:
            asyncio.ensure_future(self.vod.reply(send, message))


async def serve_udp(vod, ready):
    loop = asyncio.get_running_loop()
    transport, protocol = await loop.create_datagram_endpoint(lambda: UdpSignalling(vod),
                                                              local_addr=("127.0.0.1", vod.args.port))
    vod.udp = protocol
    ready(transport.get_extra_info("sockname")[1])
    await asyncio.Event().wait()


async def commands(vod):
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        line = await reader.readline()
        if not line:
            return
        command, _, rest = line.decode().strip().partition(" ")
        if not command:
            continue
        if command == "quit":
            return
        if command == "announce" and vod.last:
            notice, _, param = rest.partition("|")
            vod.last[0](vod.announce(notice or None, param or None))
        elif command == "setparam" and vod.last:
            vod.last[0](vod.set_parameter(rest))
        elif command == "foreign" and getattr(vod, "udp", None) and vod.udp.peer:
            text = (rest or "ANNOUNCE * RTSP/1.0") + "\r\n\r\n"
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as other:
                other.bind(("127.0.0.1", 0))
                other.sendto(text.encode("latin-1"), vod.udp.peer)
        elif command == "close" and vod.last:
            vod.last[1]()
        print(f"OK {command}", flush=True)


async def main(argv):
    args = parse_args(argv)
    vod = Vod(args)
    port_known = asyncio.get_running_loop().create_future()
    serve = serve_udp if args.udp else serve_tcp
    task = asyncio.ensure_future(serve(vod, port_known.set_result))
    port = await port_known
    print(f"PORT {port}", flush=True)
    print(f"CLIENT_PORT {args.client_port}", flush=True)
    # The end of stdin, "quit", SIGTERM and SIGINT all end the server the same way: the pump
    # is stopped before it goes, so no ffmpeg is left sending to the client port.
    loop = asyncio.get_running_loop()
    ended = asyncio.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signum, ended.set)
    waits = [asyncio.ensure_future(commands(vod)), asyncio.ensure_future(ended.wait())]
    try:
        await asyncio.wait(waits, return_when=asyncio.FIRST_COMPLETED)
    finally:
        for w in waits:
            w.cancel()
        if vod.pump:
            await vod.pump.stop()
        task.cancel()
        try:
            await task
        except asyncio.CancelledError:
            pass


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1:]))

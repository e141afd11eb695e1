#!/usr/bin/env python3
# A mixing server for the tests, written from the protocol's frame and message rules.
# Usage: iamp_server.py DIR. Prints its port. Behaviour comes from DIR/config.json, read again
# before every answer: {"codes": {"ADD": 200, ...}, "silent": ["SETUP"], "version": "IAMP/1.1",
# "session": "s1", "setup_drop": "StreamAudioPid:", "add_delay": 0.0, "split": 0,
# "close_after": "", "garbage": "", "stream": "", "stream_sizes": [1000]}.
# With "stream" (a file of transport-stream bytes), an accepted ADD starts sending the file as
# media frames (type 2) of the sizes "stream_sizes" gives in turn, one frame per step, until a
# PAUSE, PAUSEALL, REMOVE or REMOVEALL; RESUME and RESUMEALL go on from where it stopped.
# Every request received is appended to DIR/requests.log as its exact bytes, then "\0".
# Files DIR/inject-*.bin are sent raw as they appear (then deleted). Every frame the server
# writes is appended to DIR/frames.bin.
import json, os, select, socket, sys, time

root = sys.argv[1]
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(('127.0.0.1', 0))
listener.listen(4)
print(listener.getsockname()[1], flush=True)

def config():
    try:
        with open(os.path.join(root, 'config.json')) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}

def frame(kind, payload):
    data = b'IAMP' + kind + b'%08d' % len(payload) + payload
    with open(os.path.join(root, 'frames.bin'), 'ab') as f:
        f.write(data)
    return data

def header(text, name):
    for line in text.split('\r\n'):
        if line.startswith(name):
            return line[len(name):].strip()
    return ''

def header_nocase(text, name):
    for line in text.split('\r\n'):
        if line.lower().startswith(name.lower()):
            return line[len(name):].strip()
    return ''

class Session:
    def __init__(self, conn):
        self.conn = conn
        self.inbox = b''
        self.next_mix = 100
        self.pending = []  # (time, bytes)
        self.stream_at = 0
        self.stream_from = None  # when streaming, the time it may start
        self.frames_sent = 0

    def send(self, data, cfg):
        split = int(cfg.get('split', 0))
        garbage = cfg.get('garbage', '').encode()
        data = garbage + data
        if split <= 0:
            self.conn.sendall(data)
            return
        for i in range(0, len(data), split):
            self.conn.sendall(data[i:i + split])
            time.sleep(0.01)

    def answer(self, request):
        cfg = config()
        text = request.decode('latin-1')
        verb = text.split(' ', 1)[0]
        if verb in cfg.get('silent', []) or verb == 'TEARDOWN':
            return
        cseq = header(text, 'CSeq:')
        version = cfg.get('version', 'IAMP/1.1')
        code = int(cfg.get('codes', {}).get(verb, 200))
        lines = ['%s %d %s' % (version, code, 'OK' if code == 200 else 'Failed'), 'CSeq: ' + cseq]
        if verb == 'SETUP' and code == 200:
            extra = [('Session: ', cfg.get('session', 's1')),
                     ('Transport: ', 'MP2T/AVP/TCP;unicast;destination=127.0.0.1;port=0'),
                     ('StreamAudioPid: ', '257'), ('UdpNatPort: ', '0')]
            lines += [k + v for k, v in extra if k.strip() != cfg.get('setup_drop', '')]
        if verb == 'ADD' and code == 200:
            lines.append(cfg.get('mixid_name', 'MixID') + ': %d' % self.next_mix)
            self.next_mix += 1
        data = frame(b'1', ('\r\n'.join(lines) + '\r\n\r\n').encode())
        delay = float(cfg.get('add_delay', 0)) if verb == 'ADD' else 0.0
        if cfg.get('stream') and code == 200:
            if verb in ('ADD', 'RESUME', 'RESUMEALL'):
                self.stream_from = time.time() + delay
            elif verb in ('PAUSE', 'PAUSEALL', 'REMOVE', 'REMOVEALL'):
                self.stream_from = None
        self.pending.append((time.time() + delay, data))
        if cfg.get('close_after', '') == verb:
            self.pending.append((time.time() + delay, None))

    def flush(self):
        now = time.time()
        keep = []
        for due, data in self.pending:
            if due > now:
                keep.append((due, data))
                continue
            if data is None:
                self.conn.close()
                return False
            try:
                self.send(data, config())
            except OSError:
                pass  # the peer went away; what it sent before is still read
        self.pending = keep
        return True

    def stream(self):
        cfg = config()
        if self.stream_from is None or time.time() < self.stream_from or not self.pending == []:
            return
        with open(cfg['stream'], 'rb') as f:
            data = f.read()
        if self.stream_at >= len(data):
            return
        sizes = cfg.get('stream_sizes', [1000])
        size = int(sizes[self.frames_sent % len(sizes)])
        chunk = data[self.stream_at:self.stream_at + size]
        self.stream_at += len(chunk)
        self.frames_sent += 1
        self.conn.sendall(frame(b'2', chunk))

    def inject(self):
        for name in sorted(os.listdir(root)):
            if name.startswith('inject-') and name.endswith('.bin'):
                path = os.path.join(root, name)
                with open(path, 'rb') as f:
                    data = f.read()
                os.unlink(path)
                self.conn.sendall(data)

    def step(self):
        r, _, _ = select.select([self.conn], [], [], 0.01)
        if r:
            chunk = self.conn.recv(65536)
            if not chunk:
                return False
            self.inbox += chunk
            requests = []
            while b'\r\n\r\n' in self.inbox:
                request, self.inbox = self.inbox.split(b'\r\n\r\n', 1)
                requests.append(request + b'\r\n\r\n')
            # Recorded before any answer, so a peer closing right after its last request
            # still has every request on record.
            with open(os.path.join(root, 'requests.log'), 'ab') as f:
                for request in requests:
                    f.write(request + b'\0')
            for request in requests:
                self.answer(request)
        self.inject()
        if not self.flush():
            return False
        self.stream()
        return True

while True:
    conn, _ = listener.accept()
    with open(os.path.join(root, 'connections.log'), 'a') as f:
        f.write('accepted\n')
    s = Session(conn)
    try:
        while s.step():
            pass
    except OSError:
        pass
    try:
        conn.close()
    except OSError:
        pass

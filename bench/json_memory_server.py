#!/usr/bin/env python3
"""Usage: json_memory_server.py [unsorted]

Serves the large answers of bench/json_memory.sh on a loopback port (printed
on the first line): a 16 MiB agent list of small objects, receipts whose reply
is one 16 MiB text (plain, and with escapes), a 16 MiB page of events, and
event streams whose one event is 16 MiB of small values (in the writer's form
and not). With "unsorted", the answers come with their members in another
order than the writer's and a space after each colon and comma, as a service
that does not write in the writer's form sends them."""
import http.server
import sys

MIB16 = 16 * 1024 * 1024


def agent_list(size, sorted_keys):
    parts, n, i = [], len('{"agents":[]}'), 0
    form = ('{"id":"agent-%08d","mission_state":"idle",'
            '"name":"Agent number %08d of the benchmark list"}')
    sep = ','
    if not sorted_keys:
        form = ('{"id": "agent-%08d", "name": "Agent number %08d of the '
                'benchmark list", "mission_state": "idle"}')
        sep = ', '
    while True:
        item = form % (i, i)
        if n + len(item) + len(sep) > size:
            break
        parts.append(item)
        n += len(item) + len(sep)
        i += 1
    if not sorted_keys:
        return '{"agents": [' + sep.join(parts) + ']}'
    return '{"agents":[' + sep.join(parts) + ']}'


def receipt(size, escaped, sorted_keys):
    head, tail = '{"request":{"id":"R","reply":"', '","state":"completed"}}'
    if not sorted_keys:
        head, tail = '{"request": {"state": "completed", "reply": "', \
            '", "id": "R"}}'
    room = size - len(head) - len(tail)
    if escaped:
        line = 'x' * 78 + '\\n'
        body = line * (room // len(line))
        body += 'x' * (room - len(body))
    else:
        body = 'x' * room
    return head + body + tail


def event_page(size, sorted_keys):
    # {"cursor":...,"events":[...]}: many small events, as a long page comes.
    form = ('{"event_id":"e%08d","request_id":"R","text":"step %08d",'
            '"type":"progress"}')
    head, tail, sep = '{"cursor":"c1","events":[', ']}', ','
    if not sorted_keys:
        form = ('{"type": "progress", "text": "step %08d", "request_id": "R", '
                '"event_id": "e%08d"}')
        head, tail, sep = '{"events": [', '], "cursor": "c1"}', ', '
    parts, n, i = [], len(head) + len(tail), 0
    while True:
        item = form % (i, i)
        if n + len(item) + len(sep) > size:
            break
        parts.append(item)
        n += len(item) + len(sep)
        i += 1
    return head + sep.join(parts) + tail


def event_data(size, canonical):
    head = '{"event_id":"e1","items":['
    tail = '],"request_id":"R","type":"reply"}'
    sep = ',' if canonical else ', '
    parts, n, i = [], len(head) + len(tail), 0
    while True:
        item = '{"n":%d}' % i
        if n + len(item) + len(sep) > size:
            break
        parts.append(item)
        n += len(item) + len(sep)
        i += 1
    return head + sep.join(parts) + tail


def stream(data):
    # Lines of at most 200,000 bytes; the reader joins them.
    out = ['event: message\n']
    for k in range(0, len(data), 200000):
        out.append('data: ' + data[k:k + 200000] + '\n')
    out.append('\n')
    return ''.join(out).encode()


SORTED = sys.argv[1:] != ['unsorted']
BODIES = {
    '/api/v1/agents': agent_list(MIB16, SORTED).encode(),
    '/api/v1/agents/A/requests/R': receipt(MIB16, False, SORTED).encode(),
    '/api/v1/agents/E/requests/R': receipt(MIB16, True, SORTED).encode(),
    '/api/v1/agents/P/events': event_page(MIB16, SORTED).encode(),
}
STREAMS = {
    '/api/v1/agents/A/events': stream(event_data(MIB16, True)),
    '/api/v1/agents/B/events': stream(event_data(MIB16, False)),
}


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        path = self.path.split('?')[0]
        if path in BODIES:
            body, kind = BODIES[path], 'application/json'
        elif path in STREAMS:
            body, kind = STREAMS[path], 'text/event-stream'
        else:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header('Content-Type', kind)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
print(server.server_address[1], flush=True)
sys.stdout.close()
server.serve_forever()

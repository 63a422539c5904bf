#!/usr/bin/env python3
"""Start-up figures of the real program under Xvfb.

Starts build/src/main/orvane-keth-desktop RUNS times with a saved connection
to a loopback fixture server that answers as an Orvane Keth server, and
RUNS times with nothing saved. Prints medians of
  - exec to the server's first /api/v1/meta request,
  - exec to its /ui/ request,
  - the proportional set size (PSS) of the program's whole process tree
    (the program and WebKit's web and network processes) once the server
    page is shown, and once the connection page is shown.

  python3 bench/startup/startup.py [--runs N] [--binary PATH]

Without a display it runs itself again under xvfb-run. Everything stays on
loopback: anything the program would send elsewhere goes to a proxy port
that refuses connections, and the update check is switched off in the
saved preferences.
"""

import argparse
import http.server
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

APP_ID = "com.orvane.keth.desktop"
META = {"app": "orvane-keth", "api_version": 1, "backend_version": "1"}
# The server's interface tells the fixture once it has been laid out and
# painted: two animation frames after the load event.
UI_PAGE = b"""<!doctype html><html><head><meta charset="utf-8"><title>ui</title></head>
<body><h1>Orvane Keth</h1><script>
addEventListener("load", () => requestAnimationFrame(() => requestAnimationFrame(() =>
  fetch("/shown"))));
</script></body></html>"""


class Fixture:
    """A loopback server that notes when each path was first asked for."""

    def __init__(self):
        self.lock = threading.Lock()
        self.first = {}
        self.cond = threading.Condition(self.lock)
        fixture = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                now = time.monotonic()
                path = self.path
                with fixture.cond:
                    fixture.first.setdefault(path, now)
                    fixture.cond.notify_all()
                if path == "/api/v1/meta":
                    self.send(200, json.dumps(META).encode(), "application/json")
                elif path == "/ui/":
                    self.send(200, UI_PAGE, "text/html; charset=utf-8")
                elif path == "/shown":
                    self.send(200, b"ok", "text/plain")
                else:
                    self.send(404, b"not found", "text/plain")

            def send(self, code, body, kind):
                self.send_response(code)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def origin(self):
        return "http://127.0.0.1:%d" % self.port

    def reset(self):
        with self.lock:
            self.first.clear()

    def wait_for(self, path, deadline):
        with self.cond:
            while path not in self.first:
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)
            return self.first[path]

    def close(self):
        self.server.shutdown()


def refusing_port():
    """A loopback port with nothing listening."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def descendants(root):
    """root and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        # The name may hold spaces and parentheses; the fields after it do not.
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(children.get(pid, []))
    return out


def process_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return "?"


def rollup_kib(pid):
    """(PSS, private) in KiB. PSS shares each page among all processes that
    map it, so it drops when other programs map the same libraries; private
    memory (clean and dirty) does not depend on them."""
    pss = private = 0
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
                elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                    private += int(line.split()[1])
    except OSError:
        pass
    return pss, private


def tree_pss(root):
    """(total KiB, {process name: KiB}) for the tree under root."""
    parts = {}
    for pid in descendants(root):
        name = process_name(pid)
        pss, private = rollup_kib(pid)
        parts[name] = parts.get(name, 0) + pss
        parts["#" + name] = parts.get("#" + name, 0) + 1
        parts["!private"] = parts.get("!private", 0) + private
    return sum(v for k, v in parts.items() if k[0] not in "#!"), parts


def task_times(pid):
    """{tid: (on-CPU ns, context switches)} for the live threads of pid."""
    out = {}
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return out
    for tid in tids:
        base = "/proc/%d/task/%s/" % (pid, tid)
        try:
            with open(base + "schedstat") as f:
                ns = int(f.read().split()[0])
            switches = 0
            with open(base + "status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches:",
                                        "nonvoluntary_ctxt_switches:")):
                        switches += int(line.split()[1])
        except (OSError, ValueError, IndexError):
            continue
        out[(pid, tid)] = (ns, switches)
    return out


def tree_times(root):
    out = {}
    for pid in descendants(root):
        out.update(task_times(pid))
    return out


def idle_cost(root, seconds):
    """(CPU ms, context switches) per minute that the tree under root uses
    over the next `seconds` while nobody touches it. Counted per thread, so a
    thread that starts meanwhile counts from zero; one that ends meanwhile
    loses its share (an idle tree starts and ends none)."""
    before = tree_times(root)
    time.sleep(seconds)
    after = tree_times(root)
    ns = switches = 0
    for key, (ns1, sw1) in after.items():
        ns0, sw0 = before.get(key, (0, 0))
        ns += ns1 - ns0
        switches += sw1 - sw0
    scale = 60.0 / seconds
    return ns / 1e6 * scale, switches * scale


def web_processes(parts):
    # comm is cut to 15 characters: "WebKitWebProces".
    return sum(n for name, n in parts.items() if name.startswith("#WebKitWebProc"))


def settled_pss(root, least_wait, most_wait=15.0):
    """The tree's PSS once it has stopped growing: sampled every 250 ms after
    least_wait, until two samples a second apart differ by less than 1 MiB."""
    time.sleep(least_wait)
    end = time.monotonic() + most_wait
    history = []
    while True:
        history.append(tree_pss(root))
        if len(history) >= 5 and abs(history[-1][0] - history[-5][0]) < 1024:
            return history[-1]
        if time.monotonic() > end:
            return history[-1]
        time.sleep(0.25)


def program_env(home, proxy_port):
    proxy = "http://127.0.0.1:%d" % proxy_port
    local = "127.0.0.1,localhost,okapp.localhost,okd.localhost"
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "http_proxy": proxy, "https_proxy": proxy, "HTTPS_PROXY": proxy,
        "no_proxy": local, "NO_PROXY": local,
        "GTK_A11Y": "none",
    })
    return env


def prepare_home(home, saved_server):
    app_dir = os.path.join(home, "config", APP_ID)
    os.makedirs(os.path.join(app_dir, "updates"), exist_ok=True)
    # No background update check: it would only reach the refusing proxy.
    with open(os.path.join(app_dir, "updates", "state.json"), "w") as f:
        f.write('{"auto_check": false, "auto_download": false}')
    connection = os.path.join(app_dir, "connection.json")
    if saved_server:
        with open(connection, "w") as f:
            json.dump({"last_server": saved_server}, f)
    elif os.path.exists(connection):
        os.remove(connection)


def stop(proc):
    tree = descendants(proc.pid)
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    # WebKit's helpers end with the program; make sure of it.
    time.sleep(0.2)
    for pid in tree[1:]:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def one_run(binary, fixture, home, proxy_port, saved, extra_env, idle_seconds):
    prepare_home(home, fixture.origin() if saved else None)
    fixture.reset()
    env = program_env(home, proxy_port)
    env.update(extra_env)
    started = time.monotonic()
    proc = subprocess.Popen([binary], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not saved:
            # The connection page asks nothing of the fixture: wait for the
            # page to load and the tree's memory to settle.
            total, parts = settled_pss(proc.pid, least_wait=2.0)
            cpu, switches = idle_cost(proc.pid, idle_seconds)
            return {"pss": total, "parts": parts, "cpu": cpu, "switches": switches}
        deadline = started + 30
        meta = fixture.wait_for("/api/v1/meta", deadline)
        ui = fixture.wait_for("/ui/", deadline)
        shown = fixture.wait_for("/shown", deadline)
        if meta is None or ui is None or shown is None:
            raise RuntimeError("the program never reached the server page (seen: %s)"
                               % sorted(fixture.first))
        total, parts = settled_pss(proc.pid, least_wait=1.0)
        cpu, switches = idle_cost(proc.pid, idle_seconds)
        return {"meta": meta - started, "ui": ui - started, "shown": shown - started,
                "pss": total, "parts": parts, "cpu": cpu, "switches": switches}
    finally:
        stop(proc)


def median_parts(runs):
    names = sorted({n for r in runs for n in r["parts"]})  # "#name": count
    return {n: statistics.median(r["parts"].get(n, 0) for r in runs) for n in names}


def mib(kib):
    return "%.1f MiB" % (kib / 1024.0)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    build = os.environ.get("OKD_BUILD_DIR", "build")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--idle", type=float, default=10.0, metavar="SECONDS",
                        help="how long each run sits idle for the CPU figures")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="extra environment for the program (for comparisons)")
    parser.add_argument("--binary",
                        default=os.path.join(root, build, "src", "main", "orvane-keth-desktop"))
    args = parser.parse_args()

    if not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
        if not shutil.which("xvfb-run"):
            sys.exit("no display and no xvfb-run")
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24",
                               sys.executable] + sys.argv)
    if not os.access(args.binary, os.X_OK):
        sys.exit("no program at %s: build it first (./dev test or cmake --build)" % args.binary)

    extra_env = dict(e.split("=", 1) for e in args.env)
    fixture = Fixture()
    proxy_port = refusing_port()
    results = {"server": [], "connection": []}
    with tempfile.TemporaryDirectory(prefix="okd-bench-") as tmp:
        # One home for each kind of start, kept across its runs as a user's is.
        for kind in ("server", "connection"):
            home = os.path.join(tmp, kind)
            for i in range(args.runs):
                r = one_run(args.binary, fixture, home, proxy_port, (kind == "server"), extra_env,
                            args.idle)
                results[kind].append(r)
                if kind == "server":
                    print("run %2d  server page: meta %4.0f ms  ui %4.0f ms  shown %4.0f ms  "
                          "tree %s  idle %4.0f ms/min  web processes %d" % (
                              i + 1, r["meta"] * 1000, r["ui"] * 1000, r["shown"] * 1000,
                              mib(r["pss"]), r["cpu"], web_processes(r["parts"])), flush=True)
                else:
                    print("run %2d  connection page: tree %s  idle %4.0f ms/min  "
                          "web processes %d" % (i + 1, mib(r["pss"]), r["cpu"],
                                                web_processes(r["parts"])), flush=True)
    fixture.close()

    srv, conn = results["server"], results["connection"]
    med = statistics.median
    print()
    print("medians of %d runs each (binary %s%s)" % (
        args.runs, args.binary, "".join(" " + e for e in args.env)))
    print("  exec to first /api/v1/meta request   %6.0f ms" % (med(r["meta"] for r in srv) * 1000))
    print("  exec to /ui/ request                 %6.0f ms" % (med(r["ui"] for r in srv) * 1000))
    print("  exec to server page shown            %6.0f ms" % (med(r["shown"] for r in srv) * 1000))
    print("  PSS, connection page                 %s" % mib(med(r["pss"] for r in conn)))
    print("  PSS, server page                     %s" % mib(med(r["pss"] for r in srv)))
    print("  private memory, connection page      %s" % mib(
        med(r["parts"]["!private"] for r in conn)))
    print("  private memory, server page          %s" % mib(
        med(r["parts"]["!private"] for r in srv)))
    print("  private memory, server / connection  %6.2f" % (
        med(r["parts"]["!private"] for r in srv) / med(r["parts"]["!private"] for r in conn)))
    for title, runs in (("connection page", conn), ("server page", srv)):
        print("  idle CPU, %-26s %6.0f ms per minute (%.0f context switches per minute, "
              "%d s windows)" % (title, med(r["cpu"] for r in runs),
                                 med(r["switches"] for r in runs), args.idle))
    for title, runs in (("connection page", conn), ("server page", srv)):
        print("  web processes, %-21s %6g" % (title, med(web_processes(r["parts"])
                                                           for r in runs)))
    for title, runs in (("connection page", conn), ("server page", srv)):
        parts = median_parts(runs)
        named = sorted(((n, k) for n, k in parts.items() if n[0] not in "#!"),
                       key=lambda p: -p[1])
        print("  by process, %s: %s" % (title, ", ".join(
            "%s x%g %s" % (n, parts["#" + n], mib(k)) for n, k in named)))


if __name__ == "__main__":
    main()

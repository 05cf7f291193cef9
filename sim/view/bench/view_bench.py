#!/usr/bin/python3
"""devsim view's flip-to-page latency and frame rate, beside the flip itself.

    sim/view/bench/view_bench.py [BUILD_DIR [SECONDS]]     (build/release, 15)

Boots a phone with linecheck alone, opens the view in headless Chromium and
makes linecheck's root menu redraw continuously (volume down pressed again as
soon as devsim's last press returned). For every frame the page showed: the
time from the flip record (the phone's clock, real time here) to the moment
the page had decoded the picture. Reported: median and p99 of that latency,
frames per second the page showed against flips per second the phone made,
and, measured in the same run, the program's own menu redraw plus flip and
the simulator's share of a flip (toolkit_bench).

Needs root (a network namespace of its own), chromium and chromium-driver.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import view_browser_test as vt  # noqa: E402  (the test's phone and browser helpers)


def percentile(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


def flip_time_reference(bin_dir):
    """The menu redraw with its flip, and the simulator's pan, in microseconds."""
    out = subprocess.run([os.path.join(bin_dir, "toolkit_bench"), "--benchmark_filter=MenuRedrawAndFlip|SimulatedPan",
                          "--benchmark_format=json"], capture_output=True, text=True, timeout=300)
    if out.returncode != 0:
        return {}
    return {b["name"]: b["real_time"] for b in json.loads(out.stdout)["benchmarks"]}


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 15.0
    bin_dir = os.path.abspath(os.path.join(build, "bin"))
    if os.environ.get("VIEW_TEST_NETNS") != "1":
        if os.geteuid() != 0:
            print("view_bench: needs root (a network namespace of its own)")
            return 1
        env = dict(os.environ, VIEW_TEST_NETNS="1")
        return subprocess.call(["unshare", "--net", "/usr/bin/python3", os.path.abspath(__file__), build, str(seconds)],
                               env=env)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    work = tempfile.mkdtemp(prefix="view-bench-")
    phone = vt.Phone(bin_dir, os.path.join(work, "phone"))
    subprocess.run([phone.devsim, "init", phone.root], check=True, capture_output=True)
    with open(os.path.join(phone.root, "init.rc"), "w") as f:
        f.write("service linecheck /system/bin/linecheck\n")
    phone.run("boot")
    view = d = None
    try:
        vt.wait_until("linecheck's root menu", lambda: phone.menus_shown() >= 1)
        view, url, _, _ = vt.start_view(phone)
        d = vt.browser(work)
        d.get(url)
        vt.wait_until("the root menu in the page", lambda: vt.shows_latest_flip(phone, d))
        d.execute_script("window.viewFrames.length = 0;")
        flips_before = phone.flip_count()

        stop = threading.Event()
        presses = [0]

        def press():
            while not stop.is_set():
                subprocess.run([phone.devsim, "key", "--root", phone.root, "114"], capture_output=True)
                presses[0] += 1

        t0 = time.time()
        presser = threading.Thread(target=press)
        presser.start()
        time.sleep(seconds)  # the measured interval itself, not a wait for an event
        stop.set()
        presser.join()
        t1 = time.time()
        vt.wait_until("the last flip in the page", lambda: vt.shows_latest_flip(phone, d), timeout=10)
        frames = d.execute_script("return window.viewFrames;")
        flips = phone.flip_count() - flips_before
    finally:
        if d is not None:
            d.quit()
        if view is not None:
            view.terminate()
            view.wait(timeout=20)
        phone.run("shutdown", check=False)

    latencies = [f["shown_ms"] - f["flip_ms"] for f in frames if f["flip_ms"] is not None]
    span = t1 - t0
    if not latencies:
        print("view_bench: the page showed no frame of a known flip")
        return 1
    ref = flip_time_reference(bin_dir)
    print(f"devsim view, {span:.1f} s of continuous menu redraws ({presses[0]} key presses)")
    print(f"  flip-to-page latency: median {statistics.median(latencies):.1f} ms, p99 {percentile(latencies, 99):.1f} ms, "
          f"max {max(latencies):.1f} ms over {len(latencies)} frames (goal: median <= 100 ms)")
    print(f"  frames per second: page {len(frames) / span:.1f}, phone's flips {flips / span:.1f} "
          f"(the page skips to the newest flip when several come during one fetch)")
    if ref:
        print(f"  the flip itself (toolkit_bench, same run): menu redraw + flip "
              f"{ref.get('BM_MenuRedrawAndFlip', float('nan')) / 1000:.2f} ms, the simulator's pan "
              f"{ref.get('BM_SimulatedPan', float('nan')) / 1000:.3f} ms")
    else:
        print("  the flip itself: toolkit_bench did not run (build it in the same preset)")
    return 0


if __name__ == "__main__":
    sys.exit(main())

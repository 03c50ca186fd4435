#!/usr/bin/env python3
"""Real PDFs converted one process each, beside pdftotext (poppler-utils) on the same files.

The set: the PDF manuals Debian ships under /usr/share/doc (gzipped or not: pdfTeX, Apache FOP)
and, to make 25, HTML pages of /usr/share/doc printed to PDF by chromium (Skia). They are made
once into the folder given (default build/bench/real-pdfs). Each round runs varnelith-convert
once per file, then pdftotext once per file, and prints the wall and CPU time (the process and
the workers it starts) of both; then all the files in one varnelith-convert (as a build converts
them, over every core) beside pdftotext eight at a time. The median round is the figure. Run by
hand after a build:

    bench/real_pdfs.py                 # make the set if needed, 3 rounds
    bench/real_pdfs.py --rounds 5 --folder /tmp/pdfs --convert OTHER_BUILD/varnelith-convert

Exits 2 when pdftotext or the converter is missing, 1 when a conversion fails.
"""
import argparse
import ctypes
import glob
import gzip
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WANTED = 25
# Pages printed to PDF when the shipped manuals are too few; any that are missing are skipped.
HTML_PAGES = [
    "libjs-underscore/index.html", "libre2-9/syntax.html", "python3/python-policy.html",
    "zlib1g-dev/examples/zlib_how.html", "libxslt1-dev/html/APIchunk1.html",
    "libxslt1-dev/html/html/libxslt-xsltInternals.html", "libxslt1-dev/html/html/libxslt-transform.html",
    "base-passwd/users-and-groups.html", "libffi8/html/The-Basics.html", "ninja-build/manual.html",
    "libxi-dev/inputlib.html", "libhowardhinnant-date-dev/date.html", "gcc-12-base/NEWS.html",
    "ccache/manual.html", "nodejs/api/async_hooks.html", "time/time.html", "bc/bc.html",
    "bzip2/manual.html", "nettle-dev/nettle.html", "fontconfig/fontconfig-user.html",
]


def shipped_manuals():
    found = glob.glob("/usr/share/doc/**/*.pdf", recursive=True)
    found += glob.glob("/usr/share/doc/**/*.pdf.gz", recursive=True)
    return sorted(found)


def make_set(folder):
    os.makedirs(folder, exist_ok=True)
    have = sorted(glob.glob(os.path.join(folder, "*.pdf")))
    if len(have) >= WANTED:
        return have[:WANTED]
    for source in shipped_manuals():
        name = os.path.basename(source).removesuffix(".gz")
        target = os.path.join(folder, name)
        if os.path.exists(target):
            continue
        opener = gzip.open if source.endswith(".gz") else open
        with opener(source, "rb") as src, open(target + ".part", "wb") as out:
            shutil.copyfileobj(src, out)
        os.replace(target + ".part", target)
    chromium = shutil.which("chromium")
    for page in HTML_PAGES:
        if len(glob.glob(os.path.join(folder, "*.pdf"))) >= WANTED or not chromium:
            break
        source = os.path.join("/usr/share/doc", page)
        target = os.path.join(folder, "printed-" + page.replace("/", "-").removesuffix(".html") + ".pdf")
        if not os.path.exists(source) or os.path.exists(target):
            continue
        subprocess.run([chromium, "--headless", "--disable-gpu", "--no-sandbox", "--no-pdf-header-footer",
                        "--print-to-pdf=" + target, "file://" + source],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    return sorted(glob.glob(os.path.join(folder, "*.pdf")))[:WANTED]


def adopt_orphans():
    """Makes this process the reaper of the processes its children leave behind (a converter does
    not wait for its idle workers as it ends), so that their CPU time counts too."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
    except (OSError, AttributeError):
        pass


def reap_orphans():
    while True:
        try:
            os.waitpid(-1, 0)
        except ChildProcessError:
            return


def timed(argv):
    """Wall seconds of one run, to the child's exit, and CPU seconds of the child and of every
    process it started."""
    before = os.times()
    start = time.monotonic()
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.monotonic() - start
    reap_orphans()
    after = os.times()
    cpu = (after.children_user - before.children_user) + (after.children_system - before.children_system)
    return done.returncode, wall, cpu


def parallel_pdftotext(pdftotext, pdfs, at_once):
    """Wall and CPU seconds of pdftotext over the files, `at_once` processes at a time."""
    before = os.times()
    start = time.monotonic()
    running = []
    for pdf in pdfs:
        if len(running) >= at_once:
            running.pop(0).wait()
        running.append(subprocess.Popen([pdftotext, pdf, os.devnull], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL))
    for process in running:
        process.wait()
    wall = time.monotonic() - start
    after = os.times()
    return wall, (after.children_user - before.children_user) + (after.children_system - before.children_system)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--folder", default=os.path.join(ROOT, "build", "bench", "real-pdfs"))
    parser.add_argument("--convert", default=os.path.join(ROOT, "build", "varnelith-convert"))
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    pdftotext = shutil.which("pdftotext")
    if not pdftotext:
        print("pdftotext is not installed (Debian package poppler-utils)", file=sys.stderr)
        return 2
    if not os.access(args.convert, os.X_OK):
        print(f"no converter at {args.convert}: build the tools first", file=sys.stderr)
        return 2
    pdfs = make_set(args.folder)
    adopt_orphans()
    pages = 0
    for pdf in pdfs:
        info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True).stdout if shutil.which("pdfinfo") else ""
        pages += next((int(line.split()[1]) for line in info.splitlines() if line.startswith("Pages:")), 0)
    print(f"{len(pdfs)} PDFs, {pages} pages, in {args.folder}; load {os.getloadavg()[0]:.1f}")

    rounds = []
    for _ in range(args.rounds):
        ours = [0.0, 0.0]
        peer = [0.0, 0.0]
        for pdf in pdfs:
            code, wall, cpu = timed([args.convert, pdf])
            if code != 0:
                print(f"varnelith-convert failed on {pdf}", file=sys.stderr)
                return 1
            ours[0] += wall
            ours[1] += cpu
        for pdf in pdfs:
            _, wall, cpu = timed([pdftotext, pdf, os.devnull])
            peer[0] += wall
            peer[1] += cpu
        code, together_wall, together_cpu = timed([args.convert] + pdfs)
        if code != 0:
            print("varnelith-convert failed on the files together", file=sys.stderr)
            return 1
        eight_wall, eight_cpu = parallel_pdftotext(pdftotext, pdfs, 8)
        rounds.append((ours, peer, (together_wall, together_cpu), (eight_wall, eight_cpu)))
        print(f"  one process each: varnelith-convert {ours[0]:.2f} s wall, {ours[1]:.2f} s CPU; "
              f"pdftotext {peer[0]:.2f} s wall, {peer[1]:.2f} s CPU; "
              f"wall {ours[0] / peer[0]:.2f}x, CPU {ours[1] / peer[1]:.2f}x")
        print(f"  together: varnelith-convert {together_wall:.2f} s wall, {together_cpu:.2f} s CPU; "
              f"pdftotext 8 at a time {eight_wall:.2f} s wall, {eight_cpu:.2f} s CPU; "
              f"wall {together_wall / eight_wall:.2f}x")
    middle = len(rounds) // 2
    each = sorted(r[0][0] / r[1][0] for r in rounds)[middle]
    each_cpu = sorted(r[0][1] / r[1][1] for r in rounds)[middle]
    together = sorted(r[2][0] / r[3][0] for r in rounds)[middle]
    print(f"medians: one process each wall {each:.2f}x pdftotext, CPU {each_cpu:.2f}x; "
          f"together wall {together:.2f}x pdftotext 8 at a time; load {os.getloadavg()[0]:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

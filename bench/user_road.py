#!/usr/bin/env python3
"""The user's road: pack builds and exports through varnelith-invoke, a fresh process per step,
beside cp -r, cat and pdftotext in the same run.

Each step is one `varnelith-invoke` process (the command the window sends), in a temporary
APPDATA and HOME, timed from its start to its exit; its CPU time counts the process and every
worker it started (this script adopts what it leaves behind). On a generated folder of small text
files (txt, md, csv, html, xml in 50 folders), each round runs, with the peers in alternating
order (ours first in even rounds, the peer first in odd ones):
- cold build: a new project's first build, beside `cp -r` of the folder and `cat` of its files;
- one edited file, ten added files, no change: rebuilds of that project, as ratios of its cold build;
- export: `export_llm_context` into a new folder, beside `cp -r` of the pack folder.
On the real PDFs of `../shared/corpus/fetch.sh` (fetched once into the cache folder): one cold
build beside `pdftotext` run on each file in turn. The medians of the rounds are the figures.

    bench/user_road.py                                   # build-release/varnelith-invoke, 3 rounds
    bench/user_road.py --invoke build/varnelith-invoke --rounds 5 --files 2000 --no-pdfs
    bench/user_road.py --only cold --rounds 1 --wrap 'valgrind --tool=callgrind --trace-children=yes'

Exits 2 when a tool is missing, 1 when a step fails.
"""
import argparse
import json
import os
import random
import shlex
import shutil
import subprocess
import sys
import tempfile

# The same reaping of a build's left-behind workers as the PDF bench, so their CPU time counts.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from real_pdfs import adopt_orphans, reap_orphans  # noqa: E402
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORDS = ["harbour", "ledger", "tide", "vessel", "cargo", "manifest", "quay", "anchor", "pilot", "berth",
         "crane", "season", "report", "figures", "north", "south", "the", "a", "of", "and", "with", "for",
         "each", "review"]
# The kinds the build reads as text, in the proportions of pack_build_bench's text set.
KINDS = [("txt", 0.30), ("md", 0.30), ("csv", 0.14), ("html", 0.16), ("xml", 0.10)]


def sentence(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n)) + "."


def paragraph(rng, sentences):
    return " ".join(sentence(rng, 12) for _ in range(sentences))


def file_text(kind, n, rng):
    """About 6.6 KB of text of the kind: 4,990 of them make the 33 MB of a working folder."""
    title = f"Record {n}"
    if kind == "txt":
        return "".join(paragraph(rng, 4) + "\n\n" for _ in range(22))
    if kind == "md":
        parts = "".join(f"## Part {p}\n\n{paragraph(rng, 3)}\n\n- {sentence(rng, 5)}\n- {sentence(rng, 5)}\n\n"
                        for p in range(22))
        return f"# {title}\n\n" + parts
    if kind == "csv":
        return "name,count,note\n" + "".join(f"{WORDS[r % len(WORDS)]},{r * 7},{sentence(rng, 14)}\n" for r in range(80))
    if kind == "html":
        body = f"<h1>{title}</h1>" + "".join(f"<p>{paragraph(rng, 3)}</p>" for _ in range(30))
        return f"<html><head><title>{title}</title></head><body>{body}</body></html>"
    return '<?xml version="1.0"?><log>' + "".join(f"<entry>{sentence(rng, 14)}</entry>" for _ in range(70)) + "</log>"


def write_folder(folder, count, seed=20240601, start=0):
    """`count` files numbered from `start` into 50 sub-folders; the paths written."""
    rng = random.Random(seed + start)
    paths = []
    for n in range(start, start + count):
        kind, edge = KINDS[-1][0], 0.0
        for k, part in KINDS:
            edge += part
            if (n - start) / count < edge:
                kind = k
                break
        path = os.path.join(folder, f"folder{n % 50:02}", f"{kind}_{n:04}.{kind}")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as out:
            out.write(file_text(kind, n, rng))
        paths.append(path)
    return paths



def timed(argv, env=None, stdout=subprocess.DEVNULL):
    """(exit code, wall seconds to the child's exit, CPU seconds of it and all it started, output)."""
    before = os.times()
    start = time.monotonic()
    done = subprocess.run(argv, env=env, stdout=stdout, stderr=subprocess.DEVNULL)
    wall = time.monotonic() - start
    reap_orphans()
    after = os.times()
    cpu = (after.children_user - before.children_user) + (after.children_system - before.children_system)
    return done.returncode, wall, cpu, done.stdout


class Road:
    """One APPDATA and HOME, and the commands of the user's road through varnelith-invoke."""

    def __init__(self, invoke, root, wrap):
        self.invoke = invoke
        self.wrap = wrap
        self.env = dict(os.environ, APPDATA=os.path.join(root, "appdata"), HOME=os.path.join(root, "home"), TZ="UTC")
        os.makedirs(self.env["APPDATA"], exist_ok=True)
        os.makedirs(self.env["HOME"], exist_ok=True)

    def call(self, name, args, wrapped=False):
        """The reply's value, wall and CPU seconds; exits with 1 when the reply is an error."""
        argv = (self.wrap if wrapped else []) + [self.invoke, name, json.dumps(args)]
        code, wall, cpu, out = timed(argv, env=self.env, stdout=subprocess.PIPE)
        lines = [json.loads(line) for line in out.decode().splitlines() if line.strip()]
        last = lines[-1] if lines else {}
        if code != 0 or "ok" not in last:
            print(f"{name} failed: {last.get('err', out.decode()[-400:])}", file=sys.stderr)
            sys.exit(1)
        for line in lines:
            if line.get("event") == "qv://progress-unsupported":
                print(f"{name}: not converted: {line['payload']}", file=sys.stderr)
                sys.exit(1)
        return last["ok"], wall, cpu

    def new_project(self, folder, name="Road"):
        created, _, _ = self.call("create_project", {"name": name, "rootPath": None, "rootType": "folder"})
        pid = created["project_id"]
        self.call("update_project", {"projectId": pid, "updates": {"selected_paths": [folder]}})
        pack = os.path.join(self.env["HOME"], "Documents", "Varnelith Library", created["internal_folder_name"])
        return pid, pack

    def build(self, pid, wrapped=True):
        _, wall, cpu = self.call("varnelith_project", {"projectId": pid}, wrapped)
        return wall, cpu

    def export(self, pid, folder, wrapped=True):
        result, wall, cpu = self.call("export_llm_context", {"projectId": pid, "savePath": folder}, wrapped)
        return wall, cpu, result


def copy_tree(source, target):
    shutil.rmtree(target, ignore_errors=True)
    code, wall, cpu, _ = timed(["cp", "-r", source, target])
    shutil.rmtree(target, ignore_errors=True)
    if code != 0:
        print(f"cp -r {source} failed", file=sys.stderr)
        sys.exit(1)
    return wall, cpu


def cat_files(paths):
    _, wall, cpu, _ = timed(["cat"] + paths)
    return wall, cpu


def pdftotext_each(pdftotext, pdfs):
    wall = cpu = 0.0
    for pdf in pdfs:
        _, w, c, _ = timed([pdftotext, pdf, os.devnull])
        wall += w
        cpu += c
    return wall, cpu


def in_turn(first_ours, ours, peer):
    """Both, ours first or the peer first; their answers in the order (ours, peer)."""
    if first_ours:
        a = ours()
        return a, peer()
    b = peer()
    return ours(), b


def median(values):
    return sorted(values)[len(values) // 2]


def load():
    return "load " + " ".join(f"{x:.1f}" for x in os.getloadavg())


def small_files_round(args, work, index, paths, folder, only):
    """One round on the generated folder; its figures by name."""
    first = index % 2 == 0
    road = Road(args.invoke, os.path.join(work, f"road{index}"), shlex.split(args.wrap or ""))
    pid, pack = road.new_project(folder)
    f = {}
    (f["cold"], f["cp"]) = in_turn(first, lambda: road.build(pid, only in (None, "cold")),
                                   lambda: copy_tree(folder, os.path.join(work, "copy")))
    f["cat"] = cat_files(paths)
    if only == "cold":
        return f
    edited = paths[len(paths) // 3]
    with open(edited, "a") as out:
        out.write(f"\nEdited in round {index}.\n")
    f["edit"] = road.build(pid, only in (None, "edit"))
    added = write_folder(os.path.join(folder, f"added{index}"), 10, start=100000 + 10 * index)
    f["add10"] = road.build(pid, only in (None, "add10"))
    f["same"] = road.build(pid, only in (None, "same"))
    target = os.path.join(work, f"exports{index}")
    (f["export"], f["cp_pack"]) = in_turn(not first, lambda: road.export(pid, target, only in (None, "export"))[:2],
                                          lambda: copy_tree(pack, os.path.join(work, "pack-copy")))
    for path in added:
        os.remove(path)
    os.rmdir(os.path.dirname(added[0]))
    shutil.rmtree(os.path.join(work, f"road{index}"), ignore_errors=True)
    shutil.rmtree(target, ignore_errors=True)
    return f


def report_small_files(rounds):
    def med(key, part=0):
        return median([r[key][part] for r in rounds])

    cold, cold_cpu = med("cold"), med("cold", 1)
    print(f"medians: cold build {cold:.3f} s (CPU {cold_cpu:.2f} s) beside cp -r {med('cp'):.3f} s: "
          f"{cold / med('cp'):.2f}x; CPU {cold_cpu / med('cat', 1):.2f}x cat ({med('cat', 1):.3f} s CPU, "
          f"{med('cat'):.3f} s wall), {cold_cpu / med('cp', 1):.2f}x cp -r CPU")
    if "edit" not in rounds[0]:
        return
    for key, label in (("edit", "one edited file"), ("add10", "ten added files"), ("same", "no change")):
        ratio = median([r[key][0] / r["cold"][0] for r in rounds])
        print(f"  {label}: {med(key):.3f} s (CPU {med(key, 1):.2f} s), {ratio:.3f} of the cold build")
    ratio = median([r["export"][0] / r["cp_pack"][0] for r in rounds])
    print(f"  export {med('export'):.3f} s (CPU {med('export', 1):.2f} s) beside cp -r of the pack "
          f"{med('cp_pack'):.3f} s (CPU {med('cp_pack', 1):.2f} s): {ratio:.2f}x")


def pdf_rounds(args, work, pdfs, pdftotext):
    rounds = []
    for index in range(args.rounds):
        road = Road(args.invoke, os.path.join(work, f"pdfroad{index}"), shlex.split(args.wrap or ""))
        pid, _ = road.new_project(args.pdfs)
        ours, peer = in_turn(index % 2 == 0, lambda: road.build(pid), lambda: pdftotext_each(pdftotext, pdfs))
        rounds.append((ours, peer))
        print(f"  PDFs round {index + 1}: build {ours[0]:.2f} s (CPU {ours[1]:.2f} s), pdftotext each in turn "
              f"{peer[0]:.2f} s (CPU {peer[1]:.2f} s): {ours[0] / peer[0]:.2f}x; {load()}")
        shutil.rmtree(os.path.join(work, f"pdfroad{index}"), ignore_errors=True)
    ratio = median([o[0] / p[0] for o, p in rounds])
    print(f"medians: {len(pdfs)} PDFs, one build {median([o[0] for o, _ in rounds]):.2f} s beside pdftotext "
          f"{median([p[0] for _, p in rounds]):.2f} s: {ratio:.2f}x")


def fetch_pdfs(folder):
    pdfs = sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".pdf")) if os.path.isdir(folder) else []
    if pdfs:
        return pdfs
    # The shared folder beside the main work tree, or beside the folder of the helpers' trees.
    for up in (("..",), ("..", "..")):
        candidate = os.path.join(ROOT, *up, "shared", "corpus", "fetch.sh")
        if os.path.exists(candidate):
            os.makedirs(folder, exist_ok=True)
            subprocess.run(["bash", candidate, folder], check=True, stdout=subprocess.DEVNULL)
            return sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".pdf"))
    return []


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--invoke", default=os.path.join(ROOT, "build-release", "varnelith-invoke"))
    parser.add_argument("--rounds", type=int, default=3)
    # With the ten added files, the build's limit of 5,000 items.
    parser.add_argument("--files", type=int, default=4990, help="0: the PDFs alone")
    parser.add_argument("--pdfs", default=os.path.join(ROOT, "build", "bench", "corpus"))
    parser.add_argument("--no-pdfs", action="store_true")
    parser.add_argument("--work", default=None, help="a folder for the generated files (default: a temporary one)")
    parser.add_argument("--only", choices=["cold", "edit", "add10", "same", "export"],
                        help="with --wrap: the one step that runs wrapped")
    parser.add_argument("--wrap", default=None, help="a command line that each wrapped step runs under")
    args = parser.parse_args()
    args.invoke = os.path.abspath(args.invoke)
    if not os.access(args.invoke, os.X_OK):
        print(f"no varnelith-invoke at {args.invoke}: build it first", file=sys.stderr)
        return 2
    pdftotext = shutil.which("pdftotext")
    if not args.no_pdfs and not pdftotext:
        print("pdftotext is not installed (Debian package poppler-utils)", file=sys.stderr)
        return 2
    adopt_orphans()
    work = args.work or tempfile.mkdtemp(prefix="user-road-")
    folder = os.path.join(work, "docs")
    shutil.rmtree(folder, ignore_errors=True)
    paths = write_folder(folder, args.files)
    size = sum(os.path.getsize(p) for p in paths)
    if paths:
        print(f"{len(paths)} small text files, {size / 1e6:.1f} MB, in {folder}; {args.invoke}; {load()}")
    rounds = []
    for index in range(args.rounds if paths else 0):
        f = small_files_round(args, work, index, paths, folder, args.only)
        rounds.append(f)
        line = (f"  round {index + 1} ({'ours' if index % 2 == 0 else 'peer'} first): cold {f['cold'][0]:.3f} s "
                f"CPU {f['cold'][1]:.2f} s, cp -r {f['cp'][0]:.3f} s, cat CPU {f['cat'][1]:.3f} s")
        if "edit" in f:
            line += (f"; edit {f['edit'][0]:.3f} s, ten added {f['add10'][0]:.3f} s, no change {f['same'][0]:.3f} s; "
                     f"export {f['export'][0]:.3f} s CPU {f['export'][1]:.2f} s, cp -r of the pack "
                     f"{f['cp_pack'][0]:.3f} s")
        print(line + f"; {load()}")
    if rounds:
        report_small_files(rounds)
    if not args.no_pdfs and args.only is None:
        pdfs = fetch_pdfs(os.path.abspath(args.pdfs))
        if not pdfs:
            print("no PDFs of the shared corpus: pass --pdfs or --no-pdfs", file=sys.stderr)
            return 2
        pdf_rounds(args, work, pdfs, pdftotext)
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    print(load())
    return 0


if __name__ == "__main__":
    sys.exit(main())

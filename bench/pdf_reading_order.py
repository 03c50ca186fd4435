#!/usr/bin/env python3
"""Reading order of the PDF converter beside pdftotext's (poppler-utils), file by file.

Score of a file: the share of pdftotext's word trigrams (words are runs of non-space characters,
over the whole text, across line and page breaks) that occur anywhere in our converted body. A
text read column by column scores near 1; one that reads across columns loses most trigrams that
span a line end. Run by hand after a build:

    bench/pdf_reading_order.py                       # the layouts in tests/fixtures/pdf_layouts
    bench/pdf_reading_order.py a.pdf folder/ ...     # any PDFs, folders searched for *.pdf
    bench/pdf_reading_order.py --convert OTHER_BUILD/tools/varnelith-convert ...

It prints one line per file and the mean; it exits 1 when the mean is below --mean (0.95) or a
file below --least (0.85), 2 when pdftotext or the converter is missing.
"""
import argparse
import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def trigrams(text):
    words = text.split()
    return [tuple(words[i:i + 3]) for i in range(len(words) - 2)]


def body_of(markdown):
    """The converted text without its front matter and title heading."""
    if markdown.startswith("---\n"):
        end = markdown.find("\n---\n", 4)
        if end >= 0:
            markdown = markdown[end + 5:]
    markdown = markdown.lstrip("\n")
    if markdown.startswith("# "):
        markdown = markdown.split("\n", 1)[1] if "\n" in markdown else ""
    return markdown


def score(peer_text, our_text):
    peer = trigrams(peer_text)
    if not peer:
        return 1.0
    ours = set(trigrams(our_text))
    return sum(1 for t in peer if t in ours) / len(peer)


def run(argv):
    return subprocess.run(argv, check=True, capture_output=True).stdout.decode("utf-8", "replace")


def pdfs_in(paths):
    for path in paths:
        if os.path.isdir(path):
            for name in sorted(os.listdir(path)):
                if name.lower().endswith(".pdf"):
                    yield os.path.join(path, name)
        else:
            yield path


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("pdfs", nargs="*", default=[os.path.join(ROOT, "tests", "fixtures", "pdf_layouts")])
    parser.add_argument("--convert", default=os.path.join(ROOT, "build", "varnelith-convert"))
    parser.add_argument("--mean", type=float, default=0.95)
    parser.add_argument("--least", type=float, default=0.85)
    args = parser.parse_args()
    pdftotext = shutil.which("pdftotext")
    if not pdftotext:
        print("pdftotext is not installed (Debian package poppler-utils)", file=sys.stderr)
        return 2
    if not os.access(args.convert, os.X_OK):
        print(f"no converter at {args.convert}: build the tools first", file=sys.stderr)
        return 2

    scores = []
    for pdf in pdfs_in(args.pdfs):
        peer = run([pdftotext, "-enc", "UTF-8", pdf, "-"])
        ours = body_of(run([args.convert, pdf]))
        scores.append((os.path.basename(pdf), score(peer, ours)))
    if not scores:
        print("no PDF files", file=sys.stderr)
        return 2
    width = max(len(name) for name, _ in scores)
    for name, value in scores:
        print(f"{name:<{width}}  {value:.3f}")
    mean = sum(v for _, v in scores) / len(scores)
    print(f"{'mean':<{width}}  {mean:.3f}  (lowest {min(v for _, v in scores):.3f})")
    return 0 if mean >= args.mean and all(v >= args.least for _, v in scores) else 1


if __name__ == "__main__":
    sys.exit(main())

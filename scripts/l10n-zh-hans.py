#!/usr/bin/env python3
"""Makes resources/l10n/zh-Hans.json from the Traditional Chinese source texts.

The keys are those of the reference table en.json, in its order; each value is the key converted by
OpenCC with the Taiwan-to-mainland phrase configuration (tw2sp), so the Simplified table is never
written by hand. With --check nothing is written: the table is made again and compared with the
file, and every difference is listed (exit status 1).
"""
import json
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDER = os.path.join(ROOT, "resources", "l10n")
CONFIG = "tw2sp.json"


def convert(texts):
    # One JSON string per line: line breaks inside a text stay escaped, and OpenCC leaves the
    # escapes, quotes and ASCII alone.
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in.txt")
        dst = os.path.join(tmp, "out.txt")
        with open(src, "w", encoding="utf-8") as f:
            for t in texts:
                f.write(json.dumps(t, ensure_ascii=False) + "\n")
        subprocess.run(["opencc", "-c", CONFIG, "-i", src, "-o", dst], check=True)
        with open(dst, encoding="utf-8") as f:
            out = [json.loads(line) for line in f if line.strip()]
    if len(out) != len(texts):
        sys.exit("opencc returned %d lines for %d texts" % (len(out), len(texts)))
    return out


def make():
    with open(os.path.join(FOLDER, "en.json"), encoding="utf-8") as f:
        keys = list(json.load(f).keys())
    return dict(zip(keys, convert(keys)))


def main():
    table = make()
    path = os.path.join(FOLDER, "zh-Hans.json")
    text = json.dumps(table, ensure_ascii=False, indent=2) + "\n"
    if "--check" in sys.argv[1:]:
        try:
            with open(path, encoding="utf-8") as f:
                stored = json.load(f)
        except (OSError, ValueError) as e:
            print("zh-Hans.json unreadable: %s" % e)
            return 1
        wrong = [k for k in table if stored.get(k) != table[k]]
        extra = [k for k in stored if k not in table]
        for k in wrong:
            print("differs: %s\n  stored: %s\n  opencc: %s" % (json.dumps(k, ensure_ascii=False),
                  json.dumps(stored.get(k), ensure_ascii=False), json.dumps(table[k], ensure_ascii=False)))
        for k in extra:
            print("not a key of en.json: %s" % json.dumps(k, ensure_ascii=False))
        if wrong or extra:
            print("%d differing, %d extra; run scripts/l10n-zh-hans.py to make the table again" % (len(wrong), len(extra)))
            return 1
        print("zh-Hans.json matches OpenCC (%s) for %d texts" % (CONFIG, len(table)))
        return 0
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    print("wrote %s (%d texts)" % (path, len(table)))
    return 0


if __name__ == "__main__":
    sys.exit(main())

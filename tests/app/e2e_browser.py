#!/usr/bin/python3
# A stand-in for the user's web browser, registered in a test home as the desktop's handler for
# http and https addresses:
#
#   e2e_browser.py --record FILE URL
#
# It appends "open URL" to FILE, loads the address the way a browser would (one GET, redirects not
# followed), and when the page redirects to the program's own address scheme it does what a
# browser does with such an address: hands it to the desktop (xdg-open), which starts whatever
# handles the scheme ("handoff URL STATUS" in FILE, the status of that hand-off). A redirect
# elsewhere or a page without one is recorded ("page STATUS") and left open, as a user who walks
# away would.
import http.client
import subprocess
import sys
import urllib.parse


def record(path, line):
    with open(path, "a", encoding="utf-8") as f:
        f.write(line + "\n")


def main(argv):
    if len(argv) != 4 or argv[1] != "--record":
        sys.stderr.write("usage: e2e_browser.py --record FILE URL\n")
        return 2
    log, url = argv[2], argv[3]
    record(log, "open " + url)
    u = urllib.parse.urlsplit(url)
    if u.scheme not in ("http", "https"):
        record(log, "refused")
        return 1
    conn_type = http.client.HTTPSConnection if u.scheme == "https" else http.client.HTTPConnection
    try:
        conn = conn_type(u.hostname, u.port, timeout=10)
        conn.request("GET", u.path + ("?" + u.query if u.query else ""))
        reply = conn.getresponse()
        location = reply.getheader("Location", "")
        reply.read()
        conn.close()
    except OSError as e:
        record(log, "failed %s" % e)
        return 1
    if reply.status in (301, 302, 303, 307, 308) and location.lower().startswith("shuojian:"):
        rc = subprocess.call(["xdg-open", location])
        record(log, "handoff %s %d" % (location, rc))
        return 0
    record(log, "page %d" % reply.status)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

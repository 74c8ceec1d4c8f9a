#!/usr/bin/python3
# Drives one running program through the accessibility bus, as a screen reader or a test robot
# would: finds its objects by their accessible names and presses, reads or fills them.
#
#   e2e_atspi.py <pid> [--timeout S] <command> [args]
#     press NAME [WITHIN]   press the showing object NAME once it is enabled (with WITHIN: the
#                           one nearest to the showing object named WITHIN, e.g. a button of the
#                           same sheet)
#     has NAME              wait until an object NAME shows
#     gone NAME             wait until no object NAME shows
#     checked NAME          wait until the object NAME is checked
#     unchecked NAME        wait until the object NAME shows and is not checked
#     text NAME             print the text of the showing object NAME
#     settext NAME TEXT     replace the text of the editable object NAME
#     focus NAME            give the object NAME the keyboard focus
#     extents NAME          print the screen rectangle of the showing object NAME as "x y w h"
#     dump                  print the showing objects, one "role|name|states" a line
#     focused               print the object that has the keyboard focus as "role|name|x,y,w,h"
#     focusedall            print every object that says it has the keyboard focus (the windows
#                           and dialogs that hold it left out), one a line as for focused
#     tabwalk MAX [back]    press Tab (back: Shift+Tab) through the keyboard's X server until the
#                           focus comes back to where the walk started, at most MAX times; prints
#                           each object focused on the way as for focused, the start first. Fails
#                           when a press leaves the focus where it was, when more than one object
#                           says it has the focus, or when it never comes back
# NAME is an accessible name, "<start>*" for a name that starts so, "role=<role name>" for the
# first showing object of that role, or "<role name>|<name>" for an object of that role and name
# (a title and the field below it may share a name: "text|試一次").
# Waits up to --timeout seconds (default 10) for the condition; exit status 0 when it held, 1 when
# it did not (the showing objects then go to stderr), 2 on bad use.
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

MAX_NODES = 5000


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def showing(acc):
    try:
        s = acc.get_state_set()
        return s.contains(Atspi.StateType.SHOWING) and s.contains(Atspi.StateType.VISIBLE)
    except Exception:
        return False


def walk(acc, parents=(), seen=None):
    """Showing objects under acc, depth first, each with its chain of ancestors."""
    if seen is None:
        seen = [0]
    out = []
    try:
        n = acc.get_child_count()
    except Exception:
        return out
    for i in range(n):
        if seen[0] > MAX_NODES:
            break
        try:
            child = acc.get_child_at_index(i)
        except Exception:
            continue
        if child is None:
            continue
        seen[0] += 1
        is_window = False
        try:
            is_window = child.get_role() in (Atspi.Role.FRAME, Atspi.Role.WINDOW, Atspi.Role.DIALOG)
        except Exception:
            pass
        # A window that is not showing hides all it holds; other objects may be ignored items
        # whose children still show.
        if is_window and not showing(child):
            continue
        chain = parents + (acc,)
        if showing(child):
            out.append((child, chain))
        out.extend(walk(child, chain, seen))
    return out


def name(acc):
    try:
        return acc.get_name() or ""
    except Exception:
        return ""


def text_of(acc):
    try:
        return acc.get_text(0, acc.get_character_count())
    except Exception:
        return name(acc)


def nodes(pid):
    app = application(pid)
    if app is None:
        return []
    try:
        app.clear_cache()
    except Exception:
        pass
    return walk(app)


def matches(acc, wanted):
    if wanted.startswith("role="):
        try:
            return acc.get_role_name() == wanted[5:]
        except Exception:
            return False
    if "|" in wanted:
        role, wanted_name = wanted.split("|", 1)
        try:
            return acc.get_role_name() == role and name(acc) == wanted_name
        except Exception:
            return False
    if wanted.endswith("*"):
        return name(acc).startswith(wanted[:-1])
    return name(acc) == wanted


def find(pid, wanted, within=None):
    found = nodes(pid)
    hits = [(a, chain) for a, chain in found if matches(a, wanted)]
    if within is None or not hits:
        return hits[0][0] if hits else None
    anchors = [(a, chain) for a, chain in found if matches(a, within)]
    if not anchors:
        return None
    # The hit sharing the deepest ancestor with the anchor.
    anchor_chain = anchors[0][1]
    best, depth = None, -1
    for a, chain in hits:
        common = 0
        for x, y in zip(chain, anchor_chain):
            if x != y:
                break
            common += 1
        if common > depth:
            best, depth = a, common
    return best


def press(acc):
    # Atspi.Accessible implements the Action interface itself.
    n = acc.get_n_actions()
    if n == 0:
        return False
    index = 0
    for i in range(n):
        if acc.get_action_name(i).lower() in ("press", "click", "activate"):
            index = i
            break
    return acc.do_action(index)


def is_enabled(acc):
    try:
        return acc.get_state_set().contains(Atspi.StateType.ENABLED)
    except Exception:
        return False


def is_checked(acc):
    try:
        return acc.get_state_set().contains(Atspi.StateType.CHECKED)
    except Exception:
        return False


def all_focused(pid):
    """The objects below the windows and dialogs that say they have the keyboard focus."""
    out = []
    for a, chain in nodes(pid):
        try:
            if a.get_role() in (Atspi.Role.FRAME, Atspi.Role.WINDOW, Atspi.Role.DIALOG):
                continue
            if a.get_state_set().contains(Atspi.StateType.FOCUSED):
                out.append(a)
        except Exception:
            continue
    return out


def focused(pid):
    # Where a focus scope around the focused object says it is focused too, the deepest one is it
    # (the walk goes depth first, so it is the last).
    found = all_focused(pid)
    return found[-1] if found else None


def describe(acc):
    try:
        r = acc.get_extents(Atspi.CoordType.SCREEN)
        return "%s|%s|%d,%d,%d,%d" % (acc.get_role_name(), name(acc), r.x, r.y, r.width, r.height)
    except Exception:
        return ""


def focus_line(pid):
    acc = focused(pid)
    return describe(acc) if acc is not None else ""


def identity(line):
    # Role and name; where the object sits only tells apart two of the same name in one place,
    # since a page scrolls to show what takes the focus.
    return line.rsplit("|", 1)[0] if line else ""


def focus_lines(pid):
    return [describe(a) for a in all_focused(pid)]


def tabwalk(pid, most, back, out):
    first = focus_line(pid)
    out.write(first + "\n")
    out.flush()
    previous = first
    seen = [first]
    for _ in range(most):
        subprocess.run(["xdotool", "key", "--clearmodifiers", "shift+Tab" if back else "Tab"], check=True)
        deadline = time.monotonic() + 3
        lines = focus_lines(pid)
        line = lines[-1] if lines else ""
        while (line == previous or line == "") and time.monotonic() < deadline:
            time.sleep(0.05)
            lines = focus_lines(pid)
            line = lines[-1] if lines else ""
        if line == previous or line == "":
            sys.stderr.write("atspi: the focus stayed on %s\n" % (previous or "nothing"))
            return 1
        # A screen reader meets one focused object, not the focus scopes around it too.
        if len(lines) > 1:
            sys.stderr.write("atspi: %d objects say they have the focus: %s\n" % (len(lines), ", ".join(lines)))
            return 1
        # Back where it started (a walk from nothing focused starts at the first stop it meets).
        if line == first or (first == "" and len(seen) > 1 and line == seen[1]):
            return 0
        out.write(line + "\n")
        out.flush()
        seen.append(line)
        previous = line
    sys.stderr.write("atspi: the focus did not come back within %d presses\n" % most)
    return 1


def dump(pid, out):
    for a, chain in nodes(pid):
        try:
            role = a.get_role_name()
            states = ",".join(Atspi.StateType(s).value_nick for s in a.get_state_set().get_states()
                              if s in (Atspi.StateType.FOCUSED, Atspi.StateType.CHECKED, Atspi.StateType.ENABLED))
        except Exception:
            role, states = "?", ""
        out.write("%s%s|%s|%s\n" % ("  " * len(chain), role, name(a), states))


def main(argv):
    args = argv[1:]
    timeout = 10.0
    if len(args) >= 3 and args[1] == "--timeout":
        timeout = float(args[2])
        del args[1:3]
    if len(args) < 2:
        sys.stderr.write(__doc__ if __doc__ else "bad use\n")
        return 2
    pid = int(args[0])
    cmd, rest = args[1], args[2:]
    if cmd == "dump":
        dump(pid, sys.stdout)
        return 0
    if cmd == "tabwalk":
        if not rest:
            return 2
        return tabwalk(pid, int(rest[0]), len(rest) > 1 and rest[1] == "back", sys.stdout)

    def step():
        if cmd == "press":
            acc = find(pid, rest[0], rest[1] if len(rest) > 1 else None)
            # A user cannot press a button while it is disabled: wait for it.
            return acc is not None and is_enabled(acc) and press(acc)
        if cmd == "has":
            return find(pid, rest[0]) is not None
        if cmd == "gone":
            return application(pid) is not None and find(pid, rest[0]) is None
        if cmd in ("checked", "unchecked"):
            acc = find(pid, rest[0])
            return acc is not None and is_checked(acc) == (cmd == "checked")
        if cmd == "text":
            acc = find(pid, rest[0])
            if acc is None:
                return False
            sys.stdout.write(text_of(acc) + "\n")
            return True
        if cmd == "settext":
            acc = find(pid, rest[0])
            if acc is None:
                return False
            return acc.set_text_contents(rest[1])
        if cmd == "extents":
            acc = find(pid, rest[0])
            if acc is None:
                return False
            r = acc.get_extents(Atspi.CoordType.SCREEN)
            sys.stdout.write("%d %d %d %d\n" % (r.x, r.y, r.width, r.height))
            return True
        if cmd == "focused":
            line = focus_line(pid)
            if line:
                sys.stdout.write(line + "\n")
            return line != ""
        if cmd == "focusedall":
            lines = focus_lines(pid)
            for line in lines:
                sys.stdout.write(line + "\n")
            return bool(lines)
        if cmd == "focus":
            acc = find(pid, rest[0])
            if acc is None:
                return False
            return acc.grab_focus()
        raise SystemExit(2)

    deadline = time.monotonic() + timeout
    while True:
        try:
            if step():
                return 0
        except SystemExit:
            raise
        except Exception as e:  # an object went away while we looked: look again
            sys.stderr.write("atspi: %s\n" % e)
        if time.monotonic() > deadline:
            sys.stderr.write("atspi: %s %s did not hold; showing:\n" % (cmd, " ".join(rest)))
            dump(pid, sys.stderr)
            return 1
        time.sleep(0.1)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
